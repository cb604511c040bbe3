// An answer given from the transaction list a long-lived process keeps is the one a
// fresh process gives, after this process's writes and another process's
// (store/kept_reads_test.cpp: the kept lists themselves follow every write).
#include "questions/engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "merchants/merchant_store.h"
#include "merchants/profile.h"
#include "store/cached_transactions.h"
#include "store/edits_testing.h"
#include "store/transactions.h"
#include "support/cached_row.h"
#include "support/clock.h"
#include "support/scratch_home.h"

namespace kiru::questions {
namespace {

// An error is turned into text as well, so a failed answer shows up as a readable difference in
// the comparison.
std::string refund_answer() {
  auto r = answer_finance_question("Did I get a refund?");
  return r ? json::dump(*r) : "error: " + r.error();
}

TEST(KeptAnswer, IsTheAnswerOfAFreshProcessAfterEachWrite) {
  test::ScratchHome home;
  test::EnvVar tz("TZ", "UTC");
  // The list is read once after these rows are stored and before the writes below, so an answer
  // from a list that missed a write would still count the excluded refund.
  store::upsert_transactions({test::posted_card_row("t1", "2026-03-15", "SQ STARBUCKS 123", "-5.75"),
                              test::posted_card_row("t2", "2026-03-12", "AMAZON REFUND", "20.00"),
                              test::posted_card_row("t3", "2026-02-10", "ACME REFUND", "40.00")});
  (void)store::ensure_cached_shared();
  // The writes add up: the first excludes t2 and the second t3, so after the second round neither
  // refund row is left in.
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"this process", [] { ASSERT_TRUE(store::set_transactions_excluded({"t2"}, true)); }},
      {"another process",
       [&] {
         // This process makes no store call of its own here and can learn of the change only from
         // what the other process stored.
         auto r = test::run_kiru({"invoke", "transaction_exclude_toggle",
                                  json::dump(json::Value{{"tx_ids_json", json::Value::array({"t3"})},
                                                         {"excluded", true}})},
                                 home.env());
         // A failed ASSERT leaves only this lambda; the loop still goes on to compare the answers.
         ASSERT_EQ(r.exit_code, 0) << r.err;
       }},
  };
  for (const auto& [name, write] : writes) {
    write();
    auto fresh = home.invoke("teller_chat", {{"query", "Did I get a refund?"}});
    EXPECT_EQ(fresh.exit_code, 0) << name << fresh.err;
    // The command ends its output with a line break, which the answer itself does not have.
    EXPECT_EQ(refund_answer() + "\n", fresh.out) << name;
  }
}

// The bills answer is kept with the list; it still follows the merchant set and
// the day.
TEST(KeptAnswer, BillsFollowTheMerchantsAndTheDay) {
  test::ScratchHome home;
  test::EnvVar tz("TZ", "UTC");
  test::FixedClock clock(test::day_at("2026-03-20"));
  // Four equal charges a month apart, the last 18 days before the fixed day, make a bill that is
  // still running.
  store::upsert_transactions({test::posted_card_row("b1", "2025-12-02", "GRIDCO UTILITY", "-80.00"),
                              test::posted_card_row("b2", "2026-01-02", "GRIDCO UTILITY", "-80.00"),
                              test::posted_card_row("b3", "2026-02-02", "GRIDCO UTILITY", "-80.00"),
                              test::posted_card_row("b4", "2026-03-02", "GRIDCO UTILITY", "-80.00")});
  (void)store::ensure_cached_shared();
  const auto bills = [] {
    auto r = answer_finance_question("Upcoming bills");
    return r ? json::dump(*r) : "error: " + r.error();
  };
  const std::string first = bills();
  EXPECT_NE(first.find("GRIDCO UTILITY"), std::string::npos) << first;
  // A second call with nothing changed must give the same text.
  EXPECT_EQ(bills(), first);

  merchants::MerchantProfile p;
  p.display_name = "Gridco Energy";
  // The profile is stored under the merchant's key while the transactions stay as they are, so a
  // bills answer tied to the list alone would keep the old name.
  merchants::append_merchant_profiles({{"GRIDCO UTILITY", p}});
  EXPECT_NE(bills().find("Gridco Energy"), std::string::npos) << bills();

  // Only the clock moves here; neither the list nor the merchants change.
  clock.set(test::day_at("2026-12-20"));  // long past the last charge
  EXPECT_EQ(bills().find("Gridco"), std::string::npos) << bills();
}

}  // namespace
}  // namespace kiru::questions
