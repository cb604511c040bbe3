// The page's merchant-logo command. Logos and not-found marks are kept for good in
// the store, so the logo service is asked about a domain at most once; the key of
// the service is the user's, in the vault. Thread-safe: calls may run at once (of
// two first calls for one domain both may ask the service; the later write wins).
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::logos {

// The vault entry holding the logo service's key.
inline constexpr const char* LOGO_API_KEY_ENTRY = "brandfetch_api_key";

// {"found": true, "url": "data:{type};base64,{bytes}"} or {"found": false}, for the
// trimmed, lower-cased `domain`. Never an error: every failure reads as not found.
Result<json::Value> get_merchant_logo(const std::string& domain);

void register_logos_commands(commands::Registry& r);

}  // namespace kiru::logos
