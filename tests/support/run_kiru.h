// Runs the real kiru binary with a chosen environment and collects its output.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/heap_tunables.h"

#include "fakes/spawn_env.h"
#include "kiru_test_paths.h"

namespace kiru::test {

struct RunResult {
  int exit_code = -1;  // -1 when killed or not started
  std::string out;
  std::string err;
};

// Runs `program` (a path) with `args`; run_kiru runs the program under test.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const EnvChanges& changes = {},
                             std::chrono::seconds timeout = std::chrono::seconds(60)) {
  CStringArray envp(environment_with(changes));
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  CStringArray argv(std::move(argv_text));

  int out_pipe[2], err_pipe[2];
  RunResult r;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    r.err = "spawn failed";
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

// `changes` with the program's heap setting already in GLIBC_TUNABLES, unless the test
// sets GLIBC_TUNABLES itself or the environment holds a heap setting of its own. A child
// started so does not start itself again: it runs as the restarted process does, and
// the suite saves a program start for every `kiru invoke`.
inline EnvChanges with_kiru_heap_setting(const EnvChanges& changes) {
  if (changes.contains("GLIBC_TUNABLES")) return changes;
  const char* current = std::getenv("GLIBC_TUNABLES");
  std::string tunables = current != nullptr ? current : "";
  if (heap_tunables::has_own_heap_setting(tunables)) return changes;
  if (!tunables.empty()) tunables += ':';
  tunables += heap_tunables::HUGE_PAGES;
  EnvChanges with = changes;
  with["GLIBC_TUNABLES"] = tunables;
  return with;
}

// `changes` with KIRU_LOG=info, unless the test or the environment sets KIRU_LOG (a
// test of the default removes it with nullopt): the tests read the core's info lines,
// which `kiru invoke` writes only when asked.
inline EnvChanges with_info_log(EnvChanges changes) {
  if (!changes.contains("KIRU_LOG") && std::getenv("KIRU_LOG") == nullptr) changes["KIRU_LOG"] = "info";
  return changes;
}

inline RunResult run_kiru(const std::vector<std::string>& args, const EnvChanges& changes = {},
                          std::chrono::seconds timeout = std::chrono::seconds(60)) {
  return run_program(KIRU_BINARY, args, with_info_log(with_kiru_heap_setting(changes)), timeout);
}

}  // namespace kiru::test
