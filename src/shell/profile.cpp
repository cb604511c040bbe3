#include "shell/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/text.h"
#include "vault/data_dir.h"

namespace kiru::shell {
namespace {

std::string os_error(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

// Writes all of `data` to `fd`; 0 or the errno.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Replaces `path` with `data` through a temporary file beside it and a rename.
Status replace_file(const std::filesystem::path& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = path;
  tmp += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno));
  int err = write_all(fd, data);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  }
  return ok();
}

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

std::filesystem::path user_profile_path() { return vault::user_data_dir() / "user_profile.json"; }

json::Value get_user_profile() {
  std::ifstream in(user_profile_path(), std::ios::binary);
  if (!in) return default_user_profile();
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return default_user_profile();
  std::string text = std::move(buf).str();
  if (!text::is_valid_utf8(text)) return default_user_profile();
  auto parsed = json::parse(text);
  if (!parsed) return default_user_profile();
  return std::move(*parsed);
}

Result<json::Value> save_user_profile(const json::Value& profile) {
  std::filesystem::path path = user_profile_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(os_error(ec.value()));
  if (auto written = replace_file(path, json::dump_pretty(profile)); !written) {
    return fail(std::move(written.error()));
  }
  return json::Value{{"status", "saved"}};
}

}  // namespace kiru::shell
