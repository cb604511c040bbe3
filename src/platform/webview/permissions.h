// The permission catalogue the command authority carries: for every framework
// module, the permissions it knows (which commands each allows or denies, which
// scope values it grants) and its named groups. Plain records, built once and only
// read afterwards; safe to share between threads once built.
//
// Every map compares its keys byte by byte, a prefix before the longer key.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace kiru::platform::webview {

// One permission of a module.
struct PermissionEntry {
  std::string identifier;                     // equals its key in `permissions`
  std::vector<std::string> allowed_commands;  // command names, "read_file"
  std::vector<std::string> denied_commands;
  std::optional<std::vector<json::Value>> scope_allow;
  std::optional<std::vector<json::Value>> scope_deny;
  std::optional<std::vector<uint8_t>> platforms;  // platform codes
  std::optional<std::string> description;
  std::optional<uint64_t> version;  // never zero when present
  bool operator==(const PermissionEntry&) const = default;
};

// A named set of permissions. A member is an identifier of the same module, or
// "MODULE:default" for another module's default group.
struct PermissionGroup {
  std::string identifier;
  std::string description;           // present, possibly empty
  std::vector<std::string> members;  // in the module's own order
  bool operator==(const PermissionGroup&) const = default;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;  // identifier "default"
  std::map<std::string, PermissionEntry, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> groups;  // never "default"
  std::optional<json::Value> scope_schema;
  bool operator==(const PermissionManifest&) const = default;
};

// Module key ("core:window", "fs") to its manifest.
using PermissionCatalogue = std::map<std::string, PermissionManifest, std::less<>>;

}  // namespace kiru::platform::webview
