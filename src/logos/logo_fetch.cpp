#include "logos/logo_fetch.h"

#include <array>
#include <string_view>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "logos/logo_reply.h"
#include "platform/endpoints.h"

#define LOG_TARGET "kiru::logos::logo_fetch"

namespace kiru::logos {
namespace {

namespace http = platform::http;

constexpr std::string_view DEFAULT_CONTENT_TYPE = "image/png";
constexpr std::array<std::string_view, 3> WANTED_TYPES = {"icon", "logo", "symbol"};

// Visible ASCII and tabs only; anything else is no declaration at all.
bool is_plain_header_text(std::string_view value) {
  for (char c : value) {
    if (c != '\t' && (c < ' ' || c > '~')) return false;
  }
  return true;
}

// The "src" of the first entry of the wanted type with a usable format, then of
// the first entry of any type with one.
std::optional<std::string> choose_logo(const json::Value& logos) {
  for (std::string_view wanted : WANTED_TYPES) {
    for (const json::Value& entry : logos) {
      if (json::opt_string(entry, "type") != wanted) continue;
      if (auto src = logo_formats(entry)) return src;
    }
  }
  for (const json::Value& entry : logos) {
    if (auto src = logo_formats(entry)) return src;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LogoImage> fetch_logo_image(const http::HttpClient& client, const std::string& url) {
  // The page shows whatever comes back: only TLS, so nobody on the way can swap it.
  if (!text::ascii_lower(url).starts_with("https://")) return std::nullopt;
  http::HttpRequest request;
  request.url = url;
  request.max_body_bytes = MAX_LOGO_BYTES;
  auto response = client.send(request);
  if (!response || !response->is_success() || response->body_error()) return std::nullopt;

  std::string content_type(DEFAULT_CONTENT_TYPE);
  if (auto declared = response->headers().get("content-type");
      declared && is_plain_header_text(*declared)) {
    if (!text::ascii_lower(*declared).starts_with("image/")) return std::nullopt;
    content_type = std::string(*declared);
  }
  return LogoImage{response->raw_body(), std::move(content_type)};
}

std::optional<LogoImage> fetch_brand_logo(const std::string& domain, const std::string& api_key) {
  http::HttpClientConfig config;
  config.timeout = LOGO_REQUEST_TIMEOUT;
  auto client = http::HttpClient::create(config);
  if (!client) return std::nullopt;

  std::string url =
      platform::endpoints::logo_api_url() + "/v2/brands/" + http::percent_encode_path_segment(domain);
  auto response = client->get(std::move(url), {{"Authorization", "Bearer " + api_key}});
  if (!response) return std::nullopt;
  if (!response->is_success()) {
    log::debug(LOG_TARGET, "[BrandFetch] {}: HTTP {}", domain, response->status());
    return std::nullopt;
  }
  auto reply = response->json();
  if (!reply) return std::nullopt;
  const json::Value* logos = json::find(*reply, "logos");
  if (logos == nullptr || !logos->is_array()) return std::nullopt;

  auto src = choose_logo(*logos);
  if (!src) return std::nullopt;
  return fetch_logo_image(*client, *src);
}

}  // namespace kiru::logos

#undef LOG_TARGET
