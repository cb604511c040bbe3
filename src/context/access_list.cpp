/*
 * Expands a static table of module and command pairs into the access list that decides which
 * plugin commands a window may call. build_access_list walks the table once, compiles the window
 * pattern for each grant and stores the grants under the combined key text. access_keys exposes
 * the same table, so what it shows and what the list is built from cannot drift apart.
 */
#include "context/access_list.h"
#include "context/access_list_testing.h"

#include <fmt/format.h>

#include "context/module_commands.h"

namespace kiru::context {
namespace {

namespace webview = platform::webview;

// Rows must stay in byte order of the full key text, which both access_keys and the insertion hint
// in build_access_list rely on. That is not quite the order of module names: "|" sorts after the
// lower-case letters, so a module "menubar" would have to come before "menu". Within a module "_"
// sorts before letters, which puts "set_as_window_menu" ahead of "set_as_windows_menu_for_nsapp".
// A row without a number gets one grant.
constexpr AccessKey KEYS[] = {
    {"app", "bundle_type"}, {"app", "identifier"}, {"app", "name"}, {"app", "register_listener"},
    {"app", "remove_listener"}, {"app", ui_version}, {"app", "version", 2},
    {"deep-link", "get_current"},
    {"dialog", "ask"}, {"dialog", "confirm"}, {"dialog", "message"}, {"dialog", "open"},
    {"dialog", "save"},
    {"event", "emit"}, {"event", "emit_to"}, {"event", "listen"}, {"event", "unlisten"},
    {"fs", "exists"}, {"fs", "mkdir"}, {"fs", "read_dir"}, {"fs", "read_file"},
    {"fs", "read_text_file"}, {"fs", "read_text_file_lines"}, {"fs", "read_text_file_lines_next"},
    {"fs", "scope-app-index"}, {"fs", "scope-app-recursive"},
    {"image", "from_bytes"}, {"image", "from_path"}, {"image", "new"}, {"image", "rgba"},
    {"image", "size"},
    {"menu", "append"}, {"menu", "create_default"}, {"menu", "get"}, {"menu", "insert"},
    {"menu", "is_checked"}, {"menu", "is_enabled"}, {"menu", "items"}, {"menu", "new"},
    {"menu", "popup"}, {"menu", "prepend"}, {"menu", "remove"}, {"menu", "remove_at"},
    {"menu", "set_accelerator"}, {"menu", "set_as_app_menu"}, {"menu", "set_as_help_menu_for_nsapp"},
    {"menu", "set_as_window_menu"}, {"menu", "set_as_windows_menu_for_nsapp"},
    {"menu", "set_checked"}, {"menu", "set_enabled"}, {"menu", "set_icon"}, {"menu", "set_text"},
    {"menu", "text"},
    {"os", "arch"}, {"os", "exe_extension"}, {"os", "family"}, {"os", "locale"}, {"os", "os_type"},
    {"os", "platform"}, {"os", "version"},
    {"path", "basename"}, {"path", "dirname"}, {"path", "extname"}, {"path", "is_absolute"},
    {"path", "join"}, {"path", "normalize"}, {"path", "resolve"}, {"path", "resolve_directory"},
    {"process", "exit"}, {"process", "restart"},
    {"resources", "close"},
    {"shell", "open"},
    {"tray", "get_by_id"}, {"tray", "new"}, {"tray", "remove_by_id"}, {"tray", "set_icon"},
    {"tray", "set_icon_as_template"}, {"tray", "set_menu"}, {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_temp_dir_path"}, {"tray", "set_title"}, {"tray", "set_tooltip"},
    {"tray", "set_visible"},
    {"updater", "check"}, {"updater", "download"}, {"updater", "download_and_install"},
    {"updater", "install"},
    {"webview", "get_all_webviews"}, {"webview", "internal_toggle_devtools"},
    {"webview", "webview_position"}, {"webview", "webview_size"},
    {"window", "available_monitors"}, {"window", "current_monitor"}, {"window", "cursor_position"},
    {"window", "get_all_windows"}, {"window", "inner_position"}, {"window", "inner_size"},
    {"window", "internal_toggle_maximize"}, {"window", "is_always_on_top"},
    {"window", "is_closable"}, {"window", "is_decorated"}, {"window", "is_enabled"},
    {"window", "is_focused"}, {"window", "is_fullscreen"}, {"window", "is_maximizable"},
    {"window", "is_maximized"}, {"window", "is_minimizable"}, {"window", "is_minimized"},
    {"window", "is_resizable"}, {"window", "is_visible"}, {"window", "monitor_from_point"},
    {"window", "outer_position"}, {"window", "outer_size"}, {"window", "primary_monitor"},
    {"window", "scale_factor"}, {"window", "set_title"}, {"window", "theme"}, {"window", "title"},
};

}  // namespace

// The span refers to static storage, so it stays valid for the life of the program.
std::span<const AccessKey> access_keys() { return KEYS; }

Result<webview::CommandAccessList> build_access_list(std::string_view window_pattern) {
  webview::CommandAccessList list;
  for (const AccessKey& key : KEYS) {
    std::vector<webview::CommandAccessEntry> entries;
    // A row with a count of 2 gets two separate entries with the same window pattern; a count of 0
    // would still add the key, with no entries.
    for (int i = 0; i < key.entries; ++i) {
      // Each entry owns its pattern, so the same text is compiled again for every grant, 119 times
      // for the 118 rows.
      auto pattern = webview::LabelPattern::compile(std::string(window_pattern));
      // As the text never changes between rounds, a bad pattern already shows at the first row,
      // and the partly filled list is dropped.
      if (!pattern) return fail(std::move(pattern.error()));
      webview::CommandAccessEntry entry;
      entry.windows.push_back(std::move(*pattern));
      entries.push_back(std::move(entry));
    }
    // The row {"fs", "read_dir"} becomes "plugin:fs|read_dir". Hinting at the end fits because
    // each key sorts after the ones already added.
    list.allowed.emplace_hint(list.allowed.end(),
                              fmt::format("plugin:{}|{}", key.module, key.command),
                              std::move(entries));
  }
  return list;
}

}  // namespace kiru::context
