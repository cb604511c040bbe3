// Running a test body in several child processes at once, as several `kiru invoke`
// processes on one data folder do, and killing one at a random moment, as a
// crash or a power cut would.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace kiru::test {

// Runs `body` in `count` forked children at once; true when every child exited 0.
// Fork only where no other thread runs: a child keeps only the calling thread.
inline bool in_processes(int count, const std::function<bool(int)>& body) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body(i) ? 0 : 1);
    if (pid < 0) return false;
    children.push_back(pid);
  }
  bool all = true;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return all;
}

// Forks a child that runs `body(ready)`; `body` calls `ready()` once it is about
// to start the work to be interrupted, and then works until it is killed. The
// parent waits for that call, sleeps a random time below `window` and kills the
// child with SIGKILL. True when the child was killed (it neither exited nor
// failed to start first). Fork only where no other thread runs.
inline bool kill_at_random_moment(std::mt19937& random, std::chrono::microseconds window,
                                  const std::function<void(const std::function<void()>& ready)>& body) {
  int signal_pipe[2];
  if (::pipe(signal_pipe) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(signal_pipe[0]);
    body([fd = signal_pipe[1]] {
      const char byte = 1;
      (void)!::write(fd, &byte, 1);
    });
    ::_exit(0);
  }
  ::close(signal_pipe[1]);
  char byte = 0;
  const bool started = ::read(signal_pipe[0], &byte, 1) == 1;
  ::close(signal_pipe[0]);
  if (started) {
    std::uniform_int_distribution<int64_t> delay(0, window.count());
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return started && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace kiru::test
