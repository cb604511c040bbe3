// Six plugins whose manifests follow the pair rule alone: deep link, dialog,
// operating-system information, process, shell and updater.
#include "context/catalogue_rules.h"

namespace kiru::context::catalogue {
namespace {

constexpr std::string_view kDeepLinkDefault[] = {"allow-get-current"};
constexpr std::string_view kDialogDefault[] = {"allow-ask", "allow-confirm", "allow-message",
                                               "allow-save", "allow-open"};
constexpr std::string_view kOsDefault[] = {"allow-arch",   "allow-exe-extension", "allow-family",
                                           "allow-locale", "allow-os-type",       "allow-platform",
                                           "allow-version"};
constexpr std::string_view kProcessDefault[] = {"allow-exit", "allow-restart"};
constexpr std::string_view kShellDefault[] = {"allow-open"};
constexpr std::string_view kUpdaterDefault[] = {"allow-check", "allow-download", "allow-install",
                                                "allow-download-and-install"};

}  // namespace

PermissionManifest deep_link_manifest() { return pair_manifest("deep-link", kDeepLinkDefault); }
PermissionManifest dialog_manifest() { return pair_manifest("dialog", kDialogDefault); }
PermissionManifest os_manifest() { return pair_manifest("os", kOsDefault); }
PermissionManifest process_manifest() { return pair_manifest("process", kProcessDefault); }
PermissionManifest shell_manifest() { return pair_manifest("shell", kShellDefault); }
PermissionManifest updater_manifest() { return pair_manifest("updater", kUpdaterDefault); }

}  // namespace kiru::context::catalogue
