// The delta step in a scratch HOME, against the fake model provider, which
// counts the categoriser's requests.
#include "analysis/delta_intelligence.h"
#include "analysis/delta_intelligence_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/distinct_merchant_names.h"
#include "analytics/name_cleaning.h"
#include "analytics/record_fields.h"
#include "analytics/subcategory.h"
#include "common/log.h"
#include "fakes/model_provider.h"
#include "merchants/merchant_store.h"
#include "store/connection.h"
#include "store/db.h"
#include "support/scratch_home.h"

namespace kiru::analysis {
namespace {

using json::Value;

// Every value is text, the amount included. The tests mark money in with a positive amount and
// tx_type "deposit"; the defaults describe a card payment of 20.00 going out. With
// counterparty_name empty, the description is what names the merchant.
Value delta_tx(std::string id, std::string description, std::string amount = "-20.00",
               std::string tx_type = "card_payment") {
  return {{"id", std::move(id)},         {"description", std::move(description)},
          {"amount", std::move(amount)}, {"tx_type", std::move(tx_type)},
          {"status", "posted"},          {"account_type", "depository"},
          {"counterparty_name", ""},     {"category", "Uncategorized"}};
}

// The id becomes the key and the classification the value, so of two rows with the same id the
// later one would win.
store::TxIntelligenceMap stored_rows(const std::vector<store::TxIntelligence>& rows) {
  store::TxIntelligenceMap map;
  for (const auto& row : rows) map[row.tx_id] = row;
  return map;
}

class DeltaIntelligence : public test::ScratchHomeTest {
 protected:
  // The base runs first so that the merchant store is loaded with the scratch HOME already in
  // place.
  void SetUp() override {
    ScratchHomeTest::SetUp();
    merchants::load_merchant_store();
  }
  // Inside the fixture the bare name DeltaIntelligence means the fixture itself, so the result
  // type has to be fully qualified.
  kiru::analysis::DeltaIntelligence run(const std::vector<Value>& txs,
                                        const store::TxIntelligenceMap& loaded) {
    // The merchant lists are read from the members at the time of the call, so a test can replace
    // one of them before it calls run.
    return update_delta_intelligence(txs, loaded, income, recurring, snapshot);
  }
  // ZQX BOTH stands here and among the snapshot's subscriptions, which lets a test see which list
  // wins. The lower-case payroll name has to match the description ZQX PAYROLL, so the match must
  // not depend on the case used in this list.
  std::vector<Value> income = {{{"merchant", "zqx payroll"}}, {{"merchant", "ZQX BOTH"}}};
  std::vector<Value> recurring = {{{"merchant", "ZQX POWER"}}};
  Value snapshot = {{"groups", {{"subscriptions", {{{"merchant", "ZQX BOTH"}}, {{"merchant", "ZQX TUBE"}}}}}}};
  fakes::FakeModelProvider model_;
};

TEST_F(DeltaIntelligence, NothingNewMeansNoCategoriserCall) {
  model_.configure();
  // A usable reply is ready, so a request count of zero means that the step did not ask, not that
  // it had no model to ask.
  model_.reply(R"({"1":"Shopping"})");
  const std::vector<Value> txs = {delta_tx("a", "ZQX SHOP"), delta_tx("b", "ZQX CAFE")};
  const auto loaded = stored_rows({{"a", "expense", "one_time_expense", "Shopping", ""},
                                   {"b", "expense", "one_time_expense", "Dining", ""}});
  log::Capture capture;
  const auto out = run(txs, loaded);
  EXPECT_EQ(out.new_rows, 0u);
  EXPECT_EQ(model_.request_count(), 0u);
  EXPECT_FALSE(capture.contains("[Delta] Persisting"));
  EXPECT_TRUE(out.intelligence == loaded);
  // The loaded rows were handed in without being saved, so an empty store shows that the reused
  // rows were not written back.
  EXPECT_TRUE(store::get_tx_intelligence_map().empty());
}

TEST_F(DeltaIntelligence, NewRowsAreCategorisedByTheModelAndStored) {
  model_.configure();
  // The reply's keys number the new names from 1. n2 comes third in the batch but takes the answer
  // under "2", because old3 before it has a row already and gets no number.
  model_.reply(R"({"1":"Shopping","2":"Food & Dining"})");
  store::TxIntelligenceMap loaded;
  // Of these 150 rows only old3 has a transaction in the batch, yet the log line reports 150
  // reused: it counts the loaded map, not the matches. The result then holds 150 + 2 = 152 rows.
  for (int i = 0; i < 150; ++i) {
    const std::string id = "old" + std::to_string(i);
    loaded[id] = {"expense", "one_time_expense", "Shopping", ""};
  }
  // The last two transactions have an empty id and no id at all. A row is keyed by its id, so
  // neither can have one, and new_rows stays at 2.
  const std::vector<Value> txs = {delta_tx("n1", "ZQX GADGETS"), delta_tx("old3", "ZQX SHOP"),
                                  delta_tx("n2", "ZQX NOODLES"), delta_tx("", "ZQX EMPTY"),
                                  {{"description", "ZQX NO ID"}, {"amount", "-1.00"}}};
  log::Capture capture;
  const auto out = run(txs, loaded);
  EXPECT_EQ(model_.request_count(), 1u);
  EXPECT_TRUE(capture.contains("[Delta] Persisting intelligence for 2 new transactions (reused 150 from DB)"));
  EXPECT_EQ(out.new_rows, 2u);
  EXPECT_EQ(out.intelligence.size(), 152u);
  const store::TxClassification& n1 = out.intelligence.at("n1");
  EXPECT_EQ(n1.tx_type, "expense");
  EXPECT_EQ(n1.tx_subtype, "one_time_expense");
  EXPECT_EQ(n1.category, "Shopping");
  // The expected value comes from the same function the rules live in, so a change to those rules
  // does not break this check.
  EXPECT_EQ(n1.subcategory, analytics::infer_subcategory("Shopping", "ZQX GADGETS", ""));
  EXPECT_EQ(out.intelligence.at("n2").category, "Food & Dining");
  const auto stored = store::get_tx_intelligence_map();
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored.at("n1") == n1);
}

TEST_F(DeltaIntelligence, FlowClassesOfNewAndStoredRows) {
  // The first five ids have no loaded row and are classed from scratch. The other four have one,
  // and their merchants are chosen so that keeping the stored class and deriving it again can be
  // told apart.
  const std::vector<Value> txs = {
      delta_tx("both", "ZQX BOTH"),
      delta_tx("pay_out", "ZQX PAYROLL"),
      delta_tx("wire", "ZQX WIRE", "-50.00", "transfer"),
      delta_tx("power", "ZQX POWER"),
      delta_tx("gift", "ZQX AUNT", "300.00", "deposit"),
      delta_tx("salary", "ZQX PAYROLL", "3000.00", "deposit"),
      delta_tx("sub_kept", "ZQX OTHER"),
      delta_tx("transfer_kept", "ZQX POWER"),
      delta_tx("same", "ZQX CAFE"),
  };
  // Only salary changes: its generic class "income" becomes recurring_income because its merchant
  // is in the income list. sub_kept stays a subscription though ZQX OTHER is in no list, and
  // transfer_kept stays a transfer though ZQX POWER is a recurring merchant. missing keeps
  // "expense", as no transaction in the batch supplies a merchant for it.
  const auto loaded = stored_rows({
      {"salary", "income", "income", "Income", "Salary"},
      {"sub_kept", "expense", "subscription", "Shopping", ""},
      {"transfer_kept", "expense", "transfer", "Utilities", ""},
      {"missing", "expense", "expense", "Shopping", ""},
      {"same", "one_time_expense", "one_time_expense", "Dining", ""},
  });
  // The row the step refreshes is in the store as it was read.
  store::save_tx_intelligence({{"salary", "income", "income", "Income", "Salary"}});
  log::Capture capture;
  const auto out = run(txs, loaded);
  EXPECT_TRUE(capture.contains("[Categorizer] No LLM configured, skipping AI categorization"));
  EXPECT_TRUE(capture.contains("[Delta] Enriching subtype for 1 existing intelligence entries"));
  // both is in two lists and comes out as a subscription, so that list goes before income. pay_out
  // is money out, yet its merchant makes it recurring_income: membership of a list goes before the
  // sign.
  const std::vector<std::pair<std::string, std::string>> classes = {
      {"both", "subscription"},        {"pay_out", "recurring_income"},
      {"wire", "one_time_expense"},    {"power", "recurring_expense"},
      {"gift", "one_time_income"},     {"salary", "recurring_income"},
      {"sub_kept", "subscription"},    {"transfer_kept", "transfer"},
      {"missing", "expense"},          {"same", "one_time_expense"},
  };
  for (const auto& [id, flow_class] : classes) {
    EXPECT_EQ(out.intelligence.at(id).tx_subtype, flow_class) << id;
  }
  // The kind and the flow class are separate fields: a transfer outside the lists keeps the kind
  // "transfer" while its class falls back to one_time_expense.
  EXPECT_EQ(out.intelligence.at("wire").tx_type, "transfer");
  EXPECT_EQ(out.intelligence.at("gift").tx_type, "income");
  EXPECT_EQ(out.intelligence.at("both").category, "Uncategorized");
  const store::TxIntelligence salary{"salary", "income", "recurring_income", "Income", "Salary"};
  EXPECT_TRUE(out.intelligence.at("salary") == salary);
  EXPECT_EQ(out.new_rows, 5u);
  // Only the new rows and the one refreshed row were written.
  const auto stored = store::get_tx_intelligence_map();
  // Five new rows plus the refreshed salary make six. Salary was saved before the run, so its
  // update replaces a row rather than adding one.
  EXPECT_EQ(stored.size(), 6u);
  EXPECT_TRUE(stored.at("salary") == salary);
  EXPECT_FALSE(stored.contains("same"));
}

// A batch large enough to be built in slices gives every transaction the row a
// batch of its own kind gives it, in transaction order.
TEST_F(DeltaIntelligence, ALargeBatchGivesEachTransactionItsOwnRow) {
  // The four kinds end in four different classes (subscription, one_time_income, one_time_expense,
  // recurring_expense), so a row that lands on the wrong transaction shows up as a mismatch.
  const std::vector<Value> kinds = {delta_tx("k0", "ZQX BOTH"), delta_tx("k1", "ZQX AUNT", "300.00", "deposit"),
                                    delta_tx("k2", "ZQX WIRE", "-50.00", "transfer"), delta_tx("k3", "ZQX POWER")};
  const auto small = write_delta_intelligence(kinds, {}, income, recurring, snapshot);
  ASSERT_EQ(small.written.size(), kinds.size());
  std::vector<Value> txs;
  // 9000 divides evenly by the four kinds, so each occurs 2250 times, and neighbouring
  // transactions always differ in kind.
  for (size_t i = 0; i < 9000; ++i) {
    Value tx = kinds[i % kinds.size()];
    tx["id"] = "t" + std::to_string(i);
    txs.push_back(std::move(tx));
  }
  const auto large = write_delta_intelligence(txs, {}, income, recurring, snapshot);
  ASSERT_EQ(large.new_rows, txs.size());
  for (size_t i = 0; i < txs.size(); ++i) {
    // Apart from its id, row i must equal the small batch's row of the same kind. Comparing by
    // index also checks that the order of the transactions is kept.
    store::TxIntelligence expected = small.written[i % kinds.size()];
    expected.tx_id = "t" + std::to_string(i);
    ASSERT_TRUE(large.written[i] == expected) << i;
  }
  // The small batch was written to the same store under k0 to k3, which the t ids do not overlap:
  // 9000 + 4 rows.
  EXPECT_EQ(store::get_tx_intelligence_map().size(), txs.size() + kinds.size());
}

TEST_F(DeltaIntelligence, AnEmptyIncomeMerchantClassesEmptyNames) {
  // The description "..." cleans to an empty name, and the empty merchant is a list entry like
  // another, so the two match. The amount is negative, so recurring_income can only come from that
  // match.
  income = {{{"merchant", ""}}};
  const auto out = run({delta_tx("dots", "...")}, {});
  EXPECT_EQ(out.intelligence.at("dots").tx_subtype, "recurring_income");
}

TEST_F(DeltaIntelligence, ARowTheStoreRefusesStaysInTheResult) {
  {
    // The guard lives in its own block so that the store is released before the step writes to it.
    auto guard = store::lock_cache_db();
    // ABORT undoes just the statement that raised it, so refusing "bad" leaves the insert of
    // "good" free to succeed.
    ASSERT_TRUE(guard.db().exec(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON transaction_intelligence "
        "WHEN NEW.tx_id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  log::Capture capture;
  const auto out = run({delta_tx("bad", "ZQX A"), delta_tx("good", "ZQX B")}, {});
  // new_rows counts the rows that were made, not those the store accepted, so the refused row is
  // included.
  EXPECT_EQ(out.new_rows, 2u);
  EXPECT_TRUE(out.intelligence.contains("bad"));
  EXPECT_TRUE(capture.contains("save_tx_intelligence failed for bad"));
  const auto stored = store::get_tx_intelligence_map();
  EXPECT_FALSE(stored.contains("bad"));
  EXPECT_TRUE(stored.contains("good"));
}

// Typed rows whose descriptions the caller has cleaned already are keyed and
// categorised by those names: the step cleans none of them again (once the
// matcher has seen each name), and the rows are those it gives without them.
TEST_F(DeltaIntelligence, RowsCleanedAlreadyAreNotCleanedAgain) {
  const std::vector<std::string> descriptions = {"ZQX BOTH 1234", "ZQX PAYROLL", "ZQX POWER #77", "ZQX CAFE"};
  // Eight rows go twice through the four descriptions. The prefix gives each batch ids of its own,
  // while the names to be cleaned stay the same from batch to batch.
  const auto batch = [&descriptions](const std::string& prefix) {
    std::vector<Value> txs;
    for (size_t i = 0; i < 8; ++i) txs.push_back(delta_tx(prefix + std::to_string(i), descriptions[i % 4]));
    return txs;
  };
  const auto fields_of = [](const std::vector<Value>& txs) {
    std::vector<analytics::RecordFields> fields(txs.size());
    analytics::read_record_fields(txs, fields);
    return fields;
  };
  const auto cleaned_of = [](const std::vector<analytics::RecordFields>& fields) {
    std::vector<std::string_view> texts;
    for (const auto& f : fields) texts.push_back(f.description);
    return analytics::clean_distinct_descriptions(texts);
  };
  const auto run_typed = [&](const std::vector<analytics::RecordFields>& fields,
                             const analytics::CleanedDescriptions* cleaned) {
    return write_delta_intelligence(fields, {}, income, recurring, snapshot, nullptr, cleaned);
  };
  const std::vector<Value> first = batch("a"), second = batch("b"), third = batch("c");
  const auto first_fields = fields_of(first), second_fields = fields_of(second), third_fields = fields_of(third);
  // The names are cleaned here, ahead of the first reading of the counter, so that this work is
  // not charged to the run being measured.
  const auto second_cleaned = cleaned_of(second_fields);
  // This run has to come before the counter is read. Without it the matcher would meet the names
  // for the first time in the measured run and could raise the count itself.
  const DeltaRows plain = run_typed(first_fields, nullptr);  // the matcher sees the names

  const uint64_t before = analytics::merchant_names_cleaned();
  const DeltaRows given = run_typed(second_fields, &second_cleaned);
  EXPECT_EQ(analytics::merchant_names_cleaned(), before);
  (void)run_typed(third_fields, nullptr);
  // The control: the same descriptions without the cleaned names do raise the counter, so the
  // equality above is not met by a counter that stands still.
  EXPECT_GT(analytics::merchant_names_cleaned(), before);

  ASSERT_EQ(given.written.size(), plain.written.size());
  for (size_t i = 0; i < plain.written.size(); ++i) {
    store::TxIntelligence expected = plain.written[i];
    expected.tx_id = "b" + std::to_string(i);
    EXPECT_TRUE(given.written[i] == expected) << i;
  }
}

TEST(SelectTransactionsWithoutIntelligence, OnlyNonEmptyTextIdsWithoutARow) {
  // Index 1 has a row, 2 has an empty id, 3 a number for an id and 4 no id. The second "a" at
  // index 6 is still selected, because repeats within the batch are not merged.
  const std::vector<Value> txs = {{{"id", "a"}}, {{"id", "b"}}, {{"id", ""}}, {{"id", 7}},
                                  Value::object(), {{"id", "c"}}, {{"id", "a"}}};
  // The row for "b" holds nothing but empty texts and still counts: what matters is that the key
  // is present.
  const store::TxIntelligenceMap intel = {{"b", {"", "", "", ""}}};
  EXPECT_EQ(select_transactions_without_intelligence(txs, intel), (std::vector<size_t>{0, 5, 6}));
}

TEST(ChooseFlowClass, SetsInOrderThenTheKind) {
  const FlowClassMerchants sets{{"S", "X"}, {"I", "X"}, {"R", "I"}};
  EXPECT_EQ(choose_flow_class(sets, "X", "income"), "subscription");
  EXPECT_EQ(choose_flow_class(sets, "I", "expense"), "recurring_income");
  EXPECT_EQ(choose_flow_class(sets, "R", "income"), "recurring_expense");
  EXPECT_EQ(choose_flow_class(sets, "Z", "income"), "one_time_income");
  // Outside the sets only the kind "income" gives one_time_income here; a transfer falls to
  // one_time_expense just as an expense does.
  EXPECT_EQ(choose_flow_class(sets, "Z", "transfer"), "one_time_expense");
  EXPECT_EQ(choose_flow_class(sets, "z", "expense"), "one_time_expense");
}

}  // namespace
}  // namespace kiru::analysis
