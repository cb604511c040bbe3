#include "platform/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/files.h"
#include "common/text.h"

extern char** environ;

namespace kiru::platform {
namespace {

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

Status spawn_system_opener(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("nothing to open");
  int rc = spawn_detached(argv);
  if (rc == ENOENT && argv[0] == "xdg-open") {
    std::vector<std::string> gio = {"gio", "open"};
    gio.insert(gio.end(), argv.begin() + 1, argv.end());
    rc = spawn_detached(gio);
    if (rc == ENOENT) return fail("No system opener found: install xdg-utils or GLib's gio");
  }
  if (rc != 0) return failf("Failed to open {}: {}", text::quoted_excerpt(argv.back()), files::os_error(rc));
  return ok();
}

}  // namespace kiru::platform
