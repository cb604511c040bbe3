// A benchmark process runs with the heap the program runs with: `main` of kiru
// restarts itself once with its heap setting (platform/huge_page_heap.h), so a
// benchmark that did not would measure another heap. Called by the runner's
// entry point and by the scratch HOME's (for a file built as a program of its
// own); only the first call in a process acts, since the restarted process takes
// the setting back out of its environment and a second call would restart again.
// A caller's own GLIBC_TUNABLES heap setting (e.g. glibc.malloc.top_pad=131072)
// skips the restart, to measure the default heap.
#pragma once

#include "platform/huge_page_heap.h"

namespace kiru::bench {

inline void start_with_program_heap(char** argv) {
  static bool started = false;
  if (started) return;
  started = true;
  platform::restart_with_huge_page_heap(argv);
}

}  // namespace kiru::bench
