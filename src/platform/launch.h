// Starting another program without a shell. Thread-safe.
#pragma once
#include <string>
#include <vector>

#include "common/result.h"

namespace kiru::platform {

// The system opener: starts argv[0] (looked up on PATH) with the arguments, with
// standard input and output on /dev/null, and does not wait for it. When argv[0]
// is "xdg-open" and it is not installed, "gio open" is tried instead.
Status spawn_system_opener(const std::vector<std::string>& argv);

}  // namespace kiru::platform
