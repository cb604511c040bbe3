// The command dispatcher: the one entry through which every host hands the page's
// calls to the core. It looks the name up in the table, takes the named arguments
// from the payload and runs the handler, as a task on the runtime or, for the
// three synchronous commands, within the call. Stateless; safe from any thread.
#pragma once
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/call.h"
#include "commands/registry.h"

namespace kiru::shell {

// Takes `call` when its name is in the table and returns true: the call is then
// answered by its command (task commands later, on a worker; synchronous ones
// before returning). Returns false and leaves `call` untouched when the name is
// not in the table; the host then rejects it with command_not_found(name).
// Never blocks and never throws.
bool dispatch_command(const commands::AppHandle& app, commands::Call&& call);
bool dispatch_command(const commands::AppHandle& app, commands::Call&& call, const commands::Registry& registry);

// "Command {} not found", the host's answer when the dispatcher declines.
std::string command_not_found(std::string_view name);

// For hosts: dispatches `call`, or rejects it with command_not_found.
void dispatch_or_reject(const commands::AppHandle& app, commands::Call&& call);
void dispatch_or_reject(const commands::AppHandle& app, commands::Call&& call, const commands::Registry& registry);

}  // namespace kiru::shell
