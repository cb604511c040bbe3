// Running one command's handler on the calling thread: its arguments taken from the
// payload in table order, then the handler. Stateless; safe from any thread.
#pragma once
#include "commands/app_handle.h"
#include "commands/call.h"
#include "commands/command_spec.h"
#include "commands/registry.h"

namespace kiru::commands {

// The first argument that cannot be taken rejects the call and the handler does not
// run; otherwise the handler's value or error text. A handler that throws is
// logged and rejected with the exception's text.
Answer run_command(const AppHandle& app, const CommandSpec& spec, Handler handler, Payload& payload);

}  // namespace kiru::commands
