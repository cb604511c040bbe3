#include "platform/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "common/files.h"
#include "common/text.h"

extern char** environ;

namespace kiru::platform {
namespace {

// How long the opener's verdict is awaited. An opener still running then (some
// wait for the browser they start) has done its part.
constexpr std::chrono::seconds OPENER_VERDICT_WAIT{3};

struct Spawned {
  int error = 0;                 // the errno of a failed start, or 0
  std::shared_future<int> exit;  // the wait status, once the program has ended
};

// Starts argv; a thread reaps it when it ends so it leaves no zombie.
Spawned spawn_reaped(const std::vector<std::string>& argv) {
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
  if (rc != 0) return {rc, {}};
  std::promise<int> ended;
  Spawned spawned{0, ended.get_future().share()};
  std::thread([pid, ended = std::move(ended)]() mutable {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended.set_value(status);
  }).detach();
  return spawned;
}

// The failure an ended opener reports through its wait status, or "".
std::string verdict(const std::string& program, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return fmt::format("{} exited with status {}", program, WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return fmt::format("{} was ended by signal {}", program, WTERMSIG(status));
  return {};
}

}  // namespace

Status spawn_system_opener(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("nothing to open");
  std::vector<std::string> used = argv;
  Spawned spawned = spawn_reaped(used);
  if (spawned.error == ENOENT && argv[0] == "xdg-open") {
    used = {"gio", "open"};
    used.insert(used.end(), argv.begin() + 1, argv.end());
    spawned = spawn_reaped(used);
    if (spawned.error == ENOENT) return fail("No system opener found: install xdg-utils or GLib's gio");
  }
  if (spawned.error != 0) {
    return failf("Failed to open {}: {}", text::quoted_excerpt(argv.back()), files::os_error(spawned.error));
  }
  if (spawned.exit.wait_for(OPENER_VERDICT_WAIT) != std::future_status::ready) return ok();
  if (std::string failure = verdict(used[0], spawned.exit.get()); !failure.empty()) {
    return failf("Failed to open {}: {}", text::quoted_excerpt(argv.back()), failure);
  }
  return ok();
}

}  // namespace kiru::platform
