// The agent and integration commands whose features this build does not carry: each
// answers a fixed JSON value, or fails with a fixed text naming the missing module.
// Their arguments are taken (and checked) by the dispatcher like any command's, then
// discarded. Nothing is stored, logged or opened. Plain constant data; thread-safe.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "commands/registry.h"
#include "common/result.h"

namespace kiru::schedules {

struct PlaceholderCommand {
  std::string_view name;
  bool fails;             // true: `text` is the failure text
  std::string_view text;  // else the compact JSON answer
};

// The fixed answer of the placeholder `name`; "NAME is not built yet" for a name
// that is none.
Result<commands::Reply> answer_placeholder(std::string_view name);

namespace placeholder_detail {

template <size_t X, class Seq>
struct FixedAnswer;
// A handler of table entry X with the entry's own parameters: the dispatcher has
// read and checked the arguments; the answer does not depend on them.
template <size_t X, size_t... I>
struct FixedAnswer<X, std::index_sequence<I...>> {
  static Result<commands::Reply> handler(
      typename decltype(commands::registry_detail::expected_param<X, I>())::type...) {
    return answer_placeholder(commands::COMMANDS[X].name);
  }
};

template <commands::CommandName Name>
constexpr size_t index_of() {
  constexpr int found = commands::find_command_index(Name.view());
  static_assert(found >= 0, "placeholder<>: no command of that name in the table");
  return static_cast<size_t>(found);
}

}  // namespace placeholder_detail

// The handler of one placeholder command, registered like any other:
//   r.set<"list_memories", placeholder<"list_memories">>();
template <commands::CommandName Name>
inline constexpr auto placeholder = &placeholder_detail::FixedAnswer<
    placeholder_detail::index_of<Name>(),
    std::make_index_sequence<commands::registry_detail::param_count<
        placeholder_detail::index_of<Name>()>()>>::handler;

}  // namespace kiru::schedules
