// Merchant logos from the logo service (Brandfetch): one brand lookup per domain
// and one download of the image it names. Every failure, refusal included, is
// "no logo"; the caller decides what to remember. Stateless; safe from any thread.
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/http.h"

namespace kiru::logos {

inline constexpr size_t MAX_LOGO_BYTES = size_t{1} << 20;
inline constexpr std::chrono::seconds LOGO_REQUEST_TIMEOUT{20};

struct LogoImage {
  std::string bytes;  // as the image server sent them; may be empty
  std::string content_type;
};

// One GET of `url` through `client`, without credentials. The image, with the
// declared content type ("image/png" when none is declared in visible ASCII), or
// nullopt: a URL that is not https, a send or body failure, a status outside
// 200-299 (redirects included), a body over MAX_LOGO_BYTES, or a declared type
// that is not "image/…".
std::optional<LogoImage> fetch_logo_image(const platform::http::HttpClient& client,
                                          const std::string& url);

// Asks the logo service about `domain` (normalised and host-name shaped) with
// `api_key` and downloads the chosen logo: an "icon" entry first, then "logo",
// then "symbol", then any entry with a usable format. nullopt when any step fails.
std::optional<LogoImage> fetch_brand_logo(const std::string& domain, const std::string& api_key);

}  // namespace kiru::logos
