#include "platform/huge_page_heap.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/heap_tunables.h"

#if defined(__linux__) && defined(__GLIBC__)
#include <unistd.h>
#endif

namespace kiru::platform {

#if defined(__linux__) && defined(__GLIBC__)

namespace {

constexpr std::string_view HUGE_PAGE_TUNABLES = heap_tunables::HUGE_PAGES;
constexpr std::string_view TUNABLES = "GLIBC_TUNABLES";

}  // namespace

void restart_with_huge_page_heap(char** argv) {
  const char* current = std::getenv(TUNABLES.data());
  const std::string before = current != nullptr ? current : "";
  if (before.ends_with(HUGE_PAGE_TUNABLES)) {
    // The restarted process: glibc has read the setting.
    std::string rest = before.substr(0, before.size() - HUGE_PAGE_TUNABLES.size());
    if (rest.ends_with(':')) rest.pop_back();
    if (rest.empty()) {
      unsetenv(TUNABLES.data());
    } else {
      setenv(TUNABLES.data(), rest.c_str(), 1);
    }
    return;
  }
  // A heap setting of the caller's own is kept as it is.
  if (heap_tunables::has_own_heap_setting(before)) return;
  std::string with = before;
  if (!with.empty()) with += ':';
  with += HUGE_PAGE_TUNABLES;
  if (setenv(TUNABLES.data(), with.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // No restart (no /proc, say): go on with the heap as it is.
  if (current != nullptr) {
    setenv(TUNABLES.data(), before.c_str(), 1);
  } else {
    unsetenv(TUNABLES.data());
  }
}

#else

void restart_with_huge_page_heap(char** /*argv*/) {}

#endif

}  // namespace kiru::platform
