/*
 * Builds the permission catalogue, a map from plugin key to manifest. The helpers in the catalogue
 * namespace make the pieces of a manifest: a default group, and an allow and a deny permission for
 * each command. build_permission_catalogue then collects the finished manifests under their keys.
 */
#include "context/catalogue.h"

#include <algorithm>

#include "context/catalogue_rules.h"
#include "context/module_commands.h"

namespace kiru::context {
namespace catalogue {

// Permission identifiers use hyphens where commands use underscores: "read_dir" gives "read-dir".
std::string hyphenate(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

PermissionEntry command_entry(std::string identifier, std::vector<std::string> allowed,
                              std::vector<std::string> denied) {
  PermissionEntry e;
  e.identifier = std::move(identifier);
  e.allowed_commands = std::move(allowed);
  e.denied_commands = std::move(denied);
  return e;
}

// For "read_dir" this adds "allow-read-dir", which allows the command, and "deny-read-dir", which
// denies it. The entries keep the command's own spelling. An identifier already in the manifest is
// replaced, so permissions that need different content must be added after this call.
void add_command_pairs(PermissionManifest& manifest, Names commands) {
  for (std::string_view c : commands) {
    std::string id = "allow-" + hyphenate(c);
    // The identifier is both map key and field of the entry, so it is copied into command_entry,
    // not moved.
    manifest.permissions.insert_or_assign(id, command_entry(id, {std::string(c)}));
  }
  for (std::string_view c : commands) {
    std::string id = "deny-" + hyphenate(c);
    manifest.permissions.insert_or_assign(id, command_entry(id, {}, {std::string(c)}));
  }
}

PermissionGroup group(std::string identifier, std::vector<std::string> members) {
  return PermissionGroup{std::move(identifier), "", std::move(members)};
}

PermissionGroup group(std::string identifier, Names members) {
  return group(std::move(identifier), std::vector<std::string>(members.begin(), members.end()));
}

// The default members are permission identifiers, not commands, and are not checked against the
// pairs added below.
PermissionManifest pair_manifest(std::string_view module_key, Names default_members) {
  PermissionManifest m;
  m.default_group = group("default", default_members);
  add_command_pairs(m, module_commands(module_key));
  return m;
}

}  // namespace catalogue

platform::webview::PermissionCatalogue build_permission_catalogue() {
  using namespace catalogue;
  platform::webview::PermissionCatalogue c;
  // Hints at the end, so the calls below are kept in ascending key order; a new plugin belongs at
  // its sorted place, as "core" comes before "core:app".
  auto add = [&c](std::string_view key, PermissionManifest m) {
    c.emplace_hint(c.end(), std::string(key), std::move(m));
  };
  add("core", core_aggregate_manifest());
  add("core:app", core_app_manifest());
  add("core:event", core_event_manifest());
  add("core:image", core_image_manifest());
  add("core:menu", core_menu_manifest());
  add("core:path", core_path_manifest());
  add("core:resources", core_resources_manifest());
  add("core:tray", core_tray_manifest());
  add("core:webview", core_webview_manifest());
  add("core:window", core_window_manifest());
  add("deep-link", deep_link_manifest());
  add("dialog", dialog_manifest());
  add("fs", fs_manifest());
  add("os", os_manifest());
  add("process", process_manifest());
  add("shell", shell_manifest());
  add("updater", updater_manifest());
  return c;
}

}  // namespace kiru::context
