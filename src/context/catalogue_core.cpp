// The core aggregate and the seven smaller core modules: pair-rule entries and
// default groups in the modules' own member order.
#include "context/catalogue_rules.h"
#include "context/module_commands.h"

namespace kiru::context::catalogue {
namespace {

// Members here are full names of other manifests' groups, module key plus ":default", whereas the
// lists below name permissions inside their own manifest. A core module missing from this list
// would keep its own default group but not be reached through "core".
constexpr std::string_view CORE_DEFAULT[] = {
    "core:path:default",    "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",       "core:image:default",
    "core:resources:default", "core:menu:default",    "core:tray:default"};

// All four event commands are covered, and the image, menu, path, resources and tray lists below
// are just as complete. The names are hyphenated by hand and must match what the pair rule makes:
// "emit_to" gives "allow-emit-to".
constexpr std::string_view EVENT_DEFAULT[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                              "allow-emit-to"};
constexpr std::string_view IMAGE_DEFAULT[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                              "allow-rgba", "allow-size"};
constexpr std::string_view MENU_DEFAULT[] = {
    "allow-new",           "allow-append",
    "allow-prepend",       "allow-insert",
    "allow-remove",        "allow-remove-at",
    "allow-items",         "allow-get",
    "allow-popup",         "allow-create-default",
    "allow-set-as-app-menu", "allow-set-as-window-menu",
    "allow-text",          "allow-set-text",
    "allow-is-enabled",    "allow-set-enabled",
    "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp", "allow-is-checked",
    "allow-set-checked",   "allow-set-icon"};
constexpr std::string_view PATH_DEFAULT[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};
constexpr std::string_view RESOURCES_DEFAULT[] = {"allow-close"};
constexpr std::string_view TRAY_DEFAULT[] = {
    "allow-new",        "allow-get-by-id",        "allow-remove-by-id",
    "allow-set-icon",   "allow-set-menu",         "allow-set-tooltip",
    "allow-set-title",  "allow-set-visible",      "allow-set-temp-dir-path",
    "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"};

}  // namespace

// Only the group is filled in: "core" has no commands, so there are no pairs to add.
PermissionManifest core_aggregate_manifest() {
  PermissionManifest m;
  m.default_group = group("default", CORE_DEFAULT);
  return m;
}

// Seven of the module's 14 commands are in the default group. Showing or hiding the app, its
// theme, dock visibility, default icon and data stores need a grant of their own.
PermissionManifest core_app_manifest() {
  PermissionManifest m;
  // Owned strings are needed because one member is computed: hyphenate turns "ui_version" into
  // "ui-version", giving "allow-ui-version".
  m.default_group = group("default", std::vector<std::string>{
                                         "allow-version", "allow-name",
                                         "allow-" + hyphenate(ui_version), "allow-identifier",
                                         "allow-bundle-type", "allow-register-listener",
                                         "allow-remove-listener"});
  // Makes 28 entries, an allow and a deny for each of the 14 commands, whether or not the default
  // group uses them.
  add_command_pairs(m, module_commands("core:app"));
  return m;
}

PermissionManifest core_event_manifest() { return pair_manifest("core:event", EVENT_DEFAULT); }
PermissionManifest core_image_manifest() { return pair_manifest("core:image", IMAGE_DEFAULT); }
PermissionManifest core_menu_manifest() { return pair_manifest("core:menu", MENU_DEFAULT); }
PermissionManifest core_path_manifest() { return pair_manifest("core:path", PATH_DEFAULT); }
PermissionManifest core_resources_manifest() {
  return pair_manifest("core:resources", RESOURCES_DEFAULT);
}
PermissionManifest core_tray_manifest() { return pair_manifest("core:tray", TRAY_DEFAULT); }

}  // namespace kiru::context::catalogue
