/*
 * Checks the helpers that turn stored transactions into text-only records and those records into
 * typed classifier inputs, plus two small ones for merchant names and money text. The fixture
 * tests build rows with row() and join them to an intelligence map by transaction id and to an
 * account table by account id, then look at the JSON that comes out. The remaining tests pass
 * literal records straight in. What they share is leniency: a missing, mistyped or out-of-range
 * input gives a default, not an error.
 */
#include "analysis/analysis_record.h"
#include "analysis/analysis_record_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace kiru::analysis {
namespace {

using json::Value;

using IntelMap = store::TxIntelligenceMap;

// Columns other than the three arguments are fixed. The exclusion flag, merchant override and
// source type have no place among the thirteen keys, so any of them reaching the output would
// break the exact dump below.
store::CachedTransaction row(std::string id, std::string account_id, std::string amount) {
  store::CachedTransaction tx;
  tx.id = std::move(id);
  tx.account_id = std::move(account_id);
  tx.amount = std::move(amount);
  tx.date = "2024-03-05";
  tx.description = "SQ *BLUE BOTTLE";
  tx.category = "Shopping";  // the row's own column, never carried
  tx.counterparty = "Blue Bottle";
  tx.tx_type = "card_payment";
  tx.status = "posted";
  tx.excluded = true;
  tx.merchant_override = "OVERRIDE";
  tx.source_type = "teller";
  return tx;
}

class TransactionToAnalysisJson : public ::testing::Test {
 protected:
  // t1 has a full entry, t3 one with an empty category, and t2 none at all, which gives the two
  // separate ways to reach Uncategorized.
  IntelMap intel = {{"t1", {"expense", "one_time_expense", "Food & Dining", "Coffee & Tea"}},
                    {"t3", {"expense", "", "", ""}}};
  AccountTable accounts = {{"a1", {"Everyday", "1234", "depository", "Chase"}}};
};

TEST_F(TransactionToAnalysisJson, WritesThirteenTextKeysInByteOrder) {
  const auto out = transaction_to_analysis_json({row("t1", "a1", "-12.50")}, intel, accounts,
                                                UNKNOWN_ACCOUNT_TYPE);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(json::dump(out[0]),
            R"({"account_id":"a1","account_last_four":"1234","account_name":"Everyday",)"
            R"("account_type":"depository","amount":"-12.50","category":"Food & Dining",)"
            R"("counterparty_name":"Blue Bottle","date":"2024-03-05",)"
            R"("description":"SQ *BLUE BOTTLE","id":"t1","institution":"Chase",)"
            R"("status":"posted","tx_type":"card_payment"})");
}

TEST_F(TransactionToAnalysisJson, UnlistedAccountsTakeTheCallersDefault) {
  const std::vector<store::CachedTransaction> rows = {row("t2", "gone", "5"), row("t3", "a1", "1")};
  // The default fills in only for an account the table lacks: t2 on "gone" follows it both times,
  // while t3 on a1 stays depository under either default.
  for (auto default_type : {UNKNOWN_ACCOUNT_TYPE, DEPOSITORY_ACCOUNT_TYPE}) {
    const auto out = transaction_to_analysis_json(rows, intel, accounts, default_type);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["account_type"], default_type);
    EXPECT_EQ(out[0]["account_name"], "");
    EXPECT_EQ(out[0]["account_last_four"], "");
    EXPECT_EQ(out[0]["institution"], "");
    EXPECT_EQ(out[0]["account_id"], "gone");
    EXPECT_EQ(out[1]["account_type"], "depository");
  }
}

TEST_F(TransactionToAnalysisJson, CategoryComesOnlyFromIntelligence) {
  const auto out = transaction_to_analysis_json(
      {row("t1", "a1", "1"), row("t2", "a1", "1"), row("t3", "a1", "1")}, intel, accounts,
      UNKNOWN_ACCOUNT_TYPE);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["category"], "Food & Dining");
  EXPECT_EQ(out[1]["category"], "Uncategorized");  // no row; the row's "Shopping" is ignored
  EXPECT_EQ(out[2]["category"], "Uncategorized");  // empty intelligence category
}

TEST_F(TransactionToAnalysisJson, KeepsRowOrderAndTextsAsStored) {
  const auto out = transaction_to_analysis_json(
      {row("b", "a1", "-12.50"), row("a", "a1", "1e3"), row("c", "a1", "")}, intel, accounts,
      UNKNOWN_ACCOUNT_TYPE);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["id"], "b");
  EXPECT_EQ(out[1]["id"], "a");
  EXPECT_EQ(out[2]["id"], "c");
  // Amounts pass through unparsed: 1e3 does not become 1000 and an empty amount stays empty.
  EXPECT_EQ(out[0]["amount"], "-12.50");
  EXPECT_EQ(out[1]["amount"], "1e3");
  EXPECT_EQ(out[2]["amount"], "");
  for (const auto& tx : out) {
    EXPECT_EQ(tx.size(), 13u);
    for (const auto& [key, value] : tx.items()) EXPECT_TRUE(value.is_string()) << key;
  }
  EXPECT_TRUE(transaction_to_analysis_json({}, intel, accounts, UNKNOWN_ACCOUNT_TYPE).empty());
}

TEST(ClassificationInputJson, ReadsEachPositionInOrder) {
  const std::vector<AnalysisTransaction> txs = {
      {{"description", "ACME"},
       {"counterparty_name", "Acme Inc"},
       {"category", "Shopping"},
       {"tx_type", "pos"},
       {"amount", "abc"},
       {"account_type", "credit"}},
      {{"amount", 12.5}, {"description", 3}},
      {{"amount", "-7"}, {"category", nullptr}},
      {{"amount", 4}},
      {{"amount", true}},
  };
  // Positions may repeat and set the output order: 2 gives -7, 0 the ACME record, then 12.5, 4, 0
  // and -7 again. Numbers and numeric text both work as amounts, while "abc" and true give 0. A
  // description of 3 or a null category leaves the field at its default.
  const auto out = classification_input_json({2, 0, 1, 3, 4, 2}, txs);
  const auto amount = [](double a) {
    ClassificationInput in;
    in.amount = a;
    return in;
  };
  const std::vector<ClassificationInput> expected = {
      amount(-7.0),
      {.description = "ACME",
       .counterparty = "Acme Inc",
       .category = "Shopping",
       .tx_type = "pos",
       .account_type = "credit",
       .amount = 0.0,
       .bank_category = {}},
      amount(12.5), amount(4.0), amount(0.0), amount(-7.0),
  };
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(classification_input_json({}, txs).empty());
}

TEST(ClassificationInputJson, APositionOutsideTheListReadsAsEmpty) {
  const std::vector<AnalysisTransaction> txs = {{{"amount", "1"}}};
  const auto out = classification_input_json({5, 0}, txs);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], ClassificationInput{});
  EXPECT_EQ(out[1].amount, 1.0);
}

TEST(CollectUppercaseMerchants, FoldsAsciiCaseAndSkipsNonText) {
  const Value items = Value::parse(R"([
    {"merchant": "Netflix"}, {"merchant": "NETFLIX"}, {"merchant": "netflix"},
    {"merchant": "café"}, {"merchant": ""}, {"merchant": null}, {"merchant": 7}, {"name": "X"}
  ])");
  // EXISTING must survive, since the function adds to the caller's set. Three spellings of Netflix
  // fold into one entry, the é stays lower case because only ASCII letters change, and empty text
  // is still text, so it goes in.
  std::unordered_set<std::string> merchants = {"EXISTING"};
  collect_uppercase_merchants(items.get_ref<const Value::array_t&>(), merchants);
  EXPECT_EQ(merchants, (std::unordered_set<std::string>{"EXISTING", "NETFLIX", "CAFé", ""}));
}

TEST(ParseMoneyTextOrZero, StripsLeadingDollarsOnly) {
  // Once the leading dollar signs are gone, the whole remainder must parse as a number. So
  // "$-3.00" gives -3, but "-$5" starts with a sign, keeps its dollar and gives 0, as do a comma
  // or a stray space.
  const std::pair<std::optional<std::string_view>, double> cases[] = {
      {"$1234.50", 1234.5}, {"$$10", 10},    {"40.00", 40},    {"$-3.00", -3},
      {std::nullopt, 0},    {"", 0},         {"$", 0},         {"-$5", 0},
      {"$ 5", 0},           {"1,234.00", 0}, {"$1,200.00", 0}, {"5 ", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_money_text_or_zero(text), expected) << text.value_or("(none)");
  }
}

}  // namespace
}  // namespace kiru::analysis
