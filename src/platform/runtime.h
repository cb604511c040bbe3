// The task runtime every command and background job runs on.
//  - Commands run as tasks on one worker pool; a task may block on file and network
//    I/O. Never block a pool worker waiting for another pool task.
//  - Fan-out (e.g. parallel account fetches) uses parallel_map, which runs on its own
//    short-lived threads.
//  - Long loops (timers, schedulers, servers) run on their own std::jthread with a
//    stop token and interruptible sleeps (BackgroundLoop).
//  - No exception escapes a task: it is caught, logged, and turned into an error.
// All functions are thread-safe.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kiru::platform {

class Runtime {
 public:
  // The process-wide runtime, created on first use with max(4, 2 × cores) workers
  // (KIRU_WORKER_THREADS overrides the count). It lives until the process ends.
  static Runtime& instance();
  // Whether instance() has created the runtime: a process that never ran a task
  // has none to wait for.
  static bool started();
  // The number of worker threads.
  size_t worker_count() const;

  // Runs `task` on the worker pool. An exception inside is caught and logged.
  void spawn(std::function<void()> task);
  // Runs `task` on the pool and hands its Result to the returned future; an
  // exception becomes an error whose text is the exception's what().
  template <class T>
  std::future<Result<T>> spawn_result(std::function<Result<T>()> task);
  // Runs blocking file work; here the same pool (tasks are threads).
  void spawn_blocking(std::function<void()> task) { spawn(std::move(task)); }

  // Waits until every task spawned so far has finished (tests, shutdown).
  void wait_idle();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

 private:
  Runtime();
  struct Impl;
  Impl* impl_;
};

// Calls fn on every item concurrently, each on its own thread, and returns the
// results in input order. An exception thrown by fn is rethrown to the caller after
// every thread has finished.
template <class In, class Fn>
auto parallel_map(const std::vector<In>& items, Fn fn) -> std::vector<decltype(fn(items[0]))>;

// Calls fn(begin, end) over [0, count) cut into count / per_slice slices (at least
// one, at most max_slices) of near-equal size: the first on the calling thread, each
// other on a thread of its own; returns when all are done. For work whose items are
// independent. An exception thrown by fn is rethrown after every slice has finished.
template <class Fn>
void parallel_slices(size_t count, size_t per_slice, size_t max_slices, Fn fn);

// Sleeps up to `d`; returns false early when stop was requested.
bool sleep_for(std::stop_token st, std::chrono::milliseconds d);

// A long-lived loop on its own thread; the destructor requests stop and joins.
class BackgroundLoop {
 public:
  BackgroundLoop() = default;
  explicit BackgroundLoop(std::function<void(std::stop_token)> body);
  BackgroundLoop(BackgroundLoop&&) = default;
  BackgroundLoop& operator=(BackgroundLoop&&) = default;
  void request_stop();
  // True while the body has not returned.
  bool running() const;
  void join();

 private:
  std::shared_ptr<std::atomic<bool>> done_;
  std::jthread thread_;
};

// A one-shot hand-off of one value from a producer to one waiter.
template <class T>
class OneShot {
 public:
  // Delivers the value; later sends are ignored. Returns false if already sent.
  bool send(T value);
  // Waits up to `timeout` for the value.
  std::optional<T> recv_for(std::chrono::milliseconds timeout);
  // Waits without limit (until stop is requested, then nullopt).
  std::optional<T> recv(std::stop_token st = {});
  // Waits up to `timeout`, or until stop is requested (then nullopt).
  std::optional<T> recv_for(std::chrono::milliseconds timeout, std::stop_token st);
  bool has_value() const;
  // Closes the channel without a value: waiters wake with nullopt and later sends
  // are refused. A value already sent stays receivable.
  void close();
  // True when the channel was closed and holds no value (the sender went away).
  bool is_closed() const;

 private:
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  std::optional<T> value_;
  bool sent_ = false;
  bool closed_ = false;
};

// The sending end of a OneShot: closes the channel when it is dropped unsent, so
// the receiver learns that no value will come. Move-only.
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<OneShot<T>> channel) : channel_(std::move(channel)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept;
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender();

  // Sends the value and gives up the channel. False when there was none any more or
  // the channel was already used or closed.
  bool send(T value);
  explicit operator bool() const { return channel_ != nullptr; }

 private:
  std::shared_ptr<OneShot<T>> channel_;
};

// A new channel: the sender and the shared receiving end.
template <class T>
std::pair<OneShotSender<T>, std::shared_ptr<OneShot<T>>> make_oneshot();

}  // namespace kiru::platform

#include "platform/runtime_inl.h"
