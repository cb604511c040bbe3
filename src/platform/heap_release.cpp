#include "platform/heap_release.h"
#include "platform/heap_release_testing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "common/heap_tunables.h"
#include "common/process_state.h"
#include "platform/runtime.h"

namespace kiru::platform {
namespace {

std::atomic<bool> g_keep_heap_small{false};
std::atomic<bool> g_single_command{false};
std::atomic<bool> g_top_pad_is_ours{true};  // false: the caller's GLIBC_TUNABLES set it
std::atomic<size_t> g_resident_after_release{0};

// Calls running, and whether the process rests with huge pages off; changed
// under the mutex, so that a call that starts while the rest begins finds them on.
std::atomic<int> g_calls_running{0};
std::mutex g_rest_mutex;
bool g_resting = false;

void allow_huge_pages(bool allowed) {
#if defined(__linux__)
  (void)prctl(PR_SET_THP_DISABLE, allowed ? 0 : 1, 0, 0, 0);
#else
  (void)allowed;
#endif
}

void rest_unless_called() {
  std::lock_guard lock(g_rest_mutex);
  if (g_resting || g_calls_running.load() > 0) return;
  allow_huge_pages(false);
  g_resting = true;
}

struct Releasers {
  std::mutex mutex;
  std::vector<void (*)()> functions;
};

Releasers& releasers() {
  static Releasers r;
  return r;
}

#if defined(__GLIBC__)
// From /proc/self/statm: one small read, where mallinfo2 walks every free list.
size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (read != 2) return 0;
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Bigger than the fast and thread caches, smaller than the mmap threshold: the
// block comes from and returns to this thread's heap, and its free trims that
// heap's top.
constexpr size_t TOP_TRIM_PROBE_BYTES = size_t{96} << 10;

void probe_top() {
  void* volatile probe = std::malloc(TOP_TRIM_PROBE_BYTES);  // volatile: the pair must not be elided
  std::free(probe);
}

// The heaps of threads that have ended (a large run's own threads) keep their
// tops, which malloc_trim leaves alone: only a free in a heap gives its top back.
// Threads started at once each take a heap of their own (an idle one first).
void trim_idle_thread_heaps() {
  const unsigned count = std::clamp(std::thread::hardware_concurrency() * 2, 2u, 64u);
  std::latch probed(count);
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&probed] {
        probe_top();
        probed.arrive_and_wait();
      });
    } catch (const std::system_error&) {
      for (unsigned left = i; left < count; ++left) probed.count_down();
      break;
    }
  }
  for (std::thread& t : threads) t.join();
}

// The pool's workers live on, and only a free on a worker's own heap gives its top
// back: each worker probes once. A worker holds on after its probe (a while at
// most, for one busy with a task of its own) so that the next probe lands on
// another. A probe that starts after the release is over does nothing.
constexpr auto HOLD = std::chrono::milliseconds(200);

void trim_worker_heaps() {
  if (!Runtime::started()) return;
  Runtime& runtime = Runtime::instance();
  const size_t count = runtime.worker_count();
  struct Gathering {
    std::mutex mutex;
    std::condition_variable changed;
    size_t probed = 0;
    size_t done = 0;
    bool over = false;
  };
  auto gathering = std::make_shared<Gathering>();
  for (size_t i = 0; i < count; ++i) {
    runtime.spawn([gathering, count] {
      std::unique_lock lock(gathering->mutex);
      if (gathering->over) return;
      lock.unlock();
      probe_top();
      lock.lock();
      ++gathering->probed;
      gathering->changed.notify_all();
      gathering->changed.wait_for(lock, HOLD, [&] { return gathering->probed >= count || gathering->over; });
      ++gathering->done;
      gathering->changed.notify_all();
    });
  }
  std::unique_lock lock(gathering->mutex);
  gathering->changed.wait_for(lock, 2 * HOLD, [&] { return gathering->done >= count; });
  gathering->over = true;
  gathering->changed.notify_all();
}

// Runs the releasers and hands back the free pages of glibc's lists and the tops
// of the caller's heap, of the heaps of threads that have ended and, with
// `workers`, of the runtime's workers' heaps. Under the releasers' mutex.
void give_back_locked(bool workers) {
  for (void (*release)() : releasers().functions) release();
  // A thread's heap keeps the top pad at its top when it shrinks, and
  // malloc_trim leaves thread heaps' tops alone: with the pad at zero, one free
  // there gives the whole top back. The pad returns for the heaps' growth.
  const bool pad = g_top_pad_is_ours.load();
  if (pad) mallopt(M_TOP_PAD, 0);
  probe_top();
  if (workers) trim_worker_heaps();
  trim_idle_thread_heaps();
  malloc_trim(0);
  if (pad) mallopt(M_TOP_PAD, heap_tunables::TOP_PAD_BYTES);
}
#endif

}  // namespace

namespace {

void read_whose_top_pad() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  g_top_pad_is_ours.store(tunables == nullptr || !heap_tunables::has_own_heap_setting(tunables));
}

}  // namespace

void keep_heap_small() {
  read_whose_top_pad();
#if defined(__GLIBC__)
  // A long-lived process's calls each start threads of their own: sharing a few
  // heaps, the threads of the next call reuse what those of the last one freed,
  // where dozens of heaps would each keep their own, and the process rests smaller.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables == nullptr || !heap_tunables::has_own_arena_setting(tunables)) {
    mallopt(M_ARENA_MAX, LONG_LIVED_HEAPS);
  }
#endif
  g_keep_heap_small.store(true);
}

void mark_single_command_process() {
  read_whose_top_pad();
  g_single_command.store(true);
}

void between_steps() {
#if defined(__GLIBC__)
  if (!g_single_command.load()) return;
  // The runtime's workers are left alone: one busy with a task would hold the step up.
  std::lock_guard lock(releasers().mutex);
  give_back_locked(false);
#endif
}

void add_heap_releaser(void (*release)()) {
  Releasers& r = releasers();
  std::lock_guard lock(r.mutex);
  r.functions.push_back(release);
}

namespace {

// A release at rest: what the calls since the last release kept for the next
// one goes once none has come for this long.
constexpr size_t AT_REST_GROWTH_BYTES = size_t{4} << 20;

void release_now(bool at_rest) {
#if defined(__GLIBC__)
  // Past the ceiling, during a run of calls, only a call that grew the process
  // by a release's worth pays for a trim and the page faults after it. At rest
  // the next call is far off, and any growth goes.
  const size_t resident = resident_bytes();
  const size_t growth = at_rest ? AT_REST_GROWTH_BYTES : HEAP_RELEASE_GROWTH_BYTES;
  if (resident <= HEAP_RELEASE_RESIDENT_BYTES || resident < g_resident_after_release.load() + growth) {
    return;
  }
  std::lock_guard lock(releasers().mutex);  // one release at a time
  give_back_locked(true);
  g_resident_after_release.store(resident_bytes());
#else
  (void)at_rest;
#endif
}

bool over_run_ceiling() {
#if defined(__GLIBC__)
  return resident_bytes() > HEAP_RUN_RESIDENT_BYTES;
#else
  return false;
#endif
}

// One call's asks are gathered until none comes for this long, at most the limit.
constexpr auto RELEASE_GATHER_QUIET = std::chrono::milliseconds(100);
constexpr auto RELEASE_GATHER_LIMIT = std::chrono::milliseconds(1000);
// A process with no ask for this long after a call is at rest.
constexpr auto AT_REST_AFTER = std::chrono::milliseconds(2000);

// The thread that releases when asked: apart from the callers, so that every
// worker, the asking one too, is free to probe its heap. Never destroyed: the
// thread may still wait on it at exit.
struct ReleaseThread {
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool thread_started = false;
  std::atomic<size_t> done{0};

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return asked; });
      // A large call's asks come in a few: at its answer, when what it left is
      // freed and when the write behind it ends. A release waits for the last,
      // or what was freed after it would stay: the process has not grown since.
      const auto first = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - first < RELEASE_GATHER_LIMIT) {
        asked = false;
        if (!changed.wait_for(lock, RELEASE_GATHER_QUIET, [this] { return asked; })) break;
      }
      asked = false;
      lock.unlock();
      // Calls that follow one another reuse what those before them freed, and
      // after a release would fault it all in again: a run of calls keeps it, up
      // to the ceiling, until it rests.
      if (over_run_ceiling()) {
        release_now(false);
        rest_unless_called();
        done.fetch_add(1);
      }
      lock.lock();
      if (changed.wait_for(lock, AT_REST_AFTER, [this] { return asked; })) continue;  // the run goes on
      // A call that runs on is no rest: it asks when it ends.
      if (g_calls_running.load() > 0) continue;
      lock.unlock();
      release_now(true);
      rest_unless_called();
      done.fetch_add(1);
      lock.lock();
    }
  }

  // The thread starts with the first ask; without one (no thread to be had) the
  // release runs here, at once.
  void ask() {
    std::unique_lock lock(mutex);
    asked = true;
    if (!thread_started) {
      try {
        std::thread([this] { run(); }).detach();
        thread_started = true;
      } catch (const std::system_error&) {
        asked = false;
        lock.unlock();
        release_now(false);
        done.fetch_add(1);
        return;
      }
    }
    changed.notify_all();
  }
};

ReleaseThread& release_thread() {
  static ReleaseThread* state = new ReleaseThread;
  return *state;
}

}  // namespace

void release_free_heap() {
  if (!g_keep_heap_small.load()) return;
  release_thread().ask();
}

size_t releases_run() { return release_thread().done.load(); }

namespace {

struct LeftoverFreeing {
  std::mutex mutex;
  std::future<void> pending;
  std::shared_ptr<void> held_for_exit;  // a single command's: reachable, not lost, to a leak checker
};

LeftoverFreeing& leftover_freeing() {
  static LeftoverFreeing* state = new LeftoverFreeing;  // never destroyed: the exit gives it back
  return *state;
}

void wait_for_leftovers() {
  LeftoverFreeing& f = leftover_freeing();
  std::lock_guard lock(f.mutex);
  if (f.pending.valid()) f.pending.get();
  f.held_for_exit.reset();
}

const bool LEFTOVERS_STATE_REGISTERED = process_state::add(&wait_for_leftovers);

}  // namespace

void free_later(std::shared_ptr<void> leftovers) {
  LeftoverFreeing& f = leftover_freeing();
  std::lock_guard lock(f.mutex);
  if (g_single_command.load()) {
    f.held_for_exit = std::move(leftovers);
    return;
  }
  if (f.pending.valid()) f.pending.get();
  try {
    f.pending = std::async(std::launch::async, [left = std::move(leftovers)]() mutable {
      left.reset();
      release_free_heap();
    });
  } catch (const std::system_error&) {
    // No thread to be had: freed here, as the lambda goes.
  }
}

HeapCall::HeapCall() {
  if (!g_keep_heap_small.load()) return;
  counted_ = true;
  g_calls_running.fetch_add(1);
  std::lock_guard lock(g_rest_mutex);
  if (!g_resting) return;
  allow_huge_pages(true);
  g_resting = false;
}

HeapCall::~HeapCall() {
  if (counted_) g_calls_running.fetch_sub(1);
}

bool huge_pages_resting() {
  std::lock_guard lock(g_rest_mutex);
  return g_resting;
}

}  // namespace kiru::platform
