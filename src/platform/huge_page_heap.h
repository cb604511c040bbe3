// The heap setting the process starts with: glibc's malloc backing its heaps with
// transparent huge pages. A large run (the spending analysis over 100,000
// transactions) touches some hundred megabytes of small heap blocks; on 4 KiB
// pages every first touch is a page fault, which costs more than the run's own
// work on a virtual machine. glibc reads the setting only at start, from
// GLIBC_TUNABLES, so the process starts itself once more with it.
#pragma once

namespace kiru::platform {

// Call first thing in main, before any thread starts. Without the setting in
// GLIBC_TUNABLES (and on Linux with glibc), replaces the process with a fresh
// start of the same program and arguments with the setting added; returns when
// that start fails or is not needed. In the restarted process, takes the
// setting back out of the environment, so programs it starts do not inherit it.
void restart_with_huge_page_heap(char** argv);

}  // namespace kiru::platform
