/*
 * Finds a page file by binary search over the sorted keys and unpacks its Brotli bytes into a
 * string of the recorded size.
 */
#include "platform/webview/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace kiru::platform::webview {

const EmbeddedAsset* EmbeddedAssetSet::find(std::string_view key) const {
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  // lower_bound stops at the first key not below `key`, which may be another one.
  if (it == files.end() || it->key != key) return nullptr;
  return &*it;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  size_t size = asset.size;
  BrotliDecoderResult r = BrotliDecoderDecompress(
      asset.brotli.size(), asset.brotli.data(), &size, reinterpret_cast<uint8_t*>(out.data()));
  // The buffer cannot grow, so longer data fails; shorter data fails the size check.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return failf("embedded asset {} does not decompress", asset.key);
  }
  return out;
}

}  // namespace kiru::platform::webview
