#include "platform/heap_release.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kiru::platform {
namespace {

std::atomic<bool> g_keep_heap_small{false};

}  // namespace

void keep_heap_small() { g_keep_heap_small.store(true); }

void release_free_heap() {
  if (!g_keep_heap_small.load()) return;
#if defined(__GLIBC__)
  // Free chunks of every arena plus what lies free at their tops; the trim walks
  // the whole heap, so it runs only when that much can come back.
  const struct mallinfo2 info = mallinfo2();
  if (info.fordblks < FREE_HEAP_RELEASE_BYTES) return;
  malloc_trim(0);
#endif
}

}  // namespace kiru::platform
