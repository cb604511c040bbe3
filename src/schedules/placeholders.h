// The agent and integration commands whose features this build does not carry: each
// answers a fixed JSON value, or fails with a fixed text naming the missing module.
// Their arguments are taken (and checked) by the dispatcher like any command's, then
// discarded. Nothing is stored, logged or opened. Plain constant data; thread-safe.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiru::commands {
struct Invocation;
}

namespace kiru::schedules {

struct PlaceholderCommand {
  std::string_view name;
  bool fails;             // true: `text` is the failure text
  std::string_view text;  // else the compact JSON answer
};

// The 36 placeholder commands.
std::span<const PlaceholderCommand> placeholder_commands();

// The raw handler shared by all of them: the entry's answer for the invoked name.
Result<std::string> answer_placeholder(commands::Invocation& invocation);

}  // namespace kiru::schedules
