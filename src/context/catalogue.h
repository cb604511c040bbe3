// The permission catalogue the command authority carries: the manifests of the
// nine core modules, of the core aggregate "core" and of the seven plugins, built
// from the modules' command lists and the pair rule. Only the authority keeps it;
// nothing resolves it at run time (the page's access is the embedded access list).
#pragma once
#include "platform/webview/permissions.h"

namespace kiru::context {

// The 17 manifests, inserted in key order: "core", "core:app", ... "updater".
// Never fails.
platform::webview::PermissionCatalogue build_permission_catalogue();

}  // namespace kiru::context
