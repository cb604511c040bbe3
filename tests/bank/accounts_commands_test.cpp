/*
 * Runs the account list and balance commands against a fake bank server and checks the returned
 * JSON, the error texts, the log lines and the requests that were sent. A test first stores the
 * certificate and the enrollments it needs in the vault, then sets the server's answers and calls
 * the command. The list turns a bank error into a warning and goes on with the next enrollment,
 * while a balance request fails as a whole.
 */
#include "bank/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bank/records.h"
#include "bank_fixture.h"
#include "common/base64.h"
#include "common/log.h"
#include "platform/protect.h"
#include "vault/vault_store.h"

namespace kiru::bank::testing {
namespace {

using fakes::FakeResponse;
using fakes::RecordedRequest;
using fakes::TestPki;

TellerAccount with_id(std::string id) {
  TellerAccount a;
  a.id = std::move(id);
  return a;
}

// The token is the user name and the password is empty, hence the trailing colon: tok_b is encoded
// as "tok_b:".
std::string basic(const std::string& token) { return "Basic " + base64::encode(token + ":"); }

// The test framework builds a new fixture for each test, so the server starts without handlers or
// recorded requests from an earlier one.
class AccountsCommands : public BankHome {
 protected:
  // The certificate is stored as base64 of its PEM text, but the key is protected for the user
  // first and encoded afterwards; the commands have to undo this in reverse. The helper returns
  // void because the ASSERT macros need that.
  void store_certificate() {
    const auto& pki = TestPki::shared();
    ASSERT_TRUE(vault::vault_entry_set(KEY_CERT_PEM, base64::encode(pki.client.cert_pem)));
    auto blob = platform::dpapi_protect(pki.client.key_pem);
    ASSERT_TRUE(blob.has_value());
    ASSERT_TRUE(vault::vault_entry_set(KEY_KEY_PEM, base64::encode(*blob)));
  }
  void store_enrollments(const std::vector<json::Value>& entries) {
    ASSERT_TRUE(save_enrollments(entries));
  }

  FakeTeller teller_;
};

TEST_F(AccountsCommands, MissingCertificateFailsBothAndOnlyBalanceLogs) {
  log::Capture logs;
  auto accounts = teller_get_accounts();
  ASSERT_FALSE(accounts.has_value());
  EXPECT_EQ(accounts.error(), "Teller certificate not configured");
  EXPECT_FALSE(logs.contains("[Teller]"));

  auto balance = teller_get_balance("acc_1");
  ASSERT_FALSE(balance.has_value());
  EXPECT_EQ(balance.error(), "Teller certificate not configured");
  // Filters by prefix so that log lines from other parts do not upset the count of one.
  std::vector<log::Line> teller_lines;
  for (const log::Line& l : logs.lines()) {
    if (l.message.starts_with("[Teller]")) teller_lines.push_back(l);
  }
  ASSERT_EQ(teller_lines.size(), 1u);
  EXPECT_EQ(teller_lines[0].level, log::Level::Error);
  EXPECT_EQ(teller_lines[0].message,
            "[Teller] load_creds failed for balance: Teller certificate not configured");
  EXPECT_EQ(teller_.server().request_count(), 0u);
}

TEST_F(AccountsCommands, NoEnrollmentGivesEmptyLists) {
  store_certificate();
  // No server answer is set up: without an enrollment there is nobody to ask, and that counts as
  // success.
  auto got = teller_get_accounts();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, json::Value({{"accounts", json::Value::array()},
                               {"warnings", json::Value::array()}}));
}

TEST_F(AccountsCommands, ListsWhatTheBankSaysNowAndWarnsPerFailedEnrollment) {
  store_certificate();
  // The stored account lists are not consulted: the bank's answer is listed.
  store_enrollments({enrollment("enr_a", "Bank A", "tok_a", {with_id("stale")}),
                     enrollment("enr_b", "Bank B", "tok_b", {}),
                     enrollment("enr_c", "Bank C", "tok_c", {})});
  const std::string refused = R"({"error":{"code":"unauthorized"}})";
  // The enrollments ask the same path, so the answer is chosen by the token in the header. A token
  // other than tok_b and tok_c, here tok_a, is refused with 401.
  teller_.server().on("GET", "/accounts", [&](const RecordedRequest& r) {
    auto auth = r.header("Authorization").value_or("");
    if (auth == basic("tok_b")) {
      return FakeResponse::json(200, R"([
        {"id":"acc_b1","name":"Checking","last_four":"1111","type":"depository",
         "subtype":"checking","institution":{"name":"Bank B"}},
        {"id":"acc_b2","name":"Card","type":"credit","institution":{}}])");
    }
    if (auth == basic("tok_c")) return FakeResponse::json(500, "down");
    return FakeResponse::json(401, refused);
  });

  log::Capture logs;
  auto got = teller_get_accounts();
  ASSERT_TRUE(got.has_value()) << got.error();
  json::Value b1 = {{"id", "acc_b1"},     {"name", "Checking"},       {"last_four", "1111"},
                    {"type", "depository"}, {"subtype", "checking"},  {"institution", "Bank B"},
                    {"enrollment_id", "enr_b"}};
  // Members the bank left out become empty texts, and the nested institution object is reduced to
  // its name, so listed accounts have the same seven members.
  json::Value b2 = {{"id", "acc_b2"}, {"name", "Card"},   {"last_four", ""},
                    {"type", "credit"}, {"subtype", ""},  {"institution", ""},
                    {"enrollment_id", "enr_b"}};
  EXPECT_EQ((*got)["accounts"], json::Value({b1, b2}));
  const std::string warn_a = "Bank A: Teller API error (401 Unauthorized): " + refused;
  const std::string warn_c = "Bank C: Teller API error (500 Internal Server Error): down";
  EXPECT_EQ((*got)["warnings"], json::Value({warn_a, warn_c}));
  EXPECT_TRUE(logs.contains("[Teller] get_accounts error for " + warn_a));
  EXPECT_TRUE(logs.contains("[Teller] get_accounts error for " + warn_c));
  // One request for each enrollment: neither the 401 nor the 500 is tried again.
  EXPECT_EQ(teller_.server().request_count(), 3u);
}

TEST_F(AccountsCommands, UndecryptableTokenFailsTheWholeList) {
  store_certificate();
  json::Value broken = enrollment("enr_b", "Bank B", "tok_b", {});
  // Valid base64, so decoding succeeds and the failure comes from the unprotect step. Unlike a
  // bank error, this ends the call without a partial list, even though the first enrollment is
  // intact.
  broken["access_token_encrypted"] = base64::encode("not a protected blob");
  store_enrollments({enrollment("enr_a", "Bank A", "tok_a", {}), broken});
  teller_.server().on("GET", "/accounts", FakeResponse::json(200, R"([{"id":"acc_a"}])"));

  auto got = teller_get_accounts();
  ASSERT_FALSE(got.has_value());
  // Only the start is compared, since the rest of the message is not fixed by this test.
  EXPECT_TRUE(got.error().starts_with("DPAPI unprotect failed: ")) << got.error();
}

TEST_F(AccountsCommands, BalanceUsesTheTokenOfTheListingEnrollment) {
  store_certificate();
  store_enrollments({enrollment("enr_a", "Bank A", "tok_a", {with_id("acc_a")}),
                     enrollment("enr_b", "Bank B", "tok_b", {with_id("acc_b")})});
  teller_.server().on("GET", "/accounts/acc_b/balances",
                      FakeResponse::json(200, R"({"account_id":"other","available":"12.50",
                                                  "ledger":"13.00","currency":"EUR"})"));
  auto got = teller_get_balance("acc_b");
  ASSERT_TRUE(got.has_value()) << got.error();
  // The result carries the id that was asked for, not the "other" in the bank's answer.
  EXPECT_EQ(*got, json::Value({{"balance",
                                {{"account_id", "acc_b"},
                                 {"available", "12.50"},
                                 {"ledger", "13.00"},
                                 {"currency", "EUR"}}}}));
  auto requests = teller_.server().requests();
  // A single request shows that the token was picked from the stored account lists, not by trying
  // the enrollments in turn.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), basic("tok_b"));
}

TEST_F(AccountsCommands, BalanceOfAnUnlistedIdWithOneEnrollmentAsksTheBank) {
  store_certificate();
  store_enrollments({enrollment("enr_a", "Bank A", "tok_a", {with_id("acc_a")})});
  teller_.server().on("GET", "/accounts/acc_new/balances",
                      FakeResponse::json(200, R"({"available":5,"ledger":null})"));
  auto got = teller_get_balance("acc_new");
  ASSERT_TRUE(got.has_value()) << got.error();
  // Only texts are taken from the answer: the number 5 and the null both become "0", and the
  // absent currency becomes USD.
  EXPECT_EQ(*got, json::Value({{"balance",
                                {{"account_id", "acc_new"},
                                 {"available", "0"},
                                 {"ledger", "0"},
                                 {"currency", "USD"}}}}));
  EXPECT_EQ(teller_.server().requests().at(0).header("Authorization"), basic("tok_a"));
}

TEST_F(AccountsCommands, BalanceFailuresAreLoggedAndReturnedBare) {
  store_certificate();
  store_enrollments({enrollment("enr_a", "Bank A", "tok_a", {with_id("acc_a")})});
  teller_.server().on("GET", "/accounts/acc_a/balances", FakeResponse::json(404, "gone"));
  log::Capture logs;
  auto got = teller_get_balance("acc_a");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Teller API error (404 Not Found): gone");
  EXPECT_TRUE(logs.contains("[Teller] balance API failed for acc_a: " + got.error()));

  // No enrollment at all: nothing to choose from, and nothing sent.
  ASSERT_TRUE(save_enrollments({}));
  // Drops the request and log lines of the first call, so the checks below see only the second.
  teller_.server().clear_records();
  logs.clear();
  got = teller_get_balance("acc_a");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "No enrollment found for account_id: acc_a");
  EXPECT_TRUE(logs.contains("[Teller] token lookup failed for acc_a: " + got.error()));
  EXPECT_EQ(teller_.server().request_count(), 0u);
}

TEST_F(AccountsCommands, BadKeyFailsTheClientBuild) {
  store_certificate();
  // The text is protected properly, so unprotecting it works and the failure comes later, when the
  // client identity is built.
  auto blob = platform::dpapi_protect("not a key");
  ASSERT_TRUE(vault::vault_entry_set(KEY_KEY_PEM, base64::encode(*blob)));
  log::Capture logs;
  // No enrollment is stored either, yet the key error is reported: the client is built before the
  // token is looked up.
  auto got = teller_get_balance("acc_a");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("Failed to build mTLS identity: ")) << got.error();
  EXPECT_TRUE(logs.contains("[Teller] mTLS client failed: " + got.error()));
  EXPECT_EQ(teller_get_accounts().error(), got.error());
}

}  // namespace
}  // namespace kiru::bank::testing
