// A program the test starts and keeps running (kiru serve, chromium, kiru under
// Xvfb): its output is collected on a thread, and it is ended by the destructor.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/spawn_env.h"
#include "support/pattern.h"

namespace kiru::test {

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the current environment plus `changes`, standard
  // input on /dev/null. `extra_fds` are (child fd, parent fd) pairs to hand over.
  ChildProcess(const std::vector<std::string>& argv, const EnvChanges& changes = {},
               const std::vector<std::pair<int, int>>& extra_fds = {}) {
    CStringArray envp(environment_with(changes));
    CStringArray argp(argv);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    for (auto [child, parent] : extra_fds) posix_spawn_file_actions_adddup2(&actions, parent, child);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, ended whole
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = ::posix_spawn(&pid_, argp.front(), &actions, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    reader_ = std::thread([this, fd = out[0]] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
      ::close(fd);
      std::lock_guard lock(mutex_);
      output_closed_ = true;
      cv_.notify_all();
    });
  }

  ~ChildProcess() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(-pid_, SIGKILL);
      wait_exit(std::chrono::seconds(30));
    }
    if (reader_.joinable()) reader_.join();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Standard output and error so far.
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

  // Waits until the output matches the regular expression `pattern`; the match and
  // its groups, or nullopt when the program ended or the time ran out first.
  std::optional<std::vector<std::string>> wait_for_output(std::string_view pattern,
                                                          std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<std::vector<std::string>> match;
    auto found = [&] { return (match = search(output_, pattern)).has_value(); };
    if (!cv_.wait_for(lock, limit, [&] { return found() || output_closed_; }) || !found()) {
      return std::nullopt;
    }
    return match;
  }

  // Sends `sig` to the program.
  void signal(int sig) {
    if (pid_ > 0 && !exit_code_) ::kill(pid_, sig);
  }

  // The exit status (128 + signal when killed), or nullopt if it still runs after `limit`.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    if (exit_code_) return exit_code_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      if (r < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string output_;
  bool output_closed_ = false;
};

// A fresh temporary folder, removed on destruction.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kiru-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An environment that keeps the program's files inside `home`.
inline EnvChanges home_env(const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"USERPROFILE", std::nullopt},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"XDG_RUNTIME_DIR", std::nullopt}};
}

// True when tests run in continuous integration, where every tool must be present.
inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "false" && std::string(ci) != "0";
}

}  // namespace kiru::test
