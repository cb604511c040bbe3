/*
 * Assembles the application context from the builders of the description, identity and access
 * list. Each result is checked before any of them is moved into the context, so a failure returns
 * early with only locals to discard.
 */
#include "context/app_context.h"

#include "context/access_list.h"
#include "context/catalogue.h"

namespace kiru::context {

namespace webview = platform::webview;

Result<AppContext> build_app_context(const webview::EmbeddedAssetSet& assets,
                                     const ContextTexts& texts) {
  auto description = build_app_description(texts.description);
  if (!description) return fail(std::move(description.error()));
  auto copied = std::make_unique<const webview::EmbeddedAssetSet>(assets);
  auto package = build_package_identity(texts.description);
  if (!package) return fail(std::move(package.error()));
  auto access = build_access_list(texts.window_pattern);
  if (!access) return fail(std::move(access.error()));
  // build_access_list leaves the global scopes empty, so the "fs" key is added here, with a
  // default-constructed scope.
  access->global_scopes.insert_or_assign("fs", webview::ResolvedScope{});
  access->checks_app_commands = false;

  AppContext context;
  context.description = std::move(*description);
  context.package = std::move(*package);
  // Hands over the catalogue builder itself, not a finished catalogue.
  context.authority = webview::CommandAuthority(&build_permission_catalogue, std::move(*access));
  context.default_window_icon = default_window_icon();
  context.assets = std::move(copied);
  return context;
}

}  // namespace kiru::context
