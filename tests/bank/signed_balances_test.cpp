#include "bank/signed_balances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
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

json::Value balances_enrollment(const std::string& id, const std::string& token,
                       const std::vector<TellerAccount>& accounts) {
  auto blob = platform::dpapi_protect(token);
  EXPECT_TRUE(blob.has_value());
  return json::Value{{"enrollment_id", id},
                     {"institution_name", id},
                     {"access_token_encrypted", base64::encode(blob.value_or(""))},
                     {"accounts", accounts_to_json(accounts)}};
}

TellerAccount account(std::string id, std::string type) {
  TellerAccount a;
  a.id = std::move(id);
  a.type = std::move(type);
  return a;
}

class SignedBalances : public BankHome {
 protected:
  void SetUp() override {
    BankHome::SetUp();
    const auto& pki = TestPki::shared();
    ASSERT_TRUE(vault::vault_entry_set(KEY_CERT_PEM, base64::encode(pki.client.cert_pem)));
    ASSERT_TRUE(vault::vault_entry_set(KEY_KEY_PEM,
                                       base64::encode(*platform::dpapi_protect(pki.client.key_pem))));
    // Every balances path answers with the "available" text set for its account.
    teller_.server().set_fallback([this](const RecordedRequest& r) {
      std::lock_guard lock(m_);
      for (const auto& [id, body] : answers_) {
        if (r.path == "/accounts/" + id + "/balances") return body;
      }
      return FakeResponse::json(404, "no such account");
    });
  }
  void answer(const std::string& id, const std::string& available) {
    std::lock_guard lock(m_);
    answers_[id] = FakeResponse::json(200, json::dump(json::Value{{"available", available}}));
  }
  void answer_raw(const std::string& id, FakeResponse r) {
    std::lock_guard lock(m_);
    answers_[id] = std::move(r);
  }
  // The balances paths asked for, in order.
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (const auto& r : teller_.server().requests()) out.push_back(r.path);
    return out;
  }

  FakeTeller teller_;
  std::mutex m_;
  std::map<std::string, FakeResponse> answers_;
};

TEST_F(SignedBalances, SignsExactlyCreditAccounts) {
  struct Case {
    std::string type;
    std::string available;
    double amount;
  };
  const std::vector<Case> cases = {
      {"credit", "250.00", -250.0},  {"credit", "-12.5", -12.5},
      {"depository", "-12.5", -12.5}, {"Credit", "250", 250.0},
      {"depository", "1e3", 1000.0},   {"depository", "1,234.00", 0.0},
      {"depository", " 5", 0.0},       {"credit", "+7", -7.0},
  };
  std::vector<TellerAccount> accounts;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string id = fmt::format("acc_{}", i);
    accounts.push_back(account(id, cases[i].type));
    answer(id, cases[i].available);
  }
  ASSERT_TRUE(save_enrollments({balances_enrollment("enr_1", "tok", accounts)}));

  auto got = fetch_signed_balances(std::nullopt);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((*got)[i].first, fmt::format("acc_{}", i));
    EXPECT_EQ((*got)[i].second, cases[i].amount) << cases[i].type << " " << cases[i].available;
  }
}

TEST_F(SignedBalances, MissingAvailableIsZeroAndNegativeZeroForCredit) {
  ASSERT_TRUE(save_enrollments(
      {balances_enrollment("enr_1", "tok", {account("acc_d", "depository"), account("acc_c", "credit")})}));
  answer_raw("acc_d", FakeResponse::json(200, R"({"ledger":"9"})"));
  answer_raw("acc_c", FakeResponse::json(200, R"({"available":3})"));
  auto got = fetch_signed_balances(std::nullopt);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].second, 0.0);
  EXPECT_FALSE(std::signbit((*got)[0].second));
  EXPECT_EQ((*got)[1].second, 0.0);
  EXPECT_TRUE(std::signbit((*got)[1].second));
}

TEST_F(SignedBalances, FollowsStoredOrderAndTheIdList) {
  ASSERT_TRUE(save_enrollments(
      {balances_enrollment("enr_1", "tok_1", {account("b", "depository"), account("a", "depository")}),
       balances_enrollment("enr_2", "tok_2", {account("c", "credit")})}));
  for (auto id : {"a", "b", "c"}) answer(id, "1");

  auto all = fetch_signed_balances(std::nullopt);
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(*all, (std::vector<SignedBalance>{{"b", 1.0}, {"a", 1.0}, {"c", -1.0}}));

  teller_.server().clear_records();
  auto some = fetch_signed_balances(std::vector<std::string>{"c", "a", "zzz"});
  ASSERT_TRUE(some.has_value()) << some.error();
  EXPECT_EQ(*some, (std::vector<SignedBalance>{{"a", 1.0}, {"c", -1.0}}));
  EXPECT_EQ(asked(), (std::vector<std::string>{"/accounts/a/balances", "/accounts/c/balances"}));

  for (const auto& ids : {std::vector<std::string>{}, std::vector<std::string>{"nope"}}) {
    teller_.server().clear_records();
    auto none = fetch_signed_balances(ids);
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(teller_.server().request_count(), 0u);
  }
}

TEST_F(SignedBalances, FailedRequestLeavesTheAccountOut) {
  ASSERT_TRUE(save_enrollments(
      {balances_enrollment("enr_1", "tok", {account("acc_bad", "depository"), account("acc_ok", "credit")})}));
  answer_raw("acc_bad", FakeResponse::json(503, "busy"));
  answer("acc_ok", "40");
  log::Capture logs;
  auto got = fetch_signed_balances(std::nullopt);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (std::vector<SignedBalance>{{"acc_ok", -40.0}}));
  std::vector<log::Line> warnings;
  for (const auto& l : logs.lines()) {
    if (l.message.starts_with("Balance fetch failed for ")) warnings.push_back(l);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].message,
            "Balance fetch failed for acc_bad: Teller API error (503 Service Unavailable): busy");
}

TEST_F(SignedBalances, EveryTokenMustDecryptEvenWhenNotNeeded) {
  json::Value broken = balances_enrollment("enr_2", "tok_2", {account("b", "depository")});
  broken["access_token_encrypted"] = base64::encode("not a blob");
  ASSERT_TRUE(save_enrollments({balances_enrollment("enr_1", "tok_1", {account("a", "depository")}), broken}));
  answer("a", "1");
  auto got = fetch_signed_balances(std::vector<std::string>{"a"});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("DPAPI unprotect failed: ")) << got.error();
}

TEST_F(SignedBalances, SetupFailures) {
  ASSERT_TRUE(save_enrollments({}));
  auto empty = fetch_signed_balances(std::nullopt);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(vault::vault_entry_set(KEY_KEY_PEM,
                                     base64::encode(*platform::dpapi_protect("not a key"))));
  auto bad_key = fetch_signed_balances(std::nullopt);
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_TRUE(bad_key.error().starts_with("Failed to build mTLS client: Failed to build mTLS identity: "))
      << bad_key.error();

  ASSERT_TRUE(vault::vault_entry_remove(KEY_CERT_PEM));
  EXPECT_EQ(fetch_signed_balances(std::nullopt).error(), "Teller certificate not configured");
}

}  // namespace
}  // namespace kiru::bank::testing
