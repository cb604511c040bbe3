// The page's command access list: the 118 "plugin:MODULE|COMMAND" keys the page in
// the window "main" may call, each with one local entry for that window
// ("plugin:app|version" with two). The finished table of the program's capability,
// embedded as data; built once at start-up.
#pragma once
#include <span>
#include <string_view>

#include "common/result.h"
#include "platform/webview/authority.h"

namespace kiru::context {

// One key of the list and how many grants reach it.
struct AccessKey {
  std::string_view module;   // "window", "fs"
  std::string_view command;  // "set_title", "scope-app-index"
  int entries = 1;
};

// `allowed` filled from access_keys(), each entry's window pattern compiled from
// `window_pattern`; `denied`, `command_scopes` and `global_scopes` empty and
// `checks_app_commands` off. Error: the pattern does not compile.
Result<platform::webview::CommandAccessList> build_access_list(std::string_view window_pattern = "main");

}  // namespace kiru::context
