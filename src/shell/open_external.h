// Opening a link or a folder outside the application with the system's handler.
// Only http, https and mailto links and existing folders (absolute paths) are
// opened; the target goes to the opener as one argv element, never through a
// shell. Thread-safe.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/app_handle.h"

namespace kiru::shell {

// Checks `target` and hands {"xdg-open", target} to the application's opener.
// Returns once the opener has started the handler, or the refusal or launch
// error text; nothing is opened on a refusal.
Status open_external_target(const AppHandle& app, std::string_view target);

// Null when `target` may be opened, else the refusal text.
Status check_open_target(std::string_view target);

// The system opener: starts argv[0] (looked up on PATH) with the arguments, with
// standard input and output on /dev/null, and does not wait for it. When argv[0]
// is "xdg-open" and it is not installed, "gio open" is tried instead.
Status spawn_system_opener(const std::vector<std::string>& argv);

}  // namespace kiru::shell
