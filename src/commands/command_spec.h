// How one command of the table is described: its exact name, the named arguments
// it takes from the payload in declaration order, what else its handler receives,
// and whether it runs as a task or within the dispatcher's call. Plain constexpr
// data; safe from any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace kiru::commands {

// The types a named argument converts to (see command_args.h for the rules).
enum class ArgType : uint8_t {
  Text,      // JSON string -> std::string
  Number,    // any JSON number -> double
  Integer,   // JSON integer in the signed 64-bit range -> int64_t
  Uint8,     // JSON integer 0..255 -> uint8_t
  Uint32,    // JSON integer 0..4294967295 -> uint32_t
  Int32,     // JSON integer in the signed 32-bit range -> int32_t
  Boolean,   // true or false -> bool
  TextList,  // JSON array of strings -> std::vector<std::string>
  Json,      // any JSON value, as sent -> json::Value
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool required;
};

// What a handler receives besides the payload, as bits; the handler's parameters
// after the named arguments come in this order: CloudState, RelayState, AppHandle.
enum Takes : uint8_t {
  TAKES_NOTHING = 0,
  TAKES_CLOUD = 1,  // kiru::cloud::CloudState&
  TAKES_RELAY = 2,  // kiru::relay::RelayState&
  TAKES_APP = 4,    // const kiru::commands::AppHandle&
};

enum class Mode : uint8_t {
  Task,  // runs as its own task on the runtime
  Sync,  // answered within dispatch_command
};

inline constexpr size_t MAX_ARGS = 6;

struct CommandSpec {
  std::string_view name;
  uint8_t subsystem;  // the subsystem that owns the handler (1..15)
  uint8_t arg_count;
  std::array<ArgSpec, MAX_ARGS> args;
  uint8_t takes;  // Takes bits
  Mode mode;
  // Whether the handler may compute over every stored transaction: a `kiru
  // invoke` of it starts on the heap made for large runs (platform/huge_page_heap.h).
  bool works_over_store = false;

  constexpr std::span<const ArgSpec> arguments() const { return {args.data(), arg_count}; }
  constexpr bool takes_cloud() const { return (takes & TAKES_CLOUD) != 0; }
  constexpr bool takes_relay() const { return (takes & TAKES_RELAY) != 0; }
  constexpr bool takes_app() const { return (takes & TAKES_APP) != 0; }
  // True when the handler takes no argument and nothing else.
  constexpr bool takes_none() const { return arg_count == 0 && takes == TAKES_NOTHING; }
};

// Builders that keep the table readable.
namespace spec {

constexpr ArgSpec text(std::string_view k) { return {k, ArgType::Text, true}; }
constexpr ArgSpec opt_text(std::string_view k) { return {k, ArgType::Text, false}; }
constexpr ArgSpec number(std::string_view k) { return {k, ArgType::Number, true}; }
constexpr ArgSpec integer(std::string_view k) { return {k, ArgType::Integer, true}; }
constexpr ArgSpec opt_integer(std::string_view k) { return {k, ArgType::Integer, false}; }
constexpr ArgSpec uint8(std::string_view k) { return {k, ArgType::Uint8, true}; }
constexpr ArgSpec opt_uint32(std::string_view k) { return {k, ArgType::Uint32, false}; }
constexpr ArgSpec opt_int32(std::string_view k) { return {k, ArgType::Int32, false}; }
constexpr ArgSpec boolean(std::string_view k) { return {k, ArgType::Boolean, true}; }
constexpr ArgSpec opt_boolean(std::string_view k) { return {k, ArgType::Boolean, false}; }
constexpr ArgSpec opt_text_list(std::string_view k) { return {k, ArgType::TextList, false}; }
constexpr ArgSpec json(std::string_view k) { return {k, ArgType::Json, true}; }
constexpr ArgSpec opt_json(std::string_view k) { return {k, ArgType::Json, false}; }

constexpr CommandSpec command(std::string_view name, uint8_t subsystem,
                              std::initializer_list<ArgSpec> args, uint8_t takes = TAKES_NOTHING,
                              Mode mode = Mode::Task) {
  if (args.size() > MAX_ARGS) throw "a command takes at most MAX_ARGS arguments";
  CommandSpec c{name, subsystem, 0, {}, takes, mode};
  for (const ArgSpec& a : args) c.args[c.arg_count++] = a;
  return c;
}

// `c`, marked as working over the store.
constexpr CommandSpec over_store(CommandSpec c) {
  c.works_over_store = true;
  return c;
}

}  // namespace spec
}  // namespace kiru::commands
