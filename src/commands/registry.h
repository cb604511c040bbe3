// Who answers each command of the table. A Registry maps every table entry to a
// handler; entries nobody registered answer "{name} is not built yet". Built once
// before dispatch starts and read-only afterwards, so a built Registry is safe to
// share between threads; `set` is not thread-safe.
//
// A subsystem registers its handlers with one line each, checked at compile time
// against the table (name, argument types and order, states taken):
//   r.set<"vault_get", &vault_get>();
// The handler's parameters are the command's named arguments in table order, then
// `cloud::CloudState&`, `relay::RelayState&`, `const AppHandle&` for what the
// entry takes. Argument types: text -> std::string, number -> double, integer ->
// int64_t, uint8 -> uint8_t, uint32 -> uint32_t, int32 -> int32_t, boolean -> bool,
// text list -> std::vector<std::string>, JSON -> json::Value; an optional argument
// is std::optional of that type (by value or const reference); a required text may
// also be taken as std::string_view, valid for the call. The handler returns
// Result<Reply> (or a Result of json::Value or json::Ordered, which a Reply is made
// from): the value resolves the call, the error text rejects it unchanged. A handler
// that cannot fail may return the json::Value or json::Ordered itself. The table
// names the domain function itself; a handler of its own is written only where the
// command's answer differs from the function's.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "commands/command_args.h"
#include "commands/command_table.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {

// What a handler resolves its call with: the value written as compact JSON, made
// from either kind of JSON value (a typed record keeps its declared member order).
class Reply {
 public:
  Reply(const json::Value& value) : text_(json::dump(value)) {}    // NOLINT: implicit on purpose
  Reply(const json::Ordered& value) : text_(json::dump(value)) {}  // NOLINT: implicit on purpose

  // A value its maker has already written as compact JSON, byte for byte the text
  // dump() gives for it: for large answers that a writer puts straight to text.
  static Reply from_json_text(std::string text) {
    Reply reply;
    reply.text_ = std::move(text);
    return reply;
  }

  std::string take_text() && { return std::move(text_); }

 private:
  Reply() = default;
  std::string text_;
};

// What a raw handler receives: the entry, the application, and the converted
// named arguments in table order (monostate for optional ones not given).
struct Invocation {
  const CommandSpec& spec;
  const AppHandle& app;
  std::array<ArgValue, MAX_ARGS>& args;
};

// A raw handler: the resolved value as JSON text, or the rejection text.
using Handler = Result<std::string> (*)(Invocation& invocation);

// The shared handler of every command whose subsystem is not built yet.
Result<std::string> not_built_yet(Invocation& invocation);

// A command name usable as a template argument: r.set<"name", &fn>().
template <size_t N>
struct CommandName {
  char chars[N] = {};
  constexpr CommandName(const char (&s)[N]) {  // NOLINT: implicit on purpose
    for (size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

namespace registry_detail {

template <ArgType T>
struct ArgCpp;
template <> struct ArgCpp<ArgType::Text> { using type = std::string; };
template <> struct ArgCpp<ArgType::Number> { using type = double; };
template <> struct ArgCpp<ArgType::Integer> { using type = int64_t; };
template <> struct ArgCpp<ArgType::Uint8> { using type = uint8_t; };
template <> struct ArgCpp<ArgType::Uint32> { using type = uint32_t; };
template <> struct ArgCpp<ArgType::Int32> { using type = int32_t; };
template <> struct ArgCpp<ArgType::Boolean> { using type = bool; };
template <> struct ArgCpp<ArgType::TextList> { using type = std::vector<std::string>; };
template <> struct ArgCpp<ArgType::Json> { using type = json::Value; };

template <class F>
struct FnTraits;
template <class R, class... P>
struct FnTraits<R (*)(P...)> {
  using result = R;
  using params = std::tuple<P...>;
  static constexpr size_t arity = sizeof...(P);
};
template <class R, class... P>
struct FnTraits<R (*)(P...) noexcept> : FnTraits<R (*)(P...)> {};

// The handler parameter type that position I of table entry X calls for, as a tag.
template <size_t X, size_t I>
constexpr auto expected_param() {
  constexpr const CommandSpec* S = &COMMANDS[X];
  constexpr size_t n = S->arg_count;
  if constexpr (I < n) {
    constexpr ArgSpec a = S->args[I];
    using Base = typename ArgCpp<a.type>::type;
    if constexpr (a.required) {
      return std::type_identity<Base>{};
    } else {
      return std::type_identity<std::optional<Base>>{};
    }
  } else {
    constexpr size_t extra = I - n;
    constexpr bool cloud = S->takes_cloud();
    constexpr bool relay = S->takes_relay();
    constexpr size_t cloud_at = 0;
    constexpr size_t relay_at = cloud ? 1 : 0;
    constexpr size_t app_at = (cloud ? 1 : 0) + (relay ? 1 : 0);
    if constexpr (cloud && extra == cloud_at) {
      return std::type_identity<cloud::CloudState&>{};
    } else if constexpr (relay && extra == relay_at) {
      return std::type_identity<relay::RelayState&>{};
    } else if constexpr (S->takes_app() && extra == app_at) {
      return std::type_identity<const AppHandle&>{};
    } else {
      return std::type_identity<void>{};
    }
  }
}

template <size_t X>
constexpr size_t param_count() {
  constexpr const CommandSpec* S = &COMMANDS[X];
  return S->arg_count + (S->takes_cloud() ? 1 : 0) + (S->takes_relay() ? 1 : 0) +
         (S->takes_app() ? 1 : 0);
}

// Whether the handler's parameter P can receive what position I provides.
template <size_t X, size_t I, class P>
constexpr bool param_fits() {
  using E = typename decltype(expected_param<X, I>())::type;
  if constexpr (std::is_reference_v<E>) {
    return std::is_same_v<P, E>;  // states and the handle: exactly that reference
  } else if constexpr (std::is_same_v<E, std::string> && std::is_same_v<P, std::string_view>) {
    return true;  // a view of the converted text, which outlives the call
  } else {
    return std::is_same_v<std::remove_cvref_t<P>, E> &&
           (!std::is_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>);
  }
}

template <size_t X, class Params, size_t... I>
constexpr bool params_fit(std::index_sequence<I...>) {
  return (param_fits<X, I, std::tuple_element_t<I, Params>>() && ...);
}

template <class R>
constexpr bool result_fits() {
  return std::is_same_v<R, Result<Reply>> || std::is_same_v<R, Result<json::Value>> ||
         std::is_same_v<R, Result<json::Ordered>> || std::is_same_v<R, json::Value> ||
         std::is_same_v<R, json::Ordered>;
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <size_t X, size_t I>
decltype(auto) provide(Invocation& inv) {
  using E = typename decltype(expected_param<X, I>())::type;
  if constexpr (std::is_same_v<E, cloud::CloudState&>) {
    return inv.app.cloud_state();
  } else if constexpr (std::is_same_v<E, relay::RelayState&>) {
    return inv.app.relay_state();
  } else if constexpr (std::is_same_v<E, const AppHandle&>) {
    return inv.app;
  } else if constexpr (IsOptional<E>::value) {
    using V = typename E::value_type;
    ArgValue& slot = inv.args[I];
    if (std::holds_alternative<std::monostate>(slot)) return E();
    return E(std::move(std::get<V>(slot)));  // parentheses: braces would wrap JSON in an array
  } else {
    return E(std::move(std::get<E>(inv.args[I])));
  }
}

template <size_t X, auto Fn, size_t... I>
Result<std::string> call_typed(Invocation& inv, std::index_sequence<I...>) {
  using R = typename FnTraits<decltype(Fn)>::result;
  if constexpr (std::is_same_v<R, json::Value> || std::is_same_v<R, json::Ordered>) {
    return Reply(Fn(provide<X, I>(inv)...)).take_text();
  } else {
    Result<Reply> result = Fn(provide<X, I>(inv)...);
    if (!result) return fail(std::move(result.error()));
    return std::move(*result).take_text();
  }
}

template <size_t X, auto Fn>
Result<std::string> adapter(Invocation& inv) {
  return call_typed<X, Fn>(inv, std::make_index_sequence<FnTraits<decltype(Fn)>::arity>{});
}

}  // namespace registry_detail

class Registry {
 public:
  // Every command answered by not_built_yet.
  Registry();
  // Every command not registered answered by `fallback` (a dispatcher test's
  // stand-in for the subsystems); such commands count as placeholders.
  explicit Registry(Handler fallback);

  // Registers `Fn` as the handler of the command `Name` (see the file comment).
  // Registering one command twice ends the process: it is a programming error.
  template <CommandName Name, auto Fn>
  void set() {
    constexpr int found = find_command_index(Name.view());
    static_assert(found >= 0, "set<>: no command of that name in the table");
    constexpr size_t index = found < 0 ? 0 : static_cast<size_t>(found);
    using Traits = registry_detail::FnTraits<decltype(Fn)>;
    static_assert(registry_detail::result_fits<typename Traits::result>(),
                  "set<>: a handler returns Result<Reply> (or of json::Value or json::Ordered), "
                  "or a json::Value or json::Ordered");
    static_assert(Traits::arity == registry_detail::param_count<index>(),
                  "set<>: the handler's parameter count does not match the table entry");
    static_assert(registry_detail::params_fit<index, typename Traits::params>(
                      std::make_index_sequence<Traits::arity>{}),
                  "set<>: a handler parameter does not match the table entry");
    set_at(index, &registry_detail::adapter<index, Fn>);
  }

  Handler handler(size_t index) const { return handlers_[index]; }
  // True when the command at `index` still answers "not built yet" (or the fallback).
  bool is_placeholder(size_t index) const { return handlers_[index] == fallback_; }

 private:
  void set_at(size_t index, Handler handler);

  Handler fallback_;
  std::array<Handler, COMMAND_COUNT> handlers_;
};

}  // namespace kiru::commands
