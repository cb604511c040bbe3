#include "logos/commands.h"

#include <optional>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/text.h"
#include "logos/logo_fetch.h"
#include "merchants/outside_profile.h"
#include "store/logos.h"
#include "vault/vault_store.h"

namespace kiru::logos {
namespace {

json::Value not_found() { return json::Value{{"found", false}}; }

json::Value found(std::string_view content_type, std::string_view bytes) {
  return json::Value{{"found", true},
                     {"url", fmt::format("data:{};base64,{}", content_type, base64::encode(bytes))}};
}

// A failed read, an absent entry and an empty value all mean "no key".
std::optional<std::string> logo_api_key() {
  auto key = vault::vault_entry_get(LOGO_API_KEY_ENTRY);
  if (!key || !*key || (*key)->empty()) return std::nullopt;
  return std::move(**key);
}

}  // namespace

Result<json::Value> get_merchant_logo(const std::string& domain) {
  std::string name = text::to_lower(text::trim(domain));
  // The page's text goes into a request path and a table key only when it can be
  // a web domain at all; anything else is not remembered either.
  if (name.empty() || !merchants::is_host_name(name)) return not_found();

  if (auto cached = store::get_merchant_logo_data(name)) {
    return found(cached->content_type, cached->bytes);
  }
  // A mark is for good: no vault read, no request.
  if (store::has_merchant_logo_entry(name)) return not_found();

  std::optional<LogoImage> image;
  if (auto key = logo_api_key()) image = fetch_brand_logo(name, *key);
  if (!image) {
    store::mark_merchant_logo_not_found(name);
    return not_found();
  }
  store::save_merchant_logo(name, image->bytes, image->content_type);
  return found(image->content_type, image->bytes);
}

}  // namespace kiru::logos
