// Taking the named arguments of a command from its payload. No coercion: a value
// must have the JSON type the argument type asks for, and integers must be in
// range. Failure texts are what the page receives:
//   "command {} missing required key {}"
//   "invalid args `{}` for command `{}`: {}"   (key, command, the reader's reason)
//   "command {} expected a value for key {} but the IPC call used a bytes payload"
// The reason reads like "invalid type: floating point `30.5`, expected i64" or
// "invalid value: integer `-1`, expected u32". Stateless; safe from any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/call.h"
#include "commands/command_spec.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {

// A converted argument; monostate when an optional argument was not given.
using ArgValue = std::variant<std::monostate, std::string, double, int64_t, uint8_t, uint32_t,
                              int32_t, bool, std::vector<std::string>, json::Value>;

// Converts `value` to `type`; the error is the reader's reason only.
Result<ArgValue> convert_argument(ArgType type, json::Value&& value);

// Takes argument `arg` of `command` from `payload`: missing or null optional
// arguments give monostate; a JSON argument's value is moved out of the payload.
Result<ArgValue> take_argument(std::string_view command, const ArgSpec& arg, Payload& payload);

// How a JSON value is named in a reason: "integer `42`", "string \"3\"", "null",
// "map", "sequence", "boolean `true`", "floating point `30.5`".
std::string describe_unexpected(const json::Value& value);
// A double written as the JSON reader writes it: "30.5", "3.0", "1e20", "1.5e-7".
std::string float_text(double v);

}  // namespace kiru::commands
