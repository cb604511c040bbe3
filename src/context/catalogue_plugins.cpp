// Six plugins whose manifests follow the pair rule alone: deep link, dialog,
// operating-system information, process, shell and updater.
#include "context/catalogue_rules.h"

namespace kiru::context::catalogue {
namespace {

// Reading the current link is the only default; is_registered, register and unregister have pair
// entries but must be granted by name.
constexpr std::string_view DEEP_LINK_DEFAULT[] = {"allow-get-current"};
constexpr std::string_view DIALOG_DEFAULT[] = {"allow-ask", "allow-confirm", "allow-message",
                                               "allow-save", "allow-open"};
// Seven of the eight commands: "hostname" is the one left out, so a page with the default group
// alone cannot ask for it.
constexpr std::string_view OS_DEFAULT[] = {"allow-arch",   "allow-exe-extension", "allow-family",
                                           "allow-locale", "allow-os-type",       "allow-platform",
                                           "allow-version"};
constexpr std::string_view PROCESS_DEFAULT[] = {"allow-exit", "allow-restart"};
// Of the five shell commands only "open" is granted by default. Starting, feeding and killing
// processes (execute, spawn, stdin_write, kill) each take an explicit permission.
constexpr std::string_view SHELL_DEFAULT[] = {"allow-open"};
constexpr std::string_view UPDATER_DEFAULT[] = {"allow-check", "allow-download", "allow-install",
                                                "allow-download-and-install"};

}  // namespace

// The key must match one in the module table exactly, hyphen included, or the command list comes
// back empty.
PermissionManifest deep_link_manifest() { return pair_manifest("deep-link", DEEP_LINK_DEFAULT); }
PermissionManifest dialog_manifest() { return pair_manifest("dialog", DIALOG_DEFAULT); }
PermissionManifest os_manifest() { return pair_manifest("os", OS_DEFAULT); }
PermissionManifest process_manifest() { return pair_manifest("process", PROCESS_DEFAULT); }
PermissionManifest shell_manifest() { return pair_manifest("shell", SHELL_DEFAULT); }
PermissionManifest updater_manifest() { return pair_manifest("updater", UPDATER_DEFAULT); }

}  // namespace kiru::context::catalogue
