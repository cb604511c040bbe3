/*
 * Runs tasks on a fixed pool of worker threads and counts the unfinished ones, so a caller can
 * wait until none are left. The pool is built on first use, and a separate flag answers whether
 * that has happened without causing it. Sleeps and background loops work apart from the pool: a
 * loop's thread shares a flag with its owner and sets it once the body has ended.
 */
#include "platform/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/log.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::platform::runtime"

namespace kiru::platform {

namespace {

size_t default_worker_count() {
  if (const char* env = std::getenv("KIRU_WORKER_THREADS")) {
    size_t n = 0;
    const char* p = env;
    // The bound is tested before each digit, so n cannot overflow: "12345" stops at 1234 with a
    // digit left over and gets the default count, as do "", "0" and "8x".
    for (; *p >= '0' && *p <= '9' && n < 1024; ++p) n = n * 10 + static_cast<size_t>(*p - '0');
    if (*p == '\0' && n > 0) return n;
  }
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<size_t>(4, 2 * cores);
}

}  // namespace

namespace detail {

std::string current_exception_text() {
  try {
    // Valid only inside a catch handler: a bare throw with no exception being handled ends the
    // process.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace detail

struct Runtime::Impl {
  explicit Impl(size_t n) : workers(n), pool(n) {}
  size_t workers;
  boost::asio::thread_pool pool;
  std::mutex m;
  std::condition_variable idle;
  size_t pending = 0;
};

Runtime::Runtime() : impl_(new Impl(default_worker_count())) {}

Runtime::~Runtime() {
  // Queued tasks hold a raw pointer to Impl, so they must finish before it is deleted.
  impl_->pool.join();
  delete impl_;
}

namespace {
std::atomic<bool> g_runtime_started{false};
}  // namespace

Runtime& Runtime::instance() {
  // Never destroyed: tasks still running at exit must not be joined by a static
  // destructor.
  static Runtime* runtime = [] {
    auto* created = new Runtime();
    g_runtime_started.store(true);
    return created;
  }();
  return *runtime;
}

bool Runtime::started() { return g_runtime_started.load(); }

size_t Runtime::worker_count() const { return impl_->workers; }

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(impl_->m);
    // Counted before the post, so a wait_idle right after spawn cannot see zero while the task is
    // still queued.
    ++impl_->pending;
  }
  Impl* impl = impl_;
  boost::asio::post(impl->pool, [impl, task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
      log::error(LOG_TARGET, "[Runtime] task failed: {}", detail::current_exception_text());
    }
    // Release what the task captured before counting it as done.
    task = nullptr;
    std::lock_guard lock(impl->m);
    if (--impl->pending == 0) impl->idle.notify_all();
  });
}

void Runtime::wait_idle() {
  std::unique_lock lock(impl_->m);
  // A pool task must not call this: it is itself pending, so the count could never reach zero.
  impl_->idle.wait(lock, [&] { return impl_->pending == 0; });
}

bool sleep_for(std::stop_token st, std::chrono::milliseconds d) {
  if (st.stop_requested()) return false;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is always false, so a spurious wakeup does not end the sleep; only the timeout
  // or a stop does.
  cv.wait_for(lock, st, d, [] { return false; });
  return !st.stop_requested();
}

BackgroundLoop::BackgroundLoop(std::function<void(std::stop_token)> body)
    : done_(std::make_shared<std::atomic<bool>>(false)) {
  thread_ = std::jthread([done = done_, body = std::move(body)](std::stop_token st) {
    try {
      body(st);
    } catch (...) {
      log::error(LOG_TARGET, "[Runtime] background loop failed: {}", detail::current_exception_text());
    }
    done->store(true);
  });
}

void BackgroundLoop::request_stop() { thread_.request_stop(); }

bool BackgroundLoop::running() const { return thread_.joinable() && done_ && !done_->load(); }

void BackgroundLoop::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace kiru::platform

#undef LOG_TARGET
