// Returning the heap's free memory to the system in a long-lived process. A
// large call (the analysis, a forecast over every transaction) frees hundreds of
// megabytes that glibc keeps mapped for later; a window or `kiru serve` that has
// answered one would otherwise stay that large. Safe from any thread.
#pragma once
#include <cstddef>

namespace kiru::platform {

// Free heap bytes past which release_free_heap() gives memory back.
inline constexpr size_t FREE_HEAP_RELEASE_BYTES = size_t{32} << 20;

// Turns the release on for the rest of the process (the window and `kiru serve`
// do; a `kiru invoke` ends instead).
void keep_heap_small();

// When turned on and more than FREE_HEAP_RELEASE_BYTES of the heap lie free,
// hands the free pages back (malloc_trim). Otherwise does nothing.
void release_free_heap();

}  // namespace kiru::platform
