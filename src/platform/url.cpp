#include "platform/url.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "common/numbers.h"
#include "common/text.h"

namespace kiru::platform {
namespace {

using CurlUrl = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// One part of the parsed URL, or nothing when libcurl has none.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  auto invalid = [text](std::string_view why) {
    return failf("invalid URL `{}`: {}", text, why);
  };
  if (text.find("://") == std::string_view::npos) return invalid("not an absolute URL");
  CurlUrl u(curl_url(), curl_url_cleanup);
  if (!u) return invalid("out of memory");
  std::string owned(text);
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return invalid(curl_url_strerror(rc));
  }
  Url url;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  auto full = part(u.get(), CURLUPART_URL);
  if (!scheme || !full) return invalid("no scheme");
  if (!host || host->empty()) return invalid("no host");
  url.scheme = kiru::text::ascii_lower(*scheme);
  url.host = std::move(*host);
  url.text = std::move(*full);
  url.path = part(u.get(), CURLUPART_PATH).value_or("/");
  if (auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    auto n = numbers::parse_u32(*port);
    if (!n || *n > 65535) return invalid("bad port");
    url.port = static_cast<uint16_t>(*n);
  }
  return url;
}

}  // namespace kiru::platform
