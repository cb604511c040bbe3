/*
 * Turns a payload into positional arguments, runs the handler on them, and folds a returned error
 * or a thrown exception into the same rejected Answer.
 */
#include "commands/run_command.h"

#include <array>
#include <exception>
#include <utility>

#include "commands/command_args.h"
#include "common/log.h"

#define LOG_TARGET "kiru::commands::run_command"

namespace kiru::commands {

Answer run_command(const AppHandle& app, const CommandSpec& spec, Handler handler, Payload& payload) {
  std::array<ArgValue, MAX_ARGS> args;
  size_t i = 0;
  for (const ArgSpec& arg : spec.arguments()) {
    auto taken = take_argument(spec.name, arg, payload);
    if (!taken) return Answer::rejected(std::move(taken.error()));
    // Slot i must match the argument's table position, because the typed adapters read their
    // parameters by that index.
    args[i++] = std::move(*taken);
  }
  // Holds only references, so args must outlive the handler call; typed adapters move values out,
  // leaving the array good for one call.
  Invocation invocation{spec, app, args};
  try {
    auto result = handler(invocation);
    if (!result) return Answer::rejected(std::move(result.error()));
    return Answer::resolved(std::move(*result));
  } catch (const std::exception& e) {
    log::error(LOG_TARGET, "command {} failed: {}", spec.name, e.what());
    return Answer::rejected(e.what());
  } catch (...) {
    log::error(LOG_TARGET, "command {} failed with an unknown exception", spec.name);
    return Answer::rejected(fmt::format("command {} failed", spec.name));
  }
}

}  // namespace kiru::commands

#undef LOG_TARGET
