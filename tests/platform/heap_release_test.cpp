#include "platform/heap_release.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/heap_tunables.h"

namespace kiru::platform {
namespace {

size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  unsigned long size = 0, resident = 0;
  const int read = f != nullptr ? std::fscanf(f, "%lu %lu", &size, &resident) : 0;
  if (f != nullptr) std::fclose(f);
  return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Whether a release beyond the first `count` runs within a generous while.
bool wait_for_release_after(size_t count) {
  for (int i = 0; i < 100 && releases_run() <= count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(HEAP_RELEASE_IDLE_MS / 10));
  }
  return releases_run() > count;
}

// A thread that has ended leaves its heap's top as large as the top pad lets it;
// a release hands it back. In a child process, whose heap is the test's alone.
TEST(HeapRelease, GivesBackTheTopOfAThreadHeapWhoseThreadHasEnded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator has no glibc heaps";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    mallopt(M_TOP_PAD, heap_tunables::TOP_PAD_BYTES);
    keep_heap_small();
    constexpr size_t BLOCK = size_t{64} << 10;
    constexpr size_t BLOCKS = 700;  // 44 MiB, within one thread heap
    std::thread([] {
      std::vector<void*> blocks;
      for (size_t i = 0; i < BLOCKS; ++i) {
        blocks.push_back(std::malloc(BLOCK));
        std::memset(blocks.back(), 1, BLOCK);
      }
      for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    }).join();
    const size_t before = resident_bytes();
    // Past the release's own floor, as a large run leaves a long-lived process.
    std::vector<char> held(HEAP_RELEASE_RESIDENT_BYTES);
    std::memset(held.data(), 1, held.size());
    const size_t releases = releases_run();
    release_free_heap();
    if (!wait_for_release_after(releases)) _exit(2);
    const size_t after = resident_bytes() - held.size();
    std::fprintf(stderr, "resident %zu MiB before, %zu MiB after\n", before >> 20, after >> 20);
    _exit(before > after + (size_t{32} << 20) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Calls in a burst keep the heap; the release waits until the last has ended and
// the process has been idle a while.
TEST(HeapRelease, WaitsForTheRunningCallsAndAnIdleWhile) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    keep_heap_small();
    const size_t releases = releases_run();
    {
      const CallInProgress running;
      release_free_heap();  // as a write behind an answered call asks
      std::this_thread::sleep_for(std::chrono::milliseconds(HEAP_RELEASE_IDLE_MS * 3 / 2));
      if (releases_run() != releases) _exit(3);  // released under a running call
    }
    const auto ended = std::chrono::steady_clock::now();
    if (!wait_for_release_after(releases)) _exit(4);
    const auto released = std::chrono::steady_clock::now();
    // The idle while is counted from the call's end, not from the ask.
    if (released - ended < std::chrono::milliseconds(HEAP_RELEASE_IDLE_MS)) _exit(5);
    if (releases_run() != releases + 1) _exit(6);  // one ask, one release
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kiru::platform
