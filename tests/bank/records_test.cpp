#include "bank/records.h"

#include <gtest/gtest.h>

#include "bank_fixture.h"
#include "common/base64.h"
#include "common/log.h"
#include "platform/protect.h"
#include "vault/vault_store.h"

namespace kiru::bank::testing {
namespace {

using RecordsTest = BankHome;

std::string protect(std::string_view plaintext) {
  auto blob = platform::dpapi_protect(plaintext);
  EXPECT_TRUE(blob.has_value()) << blob.error();
  return blob.value_or("");
}

json::Value entry(std::string id, std::string token, json::Value accounts = json::Value::array()) {
  return json::Value{{"enrollment_id", id},
                     {"institution_name", "Bank " + id},
                     {"access_token_encrypted", base64::encode(protect(token))},
                     {"accounts", std::move(accounts)}};
}

void store(std::string_view key, std::string_view value) {
  auto s = vault::vault_entry_set(key, value);
  ASSERT_TRUE(s.has_value()) << s.error();
}

TEST_F(RecordsTest, EnrollmentTextsThatAreNotAnArrayFail) {
  struct Case {
    const char* stored;
  } cases[] = {{"{}"}, {"not json"}, {"[] x"}, {"\"[]\""}, {"null"}};
  for (const auto& c : cases) {
    store(KEY_ENROLLMENTS, c.stored);
    auto loaded = load_enrollments();
    ASSERT_FALSE(loaded.has_value()) << c.stored;
    EXPECT_TRUE(loaded.error().starts_with("Invalid enrollments JSON: ")) << loaded.error();
    EXPECT_GT(loaded.error().size(), std::string_view("Invalid enrollments JSON: ").size());
  }
}

TEST_F(RecordsTest, AbsentOrEmptyArrayGivesNoEnrollments) {
  auto absent = load_enrollments();
  ASSERT_TRUE(absent.has_value()) << absent.error();
  EXPECT_TRUE(absent->empty());

  store(KEY_ENROLLMENTS, " [ ] ");
  auto empty = load_enrollments();
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST_F(RecordsTest, EntriesWithoutATextIdAreSkippedWithAWarning) {
  json::Value good = entry("enr_1", "tok");
  json::Value stored = json::Value::array(
      {json::Value{{"enrollment_id", ""}}, json::Value{{"enrollment_id", 7}}, "a string", good});
  store(KEY_ENROLLMENTS, json::dump(stored));

  log::Capture cap;
  auto loaded = load_enrollments();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].enrollment_id, "enr_1");
  EXPECT_EQ(cap.count("[Teller] Skipping enrollment with empty enrollment_id"), 3u);
  for (const auto& line : cap.lines()) {
    if (line.message.starts_with("[Teller] Skipping")) {
      EXPECT_EQ(line.level, log::Level::Warn);
    }
  }
}

TEST_F(RecordsTest, OneBadTokenFailsTheWholeLoadAndNamesItsEnrollment) {
  json::Value bad = entry("enr_bad", "tok");
  bad["access_token_encrypted"] = "abc";  // length not a multiple of four
  store(KEY_ENROLLMENTS, json::dump(json::Value::array({entry("enr_ok", "t"), bad})));

  auto loaded = load_enrollments();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Invalid access token base64 for enrollment enr_bad: " +
                                base64::decode("abc").error());

  bad["access_token_encrypted"] = "dG9r\n";  // no white space either
  store(KEY_ENROLLMENTS, json::dump(json::Value::array({bad})));
  EXPECT_FALSE(load_enrollments().has_value());
}

TEST_F(RecordsTest, MembersOfTheWrongTypeTakeDefaults) {
  json::Value no_accounts = entry("e1", "t");
  no_accounts.erase("accounts");
  no_accounts.erase("access_token_encrypted");  // empty text: empty bytes
  no_accounts["institution_name"] = 5;
  json::Value object_accounts = entry("e2", "t", json::Value::object());
  json::Value odd_account = entry(
      "e3", "t", json::Value::array({"just text", json::Value{{"id", "a1"}, {"name", 9}}}));
  store(KEY_ENROLLMENTS, json::dump(json::Value::array({no_accounts, object_accounts, odd_account})));

  auto loaded = load_enrollments();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[0].institution_name, "");
  EXPECT_EQ((*loaded)[0].access_token_encrypted, "");
  EXPECT_TRUE((*loaded)[0].accounts.empty());
  EXPECT_TRUE((*loaded)[1].accounts.empty());
  ASSERT_EQ((*loaded)[2].accounts.size(), 2u);
  EXPECT_EQ((*loaded)[2].accounts[0], TellerAccount{});
  EXPECT_EQ((*loaded)[2].accounts[1].id, "a1");
  EXPECT_EQ((*loaded)[2].accounts[1].name, "");
}

TEST_F(RecordsTest, SaveThenLoadKeepsOrderAndUnknownMembers) {
  TellerAccount acc{"acc_1", "Checking", "1234", "depository", "checking", "Chase"};
  json::Value first = entry("enr_b", "tok-b", json::Value(accounts_to_json({acc})));
  first["added_by"] = "phone";
  json::Value second = entry("enr_a", "tok-a");
  ASSERT_TRUE(save_enrollments({first, second}).has_value());

  auto text = vault::vault_entry_get(KEY_ENROLLMENTS);
  ASSERT_TRUE(text.has_value() && text->has_value());
  EXPECT_EQ(**text, json::dump(json::Value::array({first, second})));
  EXPECT_TRUE((**text).starts_with("[{\"access_token_encrypted\":")) << **text;
  EXPECT_NE((**text).find("\"added_by\":\"phone\""), std::string::npos);

  auto loaded = load_enrollments();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].enrollment_id, "enr_b");
  EXPECT_EQ((*loaded)[0].institution_name, "Bank enr_b");
  EXPECT_EQ((*loaded)[0].accounts, std::vector<TellerAccount>{acc});
  EXPECT_EQ((*loaded)[1].enrollment_id, "enr_a");
  EXPECT_EQ(decrypt_enrollment_token((*loaded)[0].access_token_encrypted).value_or(""),
            "tok-b");
}

TEST_F(RecordsTest, AccountObjectsHaveTheSixMembersInByteOrder) {
  auto objects = accounts_to_json({TellerAccount{"i", "n", "", "t", "s", "inst"}});
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(json::dump(objects[0]),
            R"({"id":"i","institution":"inst","last_four":"","name":"n","subtype":"s","type":"t"})");
}

class CredentialsTest : public BankHome {
 protected:
  const std::string cert = "  -----BEGIN CERTIFICATE-----\nMII\n-----END CERTIFICATE-----\n";
  const std::string key = "-----BEGIN PRIVATE KEY-----\nMIG\n-----END PRIVATE KEY-----\n\n";

  void store_both() {
    store(KEY_CERT_PEM, base64::encode(cert));
    store(KEY_KEY_PEM, base64::encode(protect(key)));
  }
};

TEST_F(CredentialsTest, LoadsTextsAsStoredWithoutEnrollments) {
  store_both();
  auto creds = load_teller_credentials();
  ASSERT_TRUE(creds.has_value()) << creds.error();
  EXPECT_EQ(creds->cert_pem, cert);
  EXPECT_EQ(creds->key_pem, key);
  EXPECT_TRUE(creds->enrollments.empty());
}

TEST_F(CredentialsTest, EachStepFailsWithItsText) {
  const std::string not_utf8 = "\xff\xfe";
  auto other_users_blob = [&] {
    platform::testing::set_identity(4242, std::nullopt);
    std::string blob = protect(key);
    platform::testing::set_identity(std::nullopt, std::nullopt);
    return blob;
  };
  struct Case {
    std::string name;
    std::optional<std::string> cert_value;
    std::optional<std::string> key_value;
    std::optional<std::string> enrollments;
    std::string prefix;  // of the error
  } cases[] = {
      {"no cert", std::nullopt, base64::encode(protect(key)), std::nullopt,
       "Teller certificate not configured"},
      {"cert base64", "a b=", std::nullopt, std::nullopt, "Invalid cert base64: "},
      {"cert utf8", base64::encode(not_utf8), std::nullopt, std::nullopt, "Invalid cert PEM: "},
      {"no key", base64::encode(cert), std::nullopt, std::nullopt, "Teller key not configured"},
      {"key base64", base64::encode(cert), "@@@@", std::nullopt, "Invalid key base64: "},
      {"key of another user", base64::encode(cert), base64::encode(other_users_blob()),
       std::nullopt, "DPAPI unprotect failed: "},
      {"key utf8", base64::encode(cert), base64::encode(protect(not_utf8)), std::nullopt,
       "Invalid key PEM: "},
      {"enrollments", base64::encode(cert), base64::encode(protect(key)), "{}",
       "Invalid enrollments JSON: "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(vault::vault_entries_remove({std::string(KEY_CERT_PEM), std::string(KEY_KEY_PEM),
                                             std::string(KEY_ENROLLMENTS)})
                    .has_value());
    if (c.cert_value) store(KEY_CERT_PEM, *c.cert_value);
    if (c.key_value) store(KEY_KEY_PEM, *c.key_value);
    if (c.enrollments) store(KEY_ENROLLMENTS, *c.enrollments);
    auto creds = load_teller_credentials();
    ASSERT_FALSE(creds.has_value()) << c.name;
    EXPECT_TRUE(creds.error().starts_with(c.prefix)) << c.name << ": " << creds.error();
  }
}

TEST_F(RecordsTest, TokenForAccountPicksTheFirstHolderOrTheOnlyEnrollment) {
  auto enrollment = [](std::string id, std::string token, std::vector<std::string> accounts) {
    TellerEnrollment e;
    e.enrollment_id = std::move(id);
    e.access_token_encrypted = protect(token);
    for (auto& a : accounts) {
      TellerAccount account;
      account.id = std::move(a);
      e.accounts.push_back(std::move(account));
    }
    return e;
  };
  std::vector<TellerEnrollment> two = {enrollment("e1", "tok1", {"a1", "shared"}),
                                       enrollment("e2", "tok2", {"a2", "shared"})};
  EXPECT_EQ(access_token_for_account(two, "a2").value_or("?"), "tok2");
  EXPECT_EQ(access_token_for_account(two, "shared").value_or("?"), "tok1");
  EXPECT_EQ(access_token_for_account(two, "A2").error(), "No enrollment found for account_id: A2");
  EXPECT_EQ(access_token_for_account({}, "a1").error(), "No enrollment found for account_id: a1");

  std::vector<TellerEnrollment> one = {enrollment("e1", "tok1", {})};
  EXPECT_EQ(access_token_for_account(one, "unknown").value_or("?"), "tok1");

  one[0].access_token_encrypted = "not a blob";
  auto broken = access_token_for_account(one, "unknown");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("DPAPI unprotect failed: ")) << broken.error();
}

TEST_F(RecordsTest, DecryptsEnrollmentTokens) {
  auto blob = platform::dpapi_protect(" tok_123 \n");
  ASSERT_TRUE(blob);
  EXPECT_EQ(decrypt_enrollment_token(*blob).value(), " tok_123 \n");

  auto bad = platform::dpapi_protect("ab\xff" "cd");
  ASSERT_TRUE(bad);
  EXPECT_EQ(decrypt_enrollment_token(*bad).error(),
            "Invalid token bytes: invalid utf-8 sequence of 1 bytes from index 2");

  EXPECT_EQ(decrypt_enrollment_token("plain").error(),
            "DPAPI unprotect failed: Invalid argument (os error 22)");
}

}  // namespace
}  // namespace kiru::bank::testing
