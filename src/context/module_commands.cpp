/*
 * Holds the command names of 16 modules as compile-time arrays and looks a list up by module key.
 * A table pairs each key with a view of its array, and the lookup scans that table and hands the
 * view out without copying. The manifests turn these names into allow and deny permissions, so
 * adding, removing or renaming a command here changes the permission identifiers too. Nothing is
 * written after start-up, so callers share the arrays without locking.
 */
#include "context/module_commands.h"

#include <utility>

namespace kiru::context {
namespace {

using Names = std::span<const std::string_view>;

// ui_version is the header's constant, which the app manifest also uses for its default group, so
// command and permission stay the same text. Its place between "set_dock_visibility" and "version"
// depends on that text; a new value may have to move to keep byte order.
constexpr std::string_view APP[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
    "set_app_theme", "set_dock_visibility", ui_version, "version"};
constexpr std::string_view EVENT[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view IMAGE[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view MENU[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text"};
constexpr std::string_view PATH[] = {"basename",  "dirname", "extname", "is_absolute",
                                      "join",      "normalize", "resolve", "resolve_directory"};
constexpr std::string_view RESOURCES[] = {"close"};
constexpr std::string_view TRAY[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::string_view WEBVIEW[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
    "webview_show", "webview_size"};
// In byte order "_" comes before the lower-case letters, so "set_max_size" stands ahead of
// "set_maximizable". Names need to be unique only within one list: "set_icon" is also a menu and a
// tray command, and the module key tells them apart.
constexpr std::string_view WINDOW[] = {
    "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
    "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
    "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
    "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
    "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable",
    "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar",
    "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
    "start_dragging", "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
    "unminimize"};
constexpr std::string_view DEEP_LINK[] = {"get_current", "is_registered", "register", "unregister"};
constexpr std::string_view DIALOG[] = {"ask", "confirm", "message", "open", "save"};
// The file-system manifest spells many of these names again in its named sets and wider allow
// entries, so a rename has to be made there as well.
constexpr std::string_view FS[] = {
    "copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
    "read_dir", "read_file", "read_text_file", "read_text_file_lines",
    "read_text_file_lines_next", "remove", "rename", "seek", "size", "stat", "truncate",
    "unwatch", "watch", "write", "write_file", "write_text_file"};
constexpr std::string_view OS[] = {"arch",   "exe_extension", "family",   "hostname",
                                    "locale", "os_type",       "platform", "version"};
constexpr std::string_view PROCESS[] = {"exit", "restart"};
constexpr std::string_view SHELL[] = {"execute", "kill", "open", "spawn", "stdin_write"};
constexpr std::string_view UPDATER[] = {"check", "download", "download_and_install", "install"};

// The views point at the static arrays above and carry their lengths, so a command added to an
// array needs no change here. A new module does need a row, or its key is treated as unknown.
constexpr std::pair<std::string_view, Names> MODULES[] = {
    {"core:app", APP},         {"core:event", EVENT},     {"core:image", IMAGE},
    {"core:menu", MENU},       {"core:path", PATH},       {"core:resources", RESOURCES},
    {"core:tray", TRAY},       {"core:webview", WEBVIEW}, {"core:window", WINDOW},
    {"deep-link", DEEP_LINK},   {"dialog", DIALOG},        {"fs", FS},
    {"os", OS},                {"process", PROCESS},      {"shell", SHELL},
    {"updater", UPDATER},
};

}  // namespace

// Compares keys exactly, case included, and stops at the first match. The returned view stays
// valid for the whole run because it refers to static data.
std::span<const std::string_view> module_commands(std::string_view module_key) {
  for (const auto& [key, names] : MODULES) {
    if (key == module_key) return names;
  }
  // An unknown key is no error: a mistyped one gives an empty list, and so a manifest without
  // command pairs.
  return {};
}

}  // namespace kiru::context
