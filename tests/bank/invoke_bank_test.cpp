// The account, balance, enrollment and credential commands through the real
// program's `kiru invoke`, against the fake bank, with HOME in a temporary folder.
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

#include "bank/records.h"
#include "bank_fixture.h"
#include "common/base64.h"
#include "platform/protect.h"
#include "support/run_kiru.h"
#include "vault/vault_store.h"

namespace kiru::bank::testing {
namespace {

using fakes::FakeResponse;
using fakes::RecordedRequest;
using fakes::TestPki;

// Leaves the other fields at their defaults; the balance test needs accounts only to map an id to
// its enrollment.
TellerAccount account_with_id(std::string id) {
  TellerAccount a;
  a.id = std::move(id);
  return a;
}

using InvokeBank = BankInvokeHome;

TEST_F(InvokeBank, ImportStatusListingAndClearing) {
  const auto& pki = TestPki::shared();
  fs::path zip_path = home() / "teller.zip";
  {
    int err = 0;
    // Nothing is complete on disk until zip_close succeeds, which is why its result is checked
    // before the import.
    zip_t* za = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (auto [name, text] : {std::pair{"teller/certificate.pem", &pki.client.cert_pem},
                              std::pair{"teller/private_key.pem", &pki.client.key_pem}}) {
      // The final 0 tells libzip not to free the buffer. The text belongs to the shared test keys
      // and must stay alive until zip_close, which is when it is read.
      zip_source_t* src = zip_source_buffer(za, text->data(), text->size(), 0);
      // A successful add hands the source over to the archive, so it is not freed here.
      ASSERT_GE(zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(za), 0);
  }

  EXPECT_EQ(resolved("teller_save_credentials",
                     {{"zip_path", zip_path.string()}, {"app_id", "  app_e2e_42 "}}),
            json::Value({{"status", "ok"}}));
  // The preview starts with "app_" although the id was passed with two leading spaces, so the
  // spaces were trimmed before the id was kept.
  EXPECT_EQ(resolved("teller_has_credentials"),
            json::Value({{"configured", true}, {"app_id_preview", "app_****"}}));
  EXPECT_EQ(resolved("teller_list_enrollments"),
            json::Value({{"enrollments", json::Value::array()}}));
  // The imported certificate opens the fake bank's client-certificate check.
  EXPECT_EQ(resolved("teller_get_accounts"),
            json::Value({{"accounts", json::Value::array()}, {"warnings", json::Value::array()}}));

  EXPECT_EQ(resolved("teller_clear_credentials"), json::Value({{"status", "cleared"}}));
  EXPECT_EQ(resolved("teller_has_credentials"),
            json::Value({{"configured", false}, {"app_id_preview", nullptr}}));
  // Before clearing, the same command gave an empty list; without a certificate it is rejected as
  // a whole.
  EXPECT_EQ(rejection(invoke("teller_get_accounts")), "Teller certificate not configured");

  // The archive does not exist either, yet the message concerns the id, so a blank id is refused
  // before the archive matters.
  auto blank = invoke("teller_save_credentials", {{"zip_path", "/nowhere.zip"}, {"app_id", " "}});
  EXPECT_EQ(blank.exit_code, 1);
  EXPECT_EQ(rejection(blank), "Application ID is required");
}

TEST_F(InvokeBank, AccountsListTheWorkingEnrollmentAndWarnForTheOther) {
  store_bank({enrollment("enr_a", "Bank A", "tok_a", {}),
              enrollment("enr_b", "Bank B", "tok_b", {})});
  const std::string refused = R"({"error":{"code":"enrollment.disconnected"}})";
  // Both enrollments ask for the same path, so the handler tells them apart by the token in the
  // Authorization header.
  teller_.server().on("GET", "/accounts", [&](const RecordedRequest& r) {
    if (r.header("Authorization") == "Basic " + base64::encode("tok_b:")) {
      return FakeResponse::json(200, R"([{"id":"acc_b1","name":"Checking","last_four":"9876",
        "type":"depository","subtype":"checking","institution":{"name":"Bank B"}}])");
    }
    return FakeResponse::json(401, refused);
  });

  // One refused enrollment becomes a warning, prefixed with its bank's name, and does not reject
  // the command. The listed account gains the id of its enrollment, and the institution object is
  // reduced to its name.
  EXPECT_EQ(resolved("teller_get_accounts"),
            json::Value({{"accounts",
                          {{{"id", "acc_b1"},
                            {"name", "Checking"},
                            {"last_four", "9876"},
                            {"type", "depository"},
                            {"subtype", "checking"},
                            {"institution", "Bank B"},
                            {"enrollment_id", "enr_b"}}}},
                         {"warnings", {"Bank A: Teller API error (401 Unauthorized): " + refused}}}));
  // One listing per enrollment: the refusal of the first neither stops the second nor is tried
  // again.
  EXPECT_EQ(teller_.server().request_count(), 2u);
}

TEST_F(InvokeBank, BalanceFindsTheEnrollmentOrSendsNothing) {
  // The wanted account sits in the second enrollment, so a lookup that simply took the first would
  // send the wrong token.
  store_bank({enrollment("enr_a", "Bank A", "tok_a", {account_with_id("acc_a")}),
              enrollment("enr_b", "Bank B", "tok_b", {account_with_id("acc_b")})});
  // The reply carries only the two amounts; the account id and the currency "USD" in the answer
  // are added by the program.
  teller_.server().on("GET", "/accounts/acc_b/balances",
                      FakeResponse::json(200, R"({"available":"10.00","ledger":"12.00"})"));

  EXPECT_EQ(resolved("teller_get_balance", {{"account_id", "acc_b"}}),
            json::Value({{"balance",
                          {{"account_id", "acc_b"},
                           {"available", "10.00"},
                           {"ledger", "12.00"},
                           {"currency", "USD"}}}}));
  ASSERT_EQ(teller_.server().request_count(), 1u);
  EXPECT_EQ(teller_.server().requests()[0].header("Authorization"),
            "Basic " + base64::encode("tok_b:"));

  // Clears the earlier balance request, so the zero below speaks for the unknown id alone.
  teller_.server().clear_records();
  auto unknown = invoke("teller_get_balance", {{"account_id", "x"}});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(rejection(unknown), "No enrollment found for account_id: x");
  EXPECT_EQ(teller_.server().request_count(), 0u);

  // With no arguments at all, the message names the missing key, unlike the lookup failure for an
  // id that is merely unknown.
  auto missing = invoke("teller_get_balance");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(rejection(missing), "command teller_get_balance missing required key account_id");
}

}  // namespace
}  // namespace kiru::bank::testing
