// The core webview and window modules: pair-rule entries and their default groups,
// which reach the query commands and the two internal toggles only.
#include "context/catalogue_rules.h"

namespace kiru::context::catalogue {
namespace {

// Four of the module's 18 commands. Creating, closing, moving or resizing a webview and clearing
// browsing data stay outside the default group.
constexpr std::string_view WEBVIEW_DEFAULT[] = {"allow-get-all-webviews", "allow-webview-position",
                                                "allow-webview-size",
                                                "allow-internal-toggle-devtools"};
// The toggle here is "internal_toggle_maximize"; the plain "toggle_maximize" is a separate command
// and is not granted by default, nor are the setters, close or destroy.
constexpr std::string_view WINDOW_DEFAULT[] = {
    "allow-get-all-windows",   "allow-scale-factor",      "allow-inner-position",
    "allow-outer-position",    "allow-inner-size",        "allow-outer-size",
    "allow-is-fullscreen",     "allow-is-minimized",      "allow-is-maximized",
    "allow-is-focused",        "allow-is-decorated",      "allow-is-resizable",
    "allow-is-maximizable",    "allow-is-minimizable",    "allow-is-closable",
    "allow-is-visible",        "allow-is-enabled",        "allow-title",
    "allow-current-monitor",   "allow-primary-monitor",   "allow-monitor-from-point",
    "allow-available-monitors", "allow-cursor-position",  "allow-theme",
    "allow-is-always-on-top",  "allow-internal-toggle-maximize"};

}  // namespace

// The webview and window keys select separate command lists, so each default list must name
// commands from its own module.
PermissionManifest core_webview_manifest() { return pair_manifest("core:webview", WEBVIEW_DEFAULT); }
PermissionManifest core_window_manifest() { return pair_manifest("core:window", WINDOW_DEFAULT); }

}  // namespace kiru::context::catalogue
