// The heap setting kiru runs with, as GLIBC_TUNABLES holds it. The program starts
// itself once more with it (platform/huge_page_heap.h); the tests start kiru with it
// already given, so both read it from here.
#pragma once

#include <string_view>

namespace kiru::heap_tunables {

// Huge pages for the heaps; the top pad of 64 MiB (a whole thread heap) makes each
// heap grow in one step, so its pages can be huge from the first touch. No fast
// bins: the large runs free hundreds of thousands of small blocks between large
// requests, and each such request walked them all to merge them.
inline constexpr std::string_view HUGE_PAGES =
    "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864:glibc.malloc.mxfast=0";
// The same top pad, for mallopt in a start that keeps the usual pages.
inline constexpr int TOP_PAD_BYTES = 67108864;

// Whether a GLIBC_TUNABLES value holds a heap setting of the caller's own, which is
// then kept as it is.
inline bool has_own_heap_setting(std::string_view tunables) {
  return tunables.find("glibc.malloc.hugetlb") != std::string_view::npos ||
         tunables.find("glibc.malloc.top_pad") != std::string_view::npos ||
         tunables.find("glibc.malloc.mxfast") != std::string_view::npos;
}

// Whether it holds the caller's own limit on glibc's heaps, which a long-lived
// process then keeps instead of its own.
inline bool has_own_arena_setting(std::string_view tunables) {
  return tunables.find("glibc.malloc.arena_max") != std::string_view::npos;
}

}  // namespace kiru::heap_tunables
