// The commands of the framework modules the program carries, by module key, each
// list in byte order: the source of the permission catalogue's pair entries and of
// the modules' own answers. Static data; safe from any thread.
#pragma once
#include <span>
#include <string_view>

namespace kiru::context {

// The core app module's framework-version command: the host's short name, "ui",
// and "_version".
inline constexpr std::string_view ui_version = "ui_version";

// The commands of a module key ("fs", "dialog", "core:window"); empty for a key
// the program does not carry ("core" has no commands of its own).
std::span<const std::string_view> module_commands(std::string_view module_key);

}  // namespace kiru::context
