// Categorise-pending and invalidate-auto-categories through the real program's
// `kiru invoke`, over a store written here into a scratch HOME and a fake model.
#include <gtest/gtest.h>

#include "common/json.h"
#include "fakes/model_provider.h"
#include "store/edit_ledger.h"
#include "store/intelligence.h"
#include "store/accounts.h"
#include "store/transactions.h"
#include "support/scratch_home.h"

namespace kiru::categorize {
namespace {

namespace fs = std::filesystem;

// Makes a posted card payment on acc_1, so that a test spells out just the id, the texts and the
// amount. The bank's category is not set here; the test that needs one adds it afterwards through
// `filed`.
store::CachedTransaction posted(std::string id, std::string description, std::string counterparty,
                                std::string amount) {
  store::CachedTransaction t;
  t.id = std::move(id);
  t.account_id = "acc_1";
  t.amount = std::move(amount);
  t.date = "2024-05-02";
  t.description = std::move(description);
  t.counterparty = std::move(counterparty);
  t.status = "posted";
  t.tx_type = "card_payment";
  return t;
}

// Rows travel between a test and the command through the store under the scratch HOME: the test
// writes them, runs the command, then reads the result back with the store's own functions. A test
// that expects payees to reach the model has to configure `model_` and queue its reply before
// calling run().
class PendingCommands : public test::ScratchHomeTest {
 protected:
  // GTEST_SKIP returns at once, so the check has to stand before the base SetUp: with no program
  // built, the test is skipped and no scratch home is prepared.
  void SetUp() override {
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    ScratchHomeTest::SetUp();
  }
  // Info level is requested because the tests look in `err` for the "[Teller]" lines, or for their
  // absence.
  test::RunResult run(const std::string& command) {
    return invoke(command, json::Value::object(), {{"KIRU_LOG", "info"}});
  }
  fakes::FakeModelProvider model_;
};

TEST_F(PendingCommands, NothingCachedAnswersZerosSilently) {
  auto r = run("teller_categorize_pending");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"classified\":0,\"llm_count\":0,\"seed_overrides\":0}\n");
  EXPECT_EQ(r.err.find("[Teller]"), std::string::npos) << r.err;
}

// NETFLIX.COM is a known merchant, so its seed category Entertainment beats the bank's "Shopping".
// "Groceries" is taken as it is, "Restaurants" becomes "Food & Dining", and "Other" decides
// nothing, so that row alone goes to the model.
TEST_F(PendingCommands, TheBanksCategoryDecidesForAMerchantNobodyKnows) {
  model_.configure();
  model_.reply(R"({"1": "Shopping"})");
  auto filed = [](store::CachedTransaction t, std::string bank) {
    t.account_id = "import";  // no account record, as after a file import
    t.category = std::move(bank);
    return t;
  };
  store::upsert_transactions({
      filed(posted("market", "QXV MARKET 1", "", "-12.00"), "Groceries"),
      filed(posted("bistro", "QXV 5", "", "-7.00"), "Other"),
      filed(posted("cafe", "QXV CAFE 9", "", "-4.00"), "Restaurants"),  // the bank's name for ours
      filed(posted("stream", "NETFLIX.COM", "", "-15.49"), "Shopping"),
  });
  auto r = run("teller_categorize_pending");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // llm_count covers the rows settled from the bank's category too: market, bistro and cafe make
  // 3, although one payee was asked about. The seeded stream row is the fourth.
  EXPECT_EQ(r.out, "{\"classified\":4,\"llm_count\":3,\"seed_overrides\":1}\n");
  ASSERT_EQ(model_.request_count(), 1u);
  // The blank line right after entry 1 ends the list, so this also proves that market and cafe
  // were not sent.
  EXPECT_NE(model_.prompts()[0].find("Payees:\n1. QXV 5\n\n"), std::string::npos) << model_.prompts()[0];
  const auto intel = store::get_tx_intelligence_map();
  EXPECT_EQ(intel.at("market").category, "Groceries");
  EXPECT_EQ(intel.at("bistro").category, "Shopping");
  EXPECT_EQ(intel.at("cafe").category, "Food & Dining");
  EXPECT_EQ(intel.at("stream").category, "Entertainment");
}

TEST_F(PendingCommands, MerchantPassThenOneCategoriserRun) {
  model_.configure();
  // The reply is keyed by the payee's number in the prompt: 1 is Pay One, 2 is Pay Two.
  model_.reply(R"({"1": "Groceries", "2": "Uncategorized"})");
  store::save_cached_accounts({json::Value{{"id", "acc_1"}, {"type", "depository"}}});
  store::upsert_transactions({
      posted("known_same", "NETFLIX.COM", "", "-15.49"),
      posted("known_new", "NETFLIX.COM", "", "-15.50"),
      posted("other_set", "QXV SHOP 1", "Zed Store", "-3.00"),
      posted("uncat_row", "QXV 2", "Pay One", "-4.00"),
      posted("no_row", "QXV 3", "Pay Two", "-5.00"),
      posted("user_known", "NETFLIX.COM", "", "-15.51"),
      posted("user_uncat", "QXV 4", "Pay Three", "-6.00"),
  });
  // The fields are id, type, subtype, category and subcategory. A row holding a real category is
  // left alone, while one holding "Uncategorized" still counts as pending.
  store::save_tx_intelligence({
      {"known_same", "expense", "expense", "Entertainment", ""},
      {"other_set", "expense", "expense", "Shopping", ""},
      {"uncat_row", "expense", "expense", "Uncategorized", ""},
  });
  // Neither transaction has an intelligence row yet. The second override matters most:
  // "Uncategorized" chosen by the user is a decision, so Pay Three must not appear in the prompt.
  ASSERT_TRUE(store::override_tx_category_recorded({"user_known"}, "Travel", "", "user"));
  ASSERT_TRUE(store::override_tx_category_recorded({"user_uncat"}, "Uncategorized", "", "user"));

  auto r = run("teller_categorize_pending");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The two classified rows are known_new, from the seeds, and uncat_row, from the model.
  // llm_count is 2 because the "Uncategorized" answer for no_row is counted too, whereas the log
  // line counts the one model result that was saved.
  EXPECT_EQ(r.out, "{\"classified\":2,\"llm_count\":2,\"seed_overrides\":1}\n");
  EXPECT_NE(r.err.find("[Teller] categorize_pending: saved 2 (1 seed overrides, 1 LLM results)"),
            std::string::npos)
      << r.err;
  ASSERT_EQ(model_.request_count(), 1u);
  EXPECT_NE(model_.prompts()[0].find("Payees:\n1. Pay One\n2. Pay Two\n\n"), std::string::npos)
      << model_.prompts()[0];

  const auto intel = store::get_tx_intelligence_map();
  EXPECT_EQ(intel.at("known_same").subcategory, "");  // not rewritten
  EXPECT_EQ(intel.at("known_new").category, "Entertainment");
  EXPECT_EQ(intel.at("known_new").tx_type, "expense");
  EXPECT_EQ(intel.at("known_new").tx_subtype, "expense");
  EXPECT_EQ(intel.at("other_set").category, "Shopping");
  EXPECT_EQ(intel.at("uncat_row").category, "Groceries");
  EXPECT_EQ(intel.at("uncat_row").tx_type, intel.at("uncat_row").tx_subtype);
  // An "Uncategorized" answer is not stored, so the transaction stays without a row.
  EXPECT_FALSE(intel.contains("no_row"));
  EXPECT_EQ(intel.at("user_known").category, "Travel");
  EXPECT_EQ(intel.at("user_uncat").category, "Uncategorized");

  // Overridden rows stay through the invalidation.
  auto cleared = run("teller_invalidate_auto_categories");
  ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
  // The four are known_same, known_new, other_set and uncat_row; no_row had nothing to delete.
  // user_uncat is preserved although its category is "Uncategorized".
  EXPECT_EQ(cleared.out, "{\"deleted\":4,\"preserved_overrides\":2}\n");
  EXPECT_NE(cleared.err.find("[Teller] Invalidated 4 auto-categorized rows (2 manual overrides preserved)"),
            std::string::npos)
      << cleared.err;
  const auto left = store::get_tx_intelligence_map();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(left.at("user_known").category, "Travel");
}

TEST_F(PendingCommands, InvalidateWithoutOverridesDeletesEverything) {
  store::upsert_transactions({posted("a", "QXV 1", "", "-1.00"), posted("b", "QXV 2", "", "-2.00")});
  store::save_tx_intelligence({{"a", "expense", "expense", "Tax", ""},
                               {"b", "expense", "expense", "Housing", ""}});
  auto first = run("teller_invalidate_auto_categories");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "{\"deleted\":2,\"preserved_overrides\":0}\n");
  EXPECT_TRUE(store::get_tx_intelligence_map().empty());
  // A second run finds no rows left and still answers normally, with zeros.
  auto again = run("teller_invalidate_auto_categories");
  EXPECT_EQ(again.out, "{\"deleted\":0,\"preserved_overrides\":0}\n");
}

}  // namespace
}  // namespace kiru::categorize
