/*
 * Turns a request path into a key, finds the embedded file for it and picks that file's media
 * type. resolve_asset takes the key from asset_key and tries it, then the fallbacks, through
 * find_relative, which puts back the leading slash for the lookup. The key returned is the one
 * that hit, so content_type needs that key and not the path: "/about" may be served from
 * "about.html".
 */
#include "platform/webview/asset_protocol.h"

#include <array>
#include <utility>

#include "common/log.h"
#include "common/text.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::platform::webview::asset_protocol"

namespace kiru::platform::webview {
namespace {

const EmbeddedAsset* find_relative(const EmbeddedAssetSet& assets, std::string_view key) {
  std::string full;
  full.reserve(key.size() + 1);
  full += '/';
  full += key;
  return assets.find(full);
}

}  // namespace

std::string asset_key(std::string_view request_path) {
  std::string_view path = request_path;
  // Done before decoding, so an encoded slash survives: "/docs/" gives "docs", but "/docs%2F"
  // gives "docs/".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string key = text::lossy_utf8(text::percent_decode(path));
  if (!key.empty() && key.front() == '/') key.erase(0, 1);
  if (key.empty()) key = "index.html";
  return key;
}

ResolvedAsset resolve_asset(const EmbeddedAssetSet& assets, std::string_view request_path) {
  std::string key = asset_key(request_path);
  if (const EmbeddedAsset* a = find_relative(assets, key)) return {a, std::move(key)};
  // For "docs" these are "docs.html", "docs/index.html", "index.html". The last doesn't depend on
  // the key, so the result is null only when the set lacks "index.html" itself.
  const std::array<std::string, 3> fallbacks = {key + ".html", key + "/index.html", "index.html"};
  for (const std::string& candidate : fallbacks) {
    log::debug(LOG_TARGET, "asset {} not found, trying {}", key, candidate);
    if (const EmbeddedAsset* a = find_relative(assets, candidate)) return {a, candidate};
  }
  return {nullptr, std::move(key)};
}

std::string_view content_type(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  };
  std::string lower = text::ascii_lower(key);
  for (const auto& [ext, type] : TYPES) {
    // Each extension keeps its dot, so "a.mjs" can't match ".js" and the table's order doesn't
    // matter.
    if (text::ends_with(lower, ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace kiru::platform::webview

#undef LOG_TARGET
