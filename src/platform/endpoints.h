// Every external address the program talks to, in one place. Each has a compiled
// default and an environment override KIRU_<NAME>_URL, read on every call (so a
// test can point one at a local fake). Base addresses come without a trailing "/":
// callers append their paths directly. Thread-safe.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kiru::platform::endpoints {

struct Endpoint {
  std::string_view name;       // "teller_api"
  std::string_view variable;   // "KIRU_TELLER_API_URL"
  std::string_view fallback;   // the compiled default
  std::string_view meaning;
};

// The bank-data (Teller) API origin.
std::string teller_api_url();
// The host of the bank-data service's Connect widget script ("/connect/connect.js").
std::string teller_connect_url();
// The cloud service: authentication ("/auth/…") and everything else.
std::string cloud_auth_url();
std::string cloud_api_url();
// The phone relay websocket, the whole address ("wss://…/desktop/relay").
std::string relay_url();
// The Anthropic API origin ("/v1/messages" is appended).
std::string anthropic_api_url();
// The merchant logo service (Brandfetch) origin.
std::string logo_api_url();

// The value of one endpoint: its variable when set to a non-blank text, else the
// default; trailing "/" removed.
std::string resolve(const Endpoint& e);
// Every endpoint, in the order above.
const std::vector<Endpoint>& all();

}  // namespace kiru::platform::endpoints
