// The file-system plugin: its command pairs (two of which allow more than their own
// command), the named command sets, the scope permissions of each base directory
// and the directory access sets that pair the two.
#include <utility>

#include "context/catalogue_rules.h"
#include "context/module_commands.h"

namespace kiru::context::catalogue {
namespace {

struct NamedPermission {
  std::string_view identifier;
  std::vector<std::string_view> allowed;
};

// The last name of the two app-specific sets is held as a command name, like the rest.
const NamedPermission NAMED[] = {
    {"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
    {"read-all",
     {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch",
      "unwatch"}},
    {"read-app-specific-dirs-recursive",
     {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "exists", "scope-app-recursive"}},
    {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
    {"read-files",
     {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}},
    {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
    {"scope", {}},
    {"write-all",
     {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
      "write_file", "write_text_file"}},
    {"write-files",
     {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
      "write_text_file"}},
};

// "allow-" entries that allow more than the command their name spells.
const NamedPermission WIDER_ALLOWS[] = {
    {"allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}},
    {"allow-write-file", {"write_file", "open", "write"}},
};

// Base directories and the path variables each one covers, in table order.
struct BaseDirectory {
  std::string_view name;
  std::vector<std::string_view> variables;
};
const BaseDirectory DIRECTORIES[] = {
    {"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
    {"appcache", {"$APPCACHE"}},   {"appconfig", {"$APPCONFIG"}}, {"appdata", {"$APPDATA"}},
    {"applocaldata", {"$APPLOCALDATA"}}, {"applog", {"$APPLOG"}}, {"audio", {"$AUDIO"}},
    {"cache", {"$CACHE"}},         {"config", {"$CONFIG"}},       {"data", {"$DATA"}},
    {"desktop", {"$DESKTOP"}},     {"document", {"$DOCUMENT"}},   {"download", {"$DOWNLOAD"}},
    {"exe", {"$EXE"}},             {"font", {"$FONT"}},           {"home", {"$HOME"}},
    {"localdata", {"$LOCALDATA"}}, {"log", {"$LOG"}},             {"picture", {"$PICTURE"}},
    {"public", {"$PUBLIC"}},       {"resource", {"$RESOURCE"}},   {"runtime", {"$RUNTIME"}},
    {"temp", {"$TEMP"}},           {"template", {"$TEMPLATE"}},   {"video", {"$VIDEO"}},
};

// The three scope kinds: identifier suffix and the pattern after each bare variable
// (none for the index kind, which holds the bare variables only).
struct ScopeKind {
  std::string_view suffix;
  std::string_view below;
};
constexpr ScopeKind SCOPE_KINDS[] = {{"", "/*"}, {"-index", ""}, {"-recursive", "/**"}};

// The directory access sets: kind suffix, command permission, scope suffix.
struct AccessKind {
  std::string_view suffix;
  std::string_view commands;
  std::string_view scope;
};
constexpr AccessKind ACCESS_KINDS[] = {
    {"-meta", "read-meta", "-index"},     {"-meta-recursive", "read-meta", "-recursive"},
    {"-read", "read-all", ""},            {"-read-recursive", "read-all", "-recursive"},
    {"-write", "write-all", ""},          {"-write-recursive", "write-all", "-recursive"},
};

constexpr std::string_view DEFAULT[] = {"create-app-specific-dirs",
                                         "read-app-specific-dirs-recursive", "deny-default"};
constexpr std::string_view DENY_DEFAULT[] = {"deny-webview-data-linux",
                                             "deny-webview-data-windows"};

std::vector<std::string> texts(const std::vector<std::string_view>& names) {
  return {names.begin(), names.end()};
}

json::Value path_value(std::string_view pattern) { return json::Value{{"path", pattern}}; }

PermissionEntry scope_entry(const BaseDirectory& dir, const ScopeKind& kind) {
  PermissionEntry e;
  e.identifier = fmt::format("scope-{}{}", dir.name, kind.suffix);
  std::vector<json::Value> values;
  for (std::string_view v : dir.variables) {
    values.push_back(path_value(v));
    if (!kind.below.empty()) values.push_back(path_value(fmt::format("{}{}", v, kind.below)));
  }
  e.scope_allow = std::move(values);
  return e;
}

}  // namespace

PermissionManifest fs_manifest() {
  PermissionManifest m;
  m.default_group = group("default", DEFAULT);
  auto put = [&m](PermissionEntry e) {
    std::string key = e.identifier;
    m.permissions.insert_or_assign(std::move(key), std::move(e));
  };

  add_command_pairs(m, module_commands("fs"));
  for (const NamedPermission& p : WIDER_ALLOWS) {
    put(command_entry(std::string(p.identifier), texts(p.allowed)));
  }
  for (std::string_view id : DENY_DEFAULT) put(command_entry(std::string(id), {}));
  for (const NamedPermission& p : NAMED) {
    put(command_entry(std::string(p.identifier), texts(p.allowed)));
  }
  for (const BaseDirectory& dir : DIRECTORIES) {
    for (const ScopeKind& kind : SCOPE_KINDS) put(scope_entry(dir, kind));
  }

  for (const BaseDirectory& dir : DIRECTORIES) {
    for (const AccessKind& kind : ACCESS_KINDS) {
      std::string id = fmt::format("allow-{}{}", dir.name, kind.suffix);
      m.groups.emplace_hint(
          m.groups.end(), id,
          group(id, std::vector<std::string>{std::string(kind.commands),
                                             fmt::format("scope-{}{}", dir.name, kind.scope)}));
    }
  }
  m.groups.emplace_hint(m.groups.end(), "deny-default", group("deny-default", DENY_DEFAULT));
  return m;
}

}  // namespace kiru::context::catalogue
