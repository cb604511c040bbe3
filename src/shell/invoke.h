// The command-line front door `kiru invoke COMMAND [ARGS_JSON]`: runs the offline
// setup, dispatches one command through the same dispatcher and table as the page,
// and reports its answer. Used by tests and scripts.
#pragma once
#include <span>
#include <string_view>

#include "shell/app.h"
#include "commands/app_handle.h"

namespace kiru::shell {

// `args` are the words after "invoke". The call goes through `app` (not yet set
// up) as one from the window "main" of the program's own front end: the access
// list decides "plugin:" names, the dispatcher the rest. ARGS_JSON defaults to {}
// and may be any JSON value. Prints the resolved JSON (compact, one line) on
// standard output and returns 0, or the rejection text on standard error and
// returns 1; events emitted meanwhile go to standard error as "event NAME PAYLOAD"
// lines. When the call asked the process to end ("plugin:process|exit"), returns
// that code after the answer. Returns 2 with a usage line for a wrong word count
// or ARGS_JSON that is not JSON.
int run_invoke(std::span<const std::string_view> args, const App& app);

// The sink that writes each event to standard error as "event NAME PAYLOAD",
// the payload as compact JSON.
commands::EventSink stderr_event_sink();

}  // namespace kiru::shell
