// Starting another program without a shell. Thread-safe.
#pragma once
#include <string>
#include <vector>

#include "common/result.h"

namespace kiru::platform {

// The system opener: starts argv[0] (looked up on PATH) with the arguments, with
// standard input and output on /dev/null, and waits a few seconds for its exit
// status. When argv[0] is "xdg-open" and it is not installed, "gio open" is tried
// instead. Ok when it exited with 0 or is still running after the wait; error
// "Failed to open {last argument}: {why}" when it could not start, exited with
// another status ("xdg-open exited with status 3") or was ended by a signal, and
// "No system opener found: …" when neither program is installed. Blocks for at
// most the wait.
Status spawn_system_opener(const std::vector<std::string>& argv);

}  // namespace kiru::platform
