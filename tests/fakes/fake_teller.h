// A fake of the bank-data (Teller) API for tests: a TLS server on 127.0.0.1 that
// needs the test client certificate, with every client built meanwhile trusting it
// and KIRU_TELLER_API_URL pointing at it. Routes are scripted on server().
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/json.h"
#include "common/numbers.h"
#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"
#include "support/env.h"

namespace kiru::fakes {

// The query value of `key` in "a=1&b=2", if present (values here need no decoding).
inline std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == key) {
      return std::string(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// One bank transaction element as the API serves it.
inline json::Value bank_element(std::string id, std::string amount = "-4.50",
                                std::string date = "2024-03-01") {
  return json::Value{{"id", std::move(id)},
                     {"amount", std::move(amount)},
                     {"date", std::move(date)},
                     {"description", "COFFEE SHOP"},
                     {"details", {{"category", "dining"}, {"counterparty", {{"name", "Cafe"}}}}},
                     {"type", "card_payment"},
                     {"status", "posted"}};
}

// A fake bank API that needs the test client certificate, with every client
// built meanwhile trusting it and KIRU_TELLER_API_URL pointing at it.
class FakeTellerServer {
 public:
  FakeTellerServer()
      : server_(options()), url_env_("KIRU_TELLER_API_URL", server_.base_url().c_str()) {}

  FakeHttpsServer& server() { return server_; }
  const FakeHttpsServer& server() const { return server_; }

  // Serves `count` records "txn_0001"… on the account's transaction list, newest
  // first, honouring count and from_id like the real API.
  void serve_transactions(const std::string& account_id, size_t total) {
    std::vector<json::Value> all;
    for (size_t i = 1; i <= total; ++i) all.push_back(bank_element(fmt::format("txn_{:04}", i)));
    server_.on("GET", "/accounts/" + account_id + "/transactions",
               [all](const RecordedRequest& r) {
                 size_t count = 250;
                 if (auto c = query_value(r.query, "count")) {
                   count = static_cast<size_t>(numbers::parse_u64(*c).value_or(0));
                 }
                 size_t begin = 0;
                 if (auto from = query_value(r.query, "from_id")) {
                   while (begin < all.size() && all[begin]["id"] != *from) ++begin;
                   ++begin;  // the records after from_id
                 }
                 json::Value page = json::Value::array();
                 for (size_t i = begin; i < all.size() && page.size() < count; ++i) {
                   page.push_back(all[i]);
                 }
                 return FakeResponse::json(200, json::dump(page));
               });
  }

  // The target of every recorded request, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }

 private:
  static FakeServerOptions options() {
    FakeServerOptions o;
    o.client_ca_pem = TestPki::shared().ca.cert_pem;
    return o;
  }

  TrustTestCa trust_;
  FakeHttpsServer server_;
  test::EnvVar url_env_;
};

}  // namespace kiru::fakes
