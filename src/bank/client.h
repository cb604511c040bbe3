// The client of the bank-data (Teller) API: mutual TLS with the installation's
// certificate, the access token as the HTTP Basic user name, and the account and
// balance requests. A TellerClient is built per run from freshly loaded
// credentials and may serve any number of requests at once from any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "bank/records.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/http.h"

namespace kiru::bank {

struct TellerClient {
  platform::http::HttpClient http;
  std::string base_url;  // the API origin, no trailing "/"
};

// The balances of one account, texts as the API sends them.
struct TellerBalance {
  std::string account_id;
  std::string available;  // "0" when missing or not a string
  std::string ledger;     // "0" when missing or not a string
  std::string currency;   // "USD" when missing or not a string
};

// A client presenting `cert_pem` + `key_pem` (trimmed, then joined by a line
// feed), 10 s to connect and 30 s per request, aimed at KIRU_TELLER_API_URL.
// Errors: "Failed to build mTLS identity: {}", "Failed to build mTLS client: {}".
Result<TellerClient> build_teller_client(std::string_view cert_pem, std::string_view key_pem);

// GETs base_url + `path_and_query` with the token and reads the body as JSON.
// Errors: the HTTP client's text (transport, TLS, time-out, decoding), or
// "Teller API error ({status} {reason}): {body}" for a status outside 200-299.
Result<json::Value> teller_get_json(const TellerClient& client, std::string_view access_token,
                                    std::string_view path_and_query);

// "/accounts/{id}" with the id percent-encoded as one path segment.
std::string account_path(std::string_view account_id);

// The enrollment's accounts in the API's order. A body that is not a JSON array
// is a decoding error.
Result<std::vector<TellerAccount>> fetch_accounts(const TellerClient& client,
                                                  std::string_view access_token);

// The account's balances; a body that is JSON but not an object gives defaults.
Result<TellerBalance> fetch_account_balance(const TellerClient& client,
                                            std::string_view access_token,
                                            std::string_view account_id);

// The text of the client's decoding error for a body of the wrong JSON shape.
std::string decoding_error(std::string_view what);

}  // namespace kiru::bank
