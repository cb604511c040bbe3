// Returning the heap's free memory to the system in a long-lived process. A
// large call (the analysis, a forecast over every transaction) frees hundreds of
// megabytes that glibc keeps mapped for later; a window or `kiru serve` that has
// answered one would otherwise stay that large. Safe from any thread.
#pragma once
#include <cstddef>

namespace kiru::platform {

// Heap arenas a long-lived process uses. glibc's trim gives back the free chunks of
// every arena but the free top of only the main one, and the top pad keeps each
// thread arena's 64 MiB heap whole: a serving process with one arena per thread
// that ever ran stayed some 400 MiB over what it held. Two arenas still let the
// analysis slices allocate side by side.
inline constexpr int LONG_LIVED_ARENAS = 2;

// Free heap bytes past which release_free_heap() gives memory back.
inline constexpr size_t FREE_HEAP_RELEASE_BYTES = size_t{32} << 20;

// Turns the release on for the rest of the process (the window and `kiru serve`
// do; a `kiru invoke` ends instead).
void keep_heap_small();

// Caps the heap arenas at LONG_LIVED_ARENAS. Call first thing in main, before
// any thread allocates: glibc fixes the cap when the first thread arena is made.
void limit_heap_arenas();

// When turned on and more than FREE_HEAP_RELEASE_BYTES of the heap lie free,
// hands the free pages back (malloc_trim). Otherwise does nothing.
void release_free_heap();

}  // namespace kiru::platform
