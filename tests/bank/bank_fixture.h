// Shared set-up of the bank tests: a scratch HOME (tests/support) and a fake bank API on 127.0.0.1
// that requires the test client certificate.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bank/client.h"
#include "bank/records.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/numbers.h"
#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"
#include "platform/protect.h"
#include "store/connection.h"
#include "support/run_kiru.h"
#include "support/scratch_home.h"
#include "vault/vault_store.h"

namespace kiru::bank::testing {

namespace fs = std::filesystem;

class BankHome : public test::ScratchHomeTest {};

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

// The test client certificate and key, stored as an import leaves them, and the
// enrollments, in the vault of the current HOME.
inline void store_bank(const std::vector<json::Value>& enrollments) {
  const auto& pki = fakes::TestPki::shared();
  ASSERT_TRUE(vault::vault_entry_set(KEY_CERT_PEM, base64::encode(pki.client.cert_pem)));
  ASSERT_TRUE(vault::vault_entry_set(KEY_KEY_PEM,
                                     base64::encode(*platform::dpapi_protect(pki.client.key_pem))));
  ASSERT_TRUE(save_enrollments(enrollments));
}

// A stored enrollment entry whose token is protected for this user.
inline json::Value enrollment(const std::string& id, const std::string& institution,
                              const std::string& token, const std::vector<TellerAccount>& accounts) {
  return json::Value{{"enrollment_id", id},
                     {"institution_name", institution},
                     {"access_token_encrypted", base64::encode(*platform::dpapi_protect(token))},
                     {"accounts", accounts_to_json(accounts)}};
}

// A fake bank API that needs the test client certificate, with every client
// built meanwhile trusting it and KIRU_TELLER_API_URL pointing at it.
class FakeTeller {
 public:
  FakeTeller()
      : server_(options()), url_env_("KIRU_TELLER_API_URL", server_.base_url().c_str()) {}

  fakes::FakeHttpsServer& server() { return server_; }
  const fakes::FakeHttpsServer& server() const { return server_; }

  TellerClient client() const {
    const auto& pki = fakes::TestPki::shared();
    auto c = build_teller_client(pki.client.cert_pem, pki.client.key_pem);
    EXPECT_TRUE(c.has_value()) << c.error();
    return *c;
  }

  // Serves `count` records "txn_0001"… on the account's transaction list, newest
  // first, honouring count and from_id like the real API.
  void serve_transactions(const std::string& account_id, size_t total) {
    std::vector<json::Value> all;
    for (size_t i = 1; i <= total; ++i) all.push_back(bank_element(fmt::format("txn_{:04}", i)));
    server_.on("GET", "/accounts/" + account_id + "/transactions",
               [all](const fakes::RecordedRequest& r) {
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
                 return fakes::FakeResponse::json(200, json::dump(page));
               });
  }

  // The target of every recorded request, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }

 private:
  static fakes::FakeServerOptions options() {
    fakes::FakeServerOptions o;
    o.client_ca_pem = fakes::TestPki::shared().ca.cert_pem;
    return o;
  }

  fakes::TrustTestCa trust_;
  fakes::FakeHttpsServer server_;
  test::EnvVar url_env_;
};

// The real program's `kiru invoke` against the fake bank (skipped when the
// program is not built).
class BankInvokeHome : public BankHome {
 protected:
  void SetUp() override {
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    BankHome::SetUp();
  }
  test::EnvChanges invoke_env() const override {
    return {{"KIRU_TELLER_API_URL", teller_.server().base_url()},
            {"KIRU_CA_FILE", fakes::TestPki::shared().ca_file()},
            {"TZ", "UTC"}};
  }
  // The rejection text: the last line on standard error (log lines come before it).
  static std::string rejection(const test::RunResult& r) {
    std::string err = r.err;
    if (err.ends_with('\n')) err.pop_back();
    size_t nl = err.rfind('\n');
    return nl == std::string::npos ? err : err.substr(nl + 1);
  }

  FakeTeller teller_;
};

}  // namespace kiru::bank::testing
