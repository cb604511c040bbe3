#include "platform/heap_release.h"
#include "platform/heap_release_testing.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "common/heap_tunables.h"
#include "platform/runtime.h"

namespace kiru::platform {
namespace {

size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  unsigned long size = 0, resident = 0;
  const int read = f != nullptr ? std::fscanf(f, "%lu %lu", &size, &resident) : 0;
  if (f != nullptr) std::fclose(f);
  return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Grows the calling thread's heap by 44 MiB of touched blocks, then frees them.
void grow_and_free_own_heap() {
  constexpr size_t BLOCK = size_t{64} << 10;
  constexpr size_t BLOCKS = 700;  // within one thread heap
  std::vector<void*> blocks;
  for (size_t i = 0; i < BLOCKS; ++i) {
    blocks.push_back(std::malloc(BLOCK));
    std::memset(blocks.back(), 1, BLOCK);
  }
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
}

// Grows the calling thread's heap by 44 MiB of blocks, each followed by a small
// one that stays, and frees the large ones: free blocks inside the heap, where a
// trim reaches them, not at its top.
void leave_holes_in_own_heap() {
  constexpr size_t BLOCK = size_t{64} << 10;
  std::vector<void*> blocks;
  for (size_t i = 0; i < 700; ++i) {
    blocks.push_back(std::malloc(BLOCK));
    std::memset(blocks.back(), 1, BLOCK);
    void* volatile kept = std::malloc(64);  // left for the child's exit
    (void)kept;
  }
  for (void* block : blocks) std::free(block);
}

// Runs `body` in a child process, whose heap is the test's alone, with the top
// pad kiru sets and the release turned on; the child's exit code is body's.
template <class Body>
int in_child(Body body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    mallopt(M_TOP_PAD, heap_tunables::TOP_PAD_BYTES);
    keep_heap_small();
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// 0 when a release gave back at least 32 MiB: `before` resident, and after it
// that much more than `held`.
int gave_back(size_t before, size_t held) {
  const size_t after = resident_bytes() - held;
  std::fprintf(stderr, "resident %zu MiB before, %zu MiB after\n", before >> 20, after >> 20);
  return before > after + (size_t{32} << 20) ? 0 : 1;
}

// Whether a release beyond the first `count` runs within a generous while.
bool wait_for_release_after(size_t count) {
  for (int i = 0; i < 100 && releases_run() <= count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return releases_run() > count;
}

// 0 when one release, asked now, gives back 32 MiB or more, with the process held
// past the release's own floor, as a large run leaves a long-lived process.
int release_gives_back() {
  const size_t before = resident_bytes();
  std::vector<char> held(HEAP_RELEASE_RESIDENT_BYTES);
  std::memset(held.data(), 1, held.size());
  const size_t releases = releases_run();
  release_free_heap();
  if (!wait_for_release_after(releases)) return 2;
  return gave_back(before, held.size());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "a sanitizer's allocator has no glibc heaps"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

// A thread that has ended leaves its heap's top as large as the top pad lets it;
// a release hands it back.
TEST(HeapRelease, GivesBackTheTopOfAThreadHeapWhoseThreadHasEnded) {
  SKIP_UNDER_SANITIZER();
  EXPECT_EQ(in_child([] {
              std::thread(grow_and_free_own_heap).join();
              return release_gives_back();
            }),
            0);
}

// The runtime's workers live on, and a worker's heap keeps its top as large as the
// top pad lets it after the call that grew it; a release hands it back.
TEST(HeapRelease, GivesBackTheTopOfAWorkerHeap) {
  SKIP_UNDER_SANITIZER();
  EXPECT_EQ(in_child([] {
              Runtime::instance().spawn([] { grow_and_free_own_heap(); });
              Runtime::instance().wait_idle();
              return release_gives_back();
            }),
            0);
}

// A single command's next step runs on threads whose heaps cannot reuse what an
// ended step's thread freed, nor what the step's own thread freed at its heap's
// top: the step between them gives it back. A long-lived process keeps it for
// its next call.
TEST(HeapRelease, TheStepOfASingleCommandGivesBackWhatItsThreadsFreed) {
  SKIP_UNDER_SANITIZER();
  struct Case {
    const char* left;
    int (*step)();
  };
  const Case cases[] = {
      {"holes in an ended thread's heap",
       [] {
         std::thread(leave_holes_in_own_heap).join();
         const size_t before = resident_bytes();
         between_steps();
         return gave_back(before, 0);
       }},
      {"the top of an ended thread's heap",
       [] {
         std::thread(grow_and_free_own_heap).join();
         const size_t before = resident_bytes();
         between_steps();
         return gave_back(before, 0);
       }},
      {"the top of the stepping thread's own heap",
       [] {
         int result = -1;
         std::thread([&result] {
           grow_and_free_own_heap();
           const size_t before = resident_bytes();
           between_steps();
           result = gave_back(before, 0);
         }).join();
         return result;
       }},
  };
  for (const Case& c : cases) {
    for (const bool single : {true, false}) {
      EXPECT_EQ(in_child([&c, single] {
                  if (single) mark_single_command_process();
                  return c.step();
                }),
                single ? 0 : 1)
          << c.left << (single ? ", a single command" : ", a long-lived process");
    }
  }
}

// A large call asks at its answer, and again once what it left is freed: the one
// release after both hands back what was freed in between, though the process has
// not grown since the first ask.
TEST(HeapRelease, OneReleaseTakesWhatWasFreedBetweenTheAsks) {
  SKIP_UNDER_SANITIZER();
  EXPECT_EQ(in_child([] {
              std::vector<char> held(HEAP_RELEASE_RESIDENT_BYTES);
              std::memset(held.data(), 1, held.size());
              std::vector<void*> left;  // what the call leaves, in a worker's heap
              Runtime::instance().spawn([&left] {
                for (size_t i = 0; i < 700; ++i) {
                  left.push_back(std::malloc(size_t{64} << 10));
                  std::memset(left.back(), 1, size_t{64} << 10);
                }
              });
              Runtime::instance().wait_idle();
              const size_t releases = releases_run();
              release_free_heap();  // the answer
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              const size_t before = resident_bytes() - held.size();
              for (auto it = left.rbegin(); it != left.rend(); ++it) std::free(*it);
              release_free_heap();  // the leftovers freed
              if (!wait_for_release_after(releases)) return 2;
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              if (releases_run() != releases + 1) return 3;
              return gave_back(before, held.size());
            }),
            0);
}

// Calls that follow one another keep what they freed for the next; once none has
// come for a while and none runs, a release at rest hands it back.
TEST(HeapRelease, ARunOfCallsKeepsWhatItFreedUntilItRests) {
  SKIP_UNDER_SANITIZER();
  EXPECT_EQ(in_child([] {
              std::vector<char> held(HEAP_RELEASE_RESIDENT_BYTES);
              std::memset(held.data(), 1, held.size());
              const size_t first = releases_run();
              release_free_heap();
              if (!wait_for_release_after(first)) return 2;
              const size_t settled = releases_run();
              Runtime::instance().spawn([] { grow_and_free_own_heap(); });
              Runtime::instance().wait_idle();
              const size_t kept = resident_bytes() - held.size();
              for (int call = 0; call < 3; ++call) {  // calls a second apart
                release_free_heap();
                std::this_thread::sleep_for(std::chrono::seconds(1));
              }
              if (releases_run() != settled) return 3;
              {
                // A call that runs on past the wait is no rest.
                const HeapCall running;
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                if (releases_run() != settled) return 4;
              }
              release_free_heap();  // the call's end
              if (!wait_for_release_after(settled)) return 5;
              const size_t after = resident_bytes() - held.size();
              std::fprintf(stderr, "resident %zu MiB kept, %zu MiB at rest\n", kept >> 20, after >> 20);
              return kept > after + (size_t{32} << 20) ? 0 : 1;
            }),
            0);
}

// A process past the ceiling does not wait for the run of calls to rest: the
// release comes at once, and leaves huge pages on for the call that runs.
TEST(HeapRelease, PastTheCeilingAReleaseComesAtOnce) {
  SKIP_UNDER_SANITIZER();
  EXPECT_EQ(in_child([] {
              std::vector<char> held(HEAP_RUN_RESIDENT_BYTES);
              std::memset(held.data(), 1, held.size());
              Runtime::instance().spawn([] { grow_and_free_own_heap(); });
              Runtime::instance().wait_idle();
              const HeapCall running;
              const size_t before = resident_bytes() - held.size();
              const size_t releases = releases_run();
              release_free_heap();
              for (int i = 0; i < 30 && releases_run() <= releases; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
              if (releases_run() <= releases) return 2;
              if (prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1 || huge_pages_resting()) return 3;
              return gave_back(before, held.size());
            }),
            0);
}

// The heaps of glibc, as malloc_info counts them.
int heap_count() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return -1;
  malloc_info(0, out);
  std::fclose(out);
  int count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  std::free(text);
  return count;
}

// Many threads at once, each allocating while the others live, each take a heap
// of their own, up to glibc's limit: a long-lived process keeps to a few.
TEST(HeapRelease, ALongLivedProcessKeepsToAFewHeaps) {
  SKIP_UNDER_SANITIZER();
  for (const bool long_lived : {true, false}) {
    const int heaps = in_child([long_lived] {
      if (!long_lived) mallopt(M_ARENA_MAX, 64);  // as glibc has it on a large machine
      constexpr int THREADS = 32;
      std::latch allocated(THREADS);
      std::vector<std::thread> threads;
      for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&allocated] {
          void* volatile block = std::malloc(1024);
          allocated.arrive_and_wait();
          std::free(block);
        });
      }
      for (std::thread& t : threads) t.join();
      return heap_count();
    });
    if (long_lived) {
      EXPECT_GE(heaps, 1);
      EXPECT_LE(heaps, LONG_LIVED_HEAPS);
    } else {
      EXPECT_GT(heaps, LONG_LIVED_HEAPS);
    }
  }
}

// A release with no call running leaves the process resting with huge pages off,
// so the system does not merge the pages it gave back into whole huge pages
// again. A call that starts turns them on.
TEST(HeapRelease, HugePagesRestOnlyWhileNoCallRuns) {
  EXPECT_EQ(in_child([] {
              const auto off = [] { return prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1; };
              const auto release = [] {
                const size_t count = releases_run();
                release_free_heap();
                return wait_for_release_after(count);
              };
              if (off() || !release() || !off() || !huge_pages_resting()) return 1;
              {
                const HeapCall call;
                if (off() || huge_pages_resting()) return 2;
              }
              if (!release() || !off()) return 4;
              return 0;
            }),
            0);
}

}  // namespace
}  // namespace kiru::platform
