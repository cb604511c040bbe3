// The application context the shell hands to the web-view host: the description,
// the package identity, the default window icon, the command authority (permission
// catalogue and page access list) and the page's asset set. Built once per
// process on the context thread; only read afterwards, so it may be shared between
// threads once built. Movable, not copyable.
#pragma once
#include <memory>
#include <string_view>

#include "common/result.h"
#include "context/app_description.h"
#include "context/window_icon.h"
#include "platform/webview/authority.h"
#include "platform/webview/embedded_assets.h"

namespace kiru::context {

struct AppContext {
  AppDescription description;
  PackageIdentity package;
  WindowIcon default_window_icon;
  platform::webview::CommandAuthority authority;
  // The asset provider: a copy of the set main passed in; the tables it refers to
  // are static.
  std::unique_ptr<const platform::webview::EmbeddedAssetSet> assets;
};

// The texts parsed while the context is built (DescriptionTexts, and the window
// label pattern of the access list). Tests change one to see a failed parse.
struct ContextTexts {
  DescriptionTexts description;
  std::string_view window_pattern = "main";
};

// Builds the context in its stage order: description, asset copy, identity,
// catalogue, access list, authority. Error: one of the parses failed (which the
// caller treats as fatal); nothing of the partial context is kept.
Result<AppContext> build_app_context(const platform::webview::EmbeddedAssetSet& assets,
                                     const ContextTexts& texts = {});

}  // namespace kiru::context
