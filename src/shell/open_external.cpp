#include "shell/open_external.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/text.h"

extern char** environ;

namespace kiru::shell {
namespace {

std::string refused(std::string_view target) {
  return fmt::format(
      "Refused to open `{}`: only http, https and mailto links and existing folders can be "
      "opened",
      target);
}

bool has_control_or_blank(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The text after "scheme:" when `s` starts with that scheme (any case).
std::optional<std::string_view> after_scheme(std::string_view s, std::string_view scheme) {
  if (s.size() <= scheme.size() || s[scheme.size()] != ':') return std::nullopt;
  if (!text::ascii_iequals(s.substr(0, scheme.size()), scheme)) return std::nullopt;
  return s.substr(scheme.size() + 1);
}

bool is_existing_folder(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  struct stat st{};
  std::string path(target);
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string os_error(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

// Starts argv without waiting; 0 or the errno of the failure.
int spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc;
  // Reap the handler when it ends so it leaves no zombie; nobody waits for this.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace

Status check_open_target(std::string_view target) {
  if (target.empty() || has_control_or_blank(target) || !text::is_valid_utf8(target)) {
    if (is_existing_folder(target)) return ok();  // folder names may hold blanks
    return fail(refused(target));
  }
  for (std::string_view scheme : {"http", "https"}) {
    if (auto rest = after_scheme(target, scheme)) {
      // A host must follow "//".
      if (rest->size() < 3 || rest->substr(0, 2) != "//") return fail(refused(target));
      char first = (*rest)[2];
      if (first == '/' || first == '?' || first == '#') return fail(refused(target));
      return ok();
    }
  }
  if (auto rest = after_scheme(target, "mailto")) {
    if (rest->empty()) return fail(refused(target));
    return ok();
  }
  if (is_existing_folder(target)) return ok();
  return fail(refused(target));
}

Status open_external_target(const AppHandle& app, std::string_view target) {
  if (auto checked = check_open_target(target); !checked) return checked;
  Opener opener = app.opener();
  if (!opener) return fail("no system opener is available");
  return opener({"xdg-open", std::string(target)});
}

Status spawn_system_opener(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("nothing to open");
  int rc = spawn_detached(argv);
  if (rc == ENOENT && argv[0] == "xdg-open") {
    std::vector<std::string> gio = {"gio", "open"};
    gio.insert(gio.end(), argv.begin() + 1, argv.end());
    rc = spawn_detached(gio);
    if (rc == ENOENT) return fail("No system opener found: install xdg-utils or GLib's gio");
  }
  if (rc != 0) return failf("Failed to open {}: {}", argv.back(), os_error(rc));
  return ok();
}

}  // namespace kiru::shell
