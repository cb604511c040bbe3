// Opening a link or a folder outside the application with the system's handler.
// Only http, https and mailto links and existing folders (absolute paths) are
// opened; the target goes to the opener as one argv element, never through a
// shell. Thread-safe.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "common/result.h"

namespace kiru::shell {

// Checks `target` and hands {"xdg-open", target} to the application's opener.
// Returns once the opener has started the handler, or the refusal or launch
// error text; nothing is opened on a refusal.
Status open_external_target(const commands::AppHandle& app, std::string_view target);

// Null when `target` may be opened, else the refusal text.
Status check_open_target(std::string_view target);

}  // namespace kiru::shell
