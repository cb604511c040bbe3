// Near names of the command table, for telling a person who mistyped a command
// what they may have meant. Stateless; safe from any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kiru::commands {

// The table's names closest to `name`: those at the smallest edit distance when it
// is at most a third of the name's length (at least 2); failing that, when `name`
// has four characters or more, the names that contain it. At most three, shortest
// first, then by name. Empty when nothing is near or `name` is itself a command.
std::vector<std::string_view> closest_command_names(std::string_view name);

// "Did you mean a?", "Did you mean a or b?", "Did you mean a, b or c?"; empty for
// no names.
std::string did_you_mean(const std::vector<std::string_view>& names);

}  // namespace kiru::commands
