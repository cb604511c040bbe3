// The heap setting the process starts with: glibc's malloc backing its heaps with
// transparent huge pages. A large run (the spending analysis over 100,000
// transactions) touches some hundred megabytes of small heap blocks; on 4 KiB
// pages every first touch is a page fault, which costs more than the run's own
// work on a virtual machine. glibc reads the setting only at start, from
// GLIBC_TUNABLES, so a large run starts itself once more with it. A small run
// (most commands) would pay the second start for nothing: it keeps its pages and
// sets only the top pad, which glibc also takes from mallopt.
#pragma once

namespace kiru::platform {

// Call first thing in main, before any thread starts. Without the setting in
// GLIBC_TUNABLES (and on Linux with glibc), replaces the process with a fresh
// start of the same program and arguments with the setting added; returns when
// that start fails or is not needed. In the restarted process, takes the
// setting back out of the environment, so programs it starts do not inherit it.
void restart_with_huge_page_heap(char** argv);

// The start of a small run, in place of the above: no restart. A setting already
// given (the tests start kiru with it) is taken back out of the environment as in
// a restarted process; otherwise, unless GLIBC_TUNABLES holds a heap setting of
// the caller's own, sets the setting's top pad with mallopt.
void start_with_top_pad_heap();

}  // namespace kiru::platform
