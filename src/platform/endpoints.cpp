/*
 * Holds the table of external addresses and turns an entry into the address to use. Each named
 * getter looks up its row and passes it to resolve, which prefers the environment variable over
 * the compiled default. Results are not cached, so a changed variable takes effect on the next
 * call.
 */
#include "platform/endpoints.h"
#include "platform/endpoints_testing.h"

#include <cstdlib>

#include "common/text.h"

namespace kiru::platform::endpoints {

namespace {

// The maker's cloud addresses are our own choice: the service is not part of this
// program and any of them can be overridden.
const std::vector<Endpoint> ENDPOINTS = {
    {"teller_api", "KIRU_TELLER_API_URL", "https://api.teller.io", "bank-data (Teller) API"},
    {"teller_connect", "KIRU_TELLER_CONNECT_URL", "https://cdn.teller.io",
     "host of the Teller Connect script loaded by the bank-link page"},
    {"cloud_auth", "KIRU_CLOUD_AUTH_URL", "https://auth.kiru.app", "cloud sign-in and account endpoints"},
    {"cloud_api", "KIRU_CLOUD_API_URL", "https://api.kiru.app", "cloud API (vault sync, marketplace, household)"},
    {"relay", "KIRU_RELAY_URL", "wss://relay.kiru.app/desktop/relay", "phone relay websocket"},
    {"anthropic_api", "KIRU_ANTHROPIC_API_URL", "https://api.anthropic.com", "Anthropic Messages API"},
    {"logo_api", "KIRU_LOGO_API_URL", "https://api.brandfetch.io", "merchant logo service (Brandfetch)"},
    {"update_feed", "KIRU_UPDATE_FEED_URL", "https://releases.kiru.app/update.json", "update manifest"},
};

// The getters pass literal names that must match the table exactly. A mismatch is not caught at
// compile time and yields an empty address.
std::string by_name(std::string_view name) {
  for (const auto& e : ENDPOINTS) {
    if (e.name == name) return resolve(e);
  }
  return {};
}

}  // namespace

std::string resolve(const Endpoint& e) {
  std::string value;
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  if (const char* env = std::getenv(std::string(e.variable).c_str())) {
    value = std::string(text::trim(env));
  }
  // Tested after trimming, so a variable holding only spaces counts as unset. Trailing slashes are
  // stripped afterwards, from an override and a default alike.
  if (value.empty()) value = std::string(e.fallback);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

const std::vector<Endpoint>& all() { return ENDPOINTS; }

std::string teller_api_url() { return by_name("teller_api"); }
std::string teller_connect_url() { return by_name("teller_connect"); }
std::string cloud_auth_url() { return by_name("cloud_auth"); }
std::string cloud_api_url() { return by_name("cloud_api"); }
std::string relay_url() { return by_name("relay"); }
std::string anthropic_api_url() { return by_name("anthropic_api"); }
std::string logo_api_url() { return by_name("logo_api"); }
std::string update_feed_url() { return by_name("update_feed"); }

}  // namespace kiru::platform::endpoints
