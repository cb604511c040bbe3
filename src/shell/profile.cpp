/*
 * Keeps the user profile as one JSON file, read and written whole. Reading takes no lock and falls
 * back to a newly built default at the first failed step; saving replaces the file under a
 * StoreLock built on PROFILE_MUTEX.
 */
#include "shell/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/file_lock.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/data_dir.h"

namespace kiru::shell {
namespace {

using files::os_error;
using files::replace_file;

std::mutex PROFILE_MUTEX;

}  // namespace

json::Value default_user_profile() {
  json::Value p = json::Value::object();
  p["agent_style"] = "concise";
  p["always_confirm_before"] = json::Value::array();
  p["avoid"] = json::Value::array();
  p["language"] = "en";
  p["name"] = "";
  p["preferred_browser"] = "chrome";
  p["role"] = "";
  p["timezone"] = "";
  p["work_hours"] = nullptr;
  return p;
}

std::filesystem::path user_profile_path() { return platform::user_data_dir() / "user_profile.json"; }

json::Value get_user_profile() {
  std::string text;
  if (files::read_file_errno(user_profile_path(), text) != 0) return default_user_profile();
  if (!text::is_valid_utf8(text)) return default_user_profile();
  auto parsed = json::parse(text);
  if (!parsed) return default_user_profile();
  // JSON of another shape, such as a bare number or an object with missing members, is returned as
  // it is; the defaults are not merged in.
  return std::move(*parsed);
}

Result<json::Value> save_user_profile(const json::Value& profile) {
  std::filesystem::path path = user_profile_path();
  std::error_code ec;
  // A missing folder is made here, since the file could not be created without it.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(os_error(ec.value()));
  files::StoreLock lock(PROFILE_MUTEX, path);
  if (auto written = replace_file(path, json::dump_pretty_bounded(profile)); !written) {
    return fail(std::move(written.error()));
  }
  return json::Value{{"status", "saved"}};
}

}  // namespace kiru::shell
