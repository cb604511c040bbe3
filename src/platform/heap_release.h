// Returning the heap's free memory to the system in a long-lived process. A
// large call (the analysis, a forecast over every transaction) frees hundreds of
// megabytes that glibc keeps mapped for later; a window or `kiru serve` that has
// answered one would otherwise stay that large. Safe from any thread.
#pragma once
#include <cstddef>
#include <memory>

namespace kiru::platform {

// Resident bytes past which release_free_heap() gives memory back. Below it a
// call keeps what it freed for the next one, which then faults in no pages.
inline constexpr size_t HEAP_RELEASE_RESIDENT_BYTES = size_t{128} << 20;
// And the growth since the last release past which it does.
inline constexpr size_t HEAP_RELEASE_GROWTH_BYTES = size_t{32} << 20;
// While calls follow one another, what they free is kept for the next until the
// process holds more than this: the release waits for the run to rest.
inline constexpr size_t HEAP_RUN_RESIDENT_BYTES = size_t{512} << 20;

// The heaps (glibc arenas) a long-lived process's threads share.
inline constexpr int LONG_LIVED_HEAPS = 8;

// Turns the release on for the rest of the process (the window and `kiru serve`
// do; a `kiru invoke` ends instead), and keeps the process to LONG_LIVED_HEAPS
// heaps unless the caller's GLIBC_TUNABLES sets glibc.malloc.arena_max.
void keep_heap_small();

// Marks this process as one that ends once it has answered its one command
// (`kiru invoke`). What a large call leaves behind is then not freed block by
// block: the exit gives it all back at once.
void mark_single_command_process();

// Marks the end of a large step of a call (the names matched, say). A single
// command then runs the releasers and hands back the free pages of glibc's lists
// and the tops of the caller's heap and of ended threads' heaps: a step's threads
// cannot reuse the blocks that another thread's heap freed, so without it each
// step adds what the last one freed to the process's peak (at 100,000
// transactions the analysis peaks about 80 MB higher). A long-lived process does
// nothing here: it keeps what it freed for its next call and releases once it
// rests. The caller need not know which kind it runs in.
void between_steps();

// Takes what a large call leaves behind (several hundred thousand small blocks,
// whose freeing would hold its answer up by a tenth of a second and more). A
// long-lived process frees it on a thread of its own and then asks for a release;
// a single command holds it until its end, which gives it all back at once. The
// next hand-over, a test reset and the process's end wait for the one before.
void free_later(std::shared_ptr<void> leftovers);

// Adds a function that lets go of memory a layer keeps for speed alone (the
// store's page cache); release_free_heap() runs it before trimming. It must not
// block on a lock its callers may hold. Call at start-up; the pointer is kept.
void add_heap_releaser(void (*release)());

// Asks for a release, which runs on a thread of its own once the call's asks are
// in. A release runs the releasers and hands the free pages back: those in
// glibc's free lists and those at the top of the main heap, of the runtime's
// workers' heaps and of the heaps of threads that have ended. It comes when no
// ask has followed for two seconds and no call runs (the process is at rest),
// and gives back once the process holds more than HEAP_RELEASE_RESIDENT_BYTES
// and a few megabytes more than after the last release. A process past
// HEAP_RUN_RESIDENT_BYTES is released at once, when it grew by
// HEAP_RELEASE_GROWTH_BYTES since the last. Does nothing unless
// keep_heap_small() was called.
void release_free_heap();

// Held while a command runs in a long-lived process. Huge pages serve a call's
// growth; once a release has run with no call running, the process rests with
// them off. The system would otherwise merge the sparse pages a release left
// back into whole huge pages, and a window at rest would grow by itself. Nothing
// unless keep_heap_small() was called.
class HeapCall {
 public:
  HeapCall();
  ~HeapCall();
  HeapCall(const HeapCall&) = delete;
  HeapCall& operator=(const HeapCall&) = delete;

 private:
  bool counted_ = false;
};

}  // namespace kiru::platform
