// The page's files as built into the program: a read-only table, fixed at build
// time (cmake/EmbedAssets.cmake), from a key such as "/index.html" to the file's
// Brotli-compressed bytes. Immutable; safe to share between threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiru::platform::webview {

struct EmbeddedAsset {
  std::string_view key;                  // "/" + path inside the page folder
  std::span<const unsigned char> brotli;  // the whole file, compressed
  size_t size = 0;                       // length of the file itself
};

struct EmbeddedAssetSet {
  std::span<const EmbeddedAsset> files;  // sorted by key, byte order

  // The entry whose key is exactly `key`, or null. Allocates nothing.
  const EmbeddedAsset* find(std::string_view key) const;
};

// The file's own bytes. Error: the stored data does not decompress to `size` bytes.
Result<std::string> decompress(const EmbeddedAsset& asset);

// The program's page (web/), linked into the programs that serve it.
const EmbeddedAssetSet& page_assets();

}  // namespace kiru::platform::webview
