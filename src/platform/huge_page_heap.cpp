#include "platform/huge_page_heap.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/heap_tunables.h"

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

namespace kiru::platform {

#if defined(__linux__) && defined(__GLIBC__)

namespace {

constexpr std::string_view HUGE_PAGE_TUNABLES = heap_tunables::HUGE_PAGES;
constexpr std::string_view TUNABLES = "GLIBC_TUNABLES";

std::string current_tunables() {
  const char* current = std::getenv(TUNABLES.data());
  return current != nullptr ? current : "";
}

// True in a process started with the setting (restarted, or by the tests): glibc
// has read it, and it is taken back out of the environment.
bool take_back_given_setting(const std::string& before) {
  if (!before.ends_with(HUGE_PAGE_TUNABLES)) return false;
  std::string rest = before.substr(0, before.size() - HUGE_PAGE_TUNABLES.size());
  if (rest.ends_with(':')) rest.pop_back();
  if (rest.empty()) {
    unsetenv(TUNABLES.data());
  } else {
    setenv(TUNABLES.data(), rest.c_str(), 1);
  }
  return true;
}

}  // namespace

void restart_with_huge_page_heap(char** argv) {
  const bool had_tunables = std::getenv(TUNABLES.data()) != nullptr;
  const std::string before = current_tunables();
  if (take_back_given_setting(before)) return;
  // A heap setting of the caller's own is kept as it is.
  if (heap_tunables::has_own_heap_setting(before)) return;
  std::string with = before;
  if (!with.empty()) with += ':';
  with += HUGE_PAGE_TUNABLES;
  if (setenv(TUNABLES.data(), with.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // No restart (no /proc, say): go on with the heap as it is.
  if (had_tunables) {
    setenv(TUNABLES.data(), before.c_str(), 1);
  } else {
    unsetenv(TUNABLES.data());
  }
}

void start_with_top_pad_heap() {
  const std::string before = current_tunables();
  if (take_back_given_setting(before)) return;
  if (heap_tunables::has_own_heap_setting(before)) return;
  mallopt(M_TOP_PAD, heap_tunables::TOP_PAD_BYTES);
}

#else

void restart_with_huge_page_heap(char** /*argv*/) {}
void start_with_top_pad_heap() {}

#endif

}  // namespace kiru::platform
