/*
 * Finds a call's command by name and answers it in place or as a runtime task. One index selects
 * both the table entry and the registry's handler, so the two must share their numbering. An
 * unknown name leaves the call with the caller, whose responder can still reject it.
 */
#include "shell/dispatcher.h"

#include <exception>
#include <memory>

#include "commands/run_command.h"
#include "common/log.h"
#include "platform/heap_release.h"
#include "platform/runtime.h"
#include "shell/command_registrations.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::shell::dispatcher"

namespace kiru::shell {

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

bool dispatch_command(const commands::AppHandle& app, commands::Call&& call) {
  return dispatch_command(app, std::move(call), default_registry());
}

bool dispatch_command(const commands::AppHandle& app, commands::Call&& call, const commands::Registry& registry) {
  int index = commands::find_command_index(call.name);
  if (index < 0) return false;
  const commands::CommandSpec& spec = commands::COMMANDS[static_cast<size_t>(index)];
  commands::Handler handler = registry.handler(static_cast<size_t>(index));

  // Runs on the caller's thread, so the answer is given before this returns.
  if (spec.mode == commands::Mode::Sync) {
    call.responder.answer(commands::run_command(app, spec, handler, call.payload));
    return true;
  }
  // The runtime takes copyable tasks; the call itself is moved once, into here.
  auto owned = std::make_shared<commands::Call>(std::move(call));
  // The task shares `owned` with this frame, so the responder is still at hand if spawn() throws.
  try {
    // `spec` may be captured by reference because it refers to an entry of the COMMANDS table, not
    // to a local.
    platform::Runtime::instance().spawn([app, &spec, handler, owned] {
      {
        // The inner block ends `running` after the answer and before release_free_heap().
        const platform::HeapCall running;
        owned->responder.answer(commands::run_command(app, spec, handler, owned->payload));
      }
      platform::release_free_heap();
    });
  } catch (const std::exception& e) {
    owned->responder.reject(fmt::format("could not start command {}: {}", spec.name, e.what()));
  }
  return true;
}

void dispatch_or_reject(const commands::AppHandle& app, commands::Call&& call) {
  dispatch_or_reject(app, std::move(call), default_registry());
}

void dispatch_or_reject(const commands::AppHandle& app, commands::Call&& call, const commands::Registry& registry) {
  // dispatch_command moves from `call` only when it takes it.
  if (!dispatch_command(app, std::move(call), registry)) {
    call.responder.reject(command_not_found(call.name));
  }
}

}  // namespace kiru::shell

#undef LOG_TARGET
