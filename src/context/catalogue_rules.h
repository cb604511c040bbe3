// How the catalogue's manifests are made; shared by the catalogue's own files.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/permissions.h"

namespace kiru::context::catalogue {

using platform::webview::PermissionEntry;
using platform::webview::PermissionGroup;
using platform::webview::PermissionManifest;
using Names = std::span<const std::string_view>;

// The command's name in a permission identifier: every "_" becomes "-".
std::string hyphenate(std::string_view command);

// An entry that allows and denies the given commands and carries nothing else.
PermissionEntry command_entry(std::string identifier, std::vector<std::string> allowed,
                              std::vector<std::string> denied = {});

// The pair rule: for each command c, "allow-" h(c) allowing c alone and "deny-"
// h(c) denying c alone.
void add_command_pairs(PermissionManifest& manifest, Names commands);

// A group with the empty description.
PermissionGroup group(std::string identifier, Names members);
PermissionGroup group(std::string identifier, std::vector<std::string> members);

// A manifest of the pair rule only: the module's commands and its default group.
PermissionManifest pair_manifest(std::string_view module_key, Names default_members);

// The manifests made by hand, one function per module group.
PermissionManifest core_aggregate_manifest();
PermissionManifest core_app_manifest();
PermissionManifest core_event_manifest();
PermissionManifest core_image_manifest();
PermissionManifest core_menu_manifest();
PermissionManifest core_path_manifest();
PermissionManifest core_resources_manifest();
PermissionManifest core_tray_manifest();
PermissionManifest core_webview_manifest();
PermissionManifest core_window_manifest();
PermissionManifest deep_link_manifest();
PermissionManifest dialog_manifest();
PermissionManifest fs_manifest();
PermissionManifest os_manifest();
PermissionManifest process_manifest();
PermissionManifest shell_manifest();
PermissionManifest updater_manifest();

}  // namespace kiru::context::catalogue
