/*
 * Turns PEM credentials into an HTTP client that presents a certificate, and sends authorised GET
 * requests through it. The account and balance calls both go through teller_get_json, which
 * reports transport, status and JSON failures as error texts, so its callers judge only the shape
 * of the body. There they differ: an account list of the wrong shape is an error, while a missing
 * balance field gets a default.
 */
#include "bank/client.h"

#include <chrono>
#include <utility>

#include "common/text.h"
#include "platform/endpoints.h"

namespace kiru::bank {

namespace http = platform::http;

// The identity has to exist before the client, because it is part of the configuration the client
// is created from. The two steps fail with different texts, so a bad certificate or key can be
// told from a client that could not be set up.
Result<TellerClient> build_teller_client(std::string_view cert_pem, std::string_view key_pem) {
  auto identity = http::ClientIdentity::from_pem(text::trim(cert_pem), text::trim(key_pem));
  if (!identity) return failf("Failed to build mTLS identity: {}", identity.error());

  http::HttpClientConfig config;
  config.identity = std::move(*identity);
  config.connect_timeout = std::chrono::seconds(10);
  config.timeout = std::chrono::seconds(30);
  auto client = http::HttpClient::create(std::move(config));
  if (!client) return failf("Failed to build mTLS client: {}", client.error());
  return TellerClient{std::move(*client), platform::endpoints::teller_api_url()};
}

std::string decoding_error(std::string_view what) {
  // Filled in as an HttpError so that describe() words it like the HTTP client's own decoding
  // errors.
  http::HttpError e;
  e.kind = http::HttpError::Kind::Decode;
  e.message = "error decoding response body";
  e.detail = std::string(what);
  return e.describe();
}

Result<json::Value> teller_get_json(const TellerClient& client, std::string_view access_token,
                                    std::string_view path_and_query) {
  http::HttpRequest request;
  request.url = client.base_url + std::string(path_and_query);
  // The token takes the place of the user name, and no password is given.
  request.basic_auth = http::BasicAuth{std::string(access_token), std::nullopt};
  auto response = client.http.send(request);
  if (!response) return fail(response.error().describe());
  if (!response->is_success()) {
    // Reading the body of a failed answer can fail as well; the excerpt is then made from an empty
    // text and the status is still reported.
    auto body = response->text();
    return failf("Teller API error ({}): {}", response->status_text(), text::quoted_excerpt(body ? *body : ""));
  }
  auto body = response->json();
  if (!body) return fail(body.error().describe());
  return std::move(*body);
}

std::string account_path(std::string_view account_id) {
  // Encoding keeps a "/" or "?" inside an id from changing the path: "a/b" becomes
  // "/accounts/a%2Fb".
  return "/accounts/" + http::percent_encode_path_segment(account_id);
}

Result<std::vector<TellerAccount>> fetch_accounts(const TellerClient& client,
                                                  std::string_view access_token) {
  auto body = teller_get_json(client, access_token, "/accounts");
  if (!body) return fail(std::move(body.error()));
  if (!body->is_array()) return fail(decoding_error("expected a JSON array"));

  std::vector<TellerAccount> accounts;
  accounts.reserve(body->size());
  for (const json::Value& element : *body) {
    // The institution's name sits in a nested object, so it is looked up here and passed on
    // separately; without that object it is an empty text.
    const json::Value* inst = json::find(element, "institution");
    accounts.push_back(account_from_json(element, inst ? json::get_string(*inst, "name") : ""));
  }
  return accounts;
}

Result<TellerBalance> fetch_account_balance(const TellerClient& client,
                                            std::string_view access_token,
                                            std::string_view account_id) {
  auto body = teller_get_json(client, access_token, account_path(account_id) + "/balances");
  if (!body) return fail(std::move(body.error()));
  TellerBalance b;
  // Taken from the argument and not from the body, so the result names the account that was asked
  // for.
  b.account_id = std::string(account_id);
  b.available = json::get_string(*body, "available", "0");
  b.ledger = json::get_string(*body, "ledger", "0");
  b.currency = json::get_string(*body, "currency", "USD");
  return b;
}

}  // namespace kiru::bank
