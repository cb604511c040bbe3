// The embedded asset protocol shared by the window's URI scheme and the browser
// bridge: how a request path becomes one file of the page. Stateless; thread-safe.
#pragma once
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/webview/embedded_assets.h"

namespace kiru::platform::webview {

// The key a request path stands for, before any fallback: one trailing "/"
// removed, percent-decoded (invalid UTF-8 replaced by U+FFFD), one leading "/"
// removed, empty -> "index.html". "/a%20b.png" -> "a b.png".
std::string asset_key(std::string_view request_path);

struct ResolvedAsset {
  const EmbeddedAsset* asset = nullptr;  // null: not found
  std::string key;                       // the key served ("about.html"), no leading "/"
};

// Looks up asset_key(path) exactly, then "{key}.html", then "{key}/index.html",
// then "index.html"; `asset` is null when none of them exists.
ResolvedAsset resolve_asset(const EmbeddedAssetSet& assets, std::string_view request_path);

// The Content-Type for a key, from its extension; "application/octet-stream"
// when unknown.
std::string_view content_type(std::string_view key);

}  // namespace kiru::platform::webview
