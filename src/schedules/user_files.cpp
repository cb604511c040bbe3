// The user's notes files, the log folder's path and exports to a path the page
// names. The data directory is worked out at every call; only save_user_file
// creates it.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "common/base64.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/protect.h"
#include "schedules/commands.h"
#include "platform/data_dir.h"

namespace kiru::schedules {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) { return text::lossy_utf8(p.string()); }

std::optional<std::string_view> user_file_name(std::string_view file_type) {
  if (file_type == "user" || file_type == "myinfo") return "USER.md";
  if (file_type == "memory") return "memory.md";
  return std::nullopt;
}

bool present(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The folders an export must never write into: the data directory (vault, session,
// schedules) and the data-protection key folder, both resolved like the target.
bool lies_in_protected_folder(const fs::path& target) {
  std::vector<fs::path> folders{platform::current_user_data_dir()};
  if (auto key_dir = platform::protection_key_dir()) folders.push_back(*key_dir);
  for (const fs::path& folder : folders) {
    auto resolved = files::resolve_path(folder);
    // A folder that cannot be resolved is compared as it stands, made absolute.
    const fs::path f = resolved ? *resolved : fs::absolute(folder).lexically_normal();
    if (files::path_within(target, f)) return true;
  }
  return false;
}

// Writes an export to the resolved `path`, so no link can redirect the write after
// the check; the answer carries the path as sent.
Result<json::Value> write_export(const std::string& path, std::string_view bytes) {
  // The file system would see only the part before a NUL.
  if (path.find('\0') != std::string::npos) {
    return failf("Failed to write file: {}", files::os_error(EINVAL));
  }
  auto target = files::resolve_path(path);
  if (!target) return failf("Failed to write file: {}", target.error());
  if (lies_in_protected_folder(*target)) {
    return fail("Failed to write file: target lies inside the application data directory");
  }
  // A FIFO or device would block the task or take bytes meant for a file.
  std::error_code ec;
  const fs::file_type type = fs::status(*target, ec).type();
  if (type != fs::file_type::not_found && type != fs::file_type::regular) {
    return fail("Failed to write file: not a regular file");
  }
  if (int err = files::write_file_errno(*target, bytes, 0666, false); err != 0) {
    return failf("Failed to write file: {}", files::os_error(err));
  }
  return json::Value{{"path", path}, {"status", "saved"}};
}

}  // namespace

Result<json::Value> get_log_dir() {
  return json::Value{{"path", path_text(platform::current_user_data_dir() / "logs")}};
}

Result<json::Value> check_user_files() {
  const fs::path dir = platform::current_user_data_dir();
  return json::Value{{"memory_md", present(dir / "memory.md")},
                     {"user_md", present(dir / "USER.md")}};
}

Result<json::Value> save_user_file(const std::string& file_type, const std::string& content) {
  const fs::path dir = platform::current_user_data_dir();
  platform::create_user_data_dir(dir);
  const std::optional<std::string_view> name = user_file_name(file_type);
  if (!name) return failf("Unknown file type: {}", text::quoted_excerpt(file_type));
  const fs::path file = dir / *name;
  if (int err = files::write_file_errno(file, content, 0600); err != 0) {
    return fail(files::os_error(err));
  }
  return json::Value{{"path", path_text(file)}, {"status", "saved"}};
}

Result<json::Value> export_file(const std::string& path, const std::string& content) {
  return write_export(path, content);
}

Result<json::Value> export_file_binary(const std::string& path, const std::string& data_base64) {
  auto bytes = base64::decode(data_base64);
  if (!bytes) return failf("Invalid base64: {}", bytes.error());
  return write_export(path, *bytes);
}

}  // namespace kiru::schedules
