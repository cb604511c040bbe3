/*
 * Checks how a handler name and its JSON parameters become a call of an answer function. Most
 * expected texts come from calling that function directly on the same transactions and clock, so
 * the tests fix routing, defaults and type rules, not the wording of the answers. Handler names
 * are matched exactly, and a name without a match gets a fixed answer instead of an error.
 */
#include "questions/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer_fixture.h"
#include "common/text.h"
#include "questions/category_answers.h"
#include "questions/merchant_answers.h"
#include "questions/period_answers.h"
#include "questions/search_answers.h"

namespace kiru::questions {
namespace {

using testing::AnswerTest;
using testing::rows;

// The amounts 4.00, 12.50 and 15.00 lie around the thresholds 5, 12.5 and 20 used below, and the
// 900.00 row from the year before separates all time from the current month.
std::vector<store::CachedTransaction> dispatch_fixture() {
  return rows({
      {"2026-03-14", "LUNCH", "-12.50", "Food & Dining"},
      {"2026-03-10", "GUM", "-4.00", "Shopping"},
      {"2026-03-09", "SNACK", "-15.00", "Food & Dining"},
      {"2025-11-01", "SOFA", "-900.00", "Home"},
  });
}

using Dispatch = AnswerTest;

TEST_F(Dispatch, EveryHandlerNameAnswers) {
  const auto txs = dispatch_fixture();
  for (const char* name :
       {"today_spending", "yesterday_spending", "period_spending", "this_month_spending", "last_month_spending",
        "month_comparison", "category_breakdown", "category_spending", "category_comparison", "merchant_search",
        "top_merchants", "subscriptions", "largest_purchases", "small_charges", "income_summary", "cash_flow",
        "account_overview", "spending_by_account", "recurring_bills", "spending_trend", "daily_average",
        "weekday_vs_weekend", "search_transactions", "refunds", "duplicate_charges"}) {
    // Empty parameters have to be enough: each handler answers from its defaults.
    EXPECT_NE(dispatch_query_handler(name, json::Value::object(), txs), UNMATCHED_HANDLER_ANSWER) << name;
  }
  for (const char* name : {"Refunds", " refunds", "refunds ", "", "help"}) {
    EXPECT_EQ(dispatch_query_handler(name, json::Value::object(), txs), UNMATCHED_HANDLER_ANSWER) << name;
  }
  // The length guards the wording without repeating it here.
  EXPECT_EQ(text::char_count(UNMATCHED_HANDLER_ANSWER), 126u);
}

TEST_F(Dispatch, ParametersByType) {
  const auto txs = dispatch_fixture();
  // The parse result is dereferenced directly, so each literal below has to be valid JSON.
  const auto p = [](const char* text) { return *json::parse(text); };
  // A parameter of the wrong type counts as absent: "20" in quotes leaves the small-charge
  // threshold at 5, merchant 7 gives no search text, and a null category gives "Food & Dining".
  // When both are text, merchant wins over keyword. The all-time and last-month flags need the
  // exact words all_time and last_month, so "All time" and "Last month" leave them false.
  const struct {
    const char* handler;
    json::Value params;
    std::string expected;
  } cases[] = {
      {"small_charges", p(R"({"threshold":"20"})"), small_charges(txs, 5)},
      {"small_charges", p(R"({"threshold":20})"), small_charges(txs, 20)},
      {"small_charges", p(R"({"threshold":12.5})"), small_charges(txs, 12.5)},
      {"largest_purchases", p(R"({"period":"All time"})"), largest_purchases(txs, false)},
      {"largest_purchases", p(R"({"period":"all_time"})"), largest_purchases(txs, true)},
      {"search_transactions", p(R"({"keyword":"snack"})"), search_transactions(txs, "snack", std::nullopt)},
      {"search_transactions", p(R"({"keyword":"snack","merchant":"gum","threshold":1})"),
       search_transactions(txs, "gum", 1.0)},
      {"search_transactions", p(R"({"merchant":7})"), search_transactions(txs, std::nullopt, std::nullopt)},
      {"period_spending", json::Value::object(), period_spending(txs, "last_7_days")},
      {"period_spending", p(R"({"period":"last_3_days"})"), period_spending(txs, "last_3_days")},
      {"category_spending", p(R"(["Shopping"])"), category_spending(txs, "Food & Dining", std::nullopt)},
      {"category_spending", p(R"({"category":"Shopping","period":"last_month"})"),
       category_spending(txs, "Shopping", "last_month")},
      {"category_comparison", p(R"({"category":null})"), category_comparison(txs, "Food & Dining")},
      {"category_breakdown", p(R"({"period":"Last month"})"), category_breakdown(txs, false)},
      {"category_breakdown", p(R"({"period":"last_month"})"), category_breakdown(txs, true)},
      {"merchant_search", json::Value(), merchant_search(txs, "", std::nullopt)},
      {"merchant_search", p(R"({"merchant":"lunch","period":"this month"})"), merchant_search(txs, "lunch", "this month")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dispatch_query_handler(c.handler, c.params, txs), c.expected) << c.handler << " " << c.params.dump();
  }
}

// A value already given wins. The keyword is the fallback, and only when the parameters are an
// object holding it as text; the number 3 or an array gives no value.
TEST(ParamOrKeyword, Table) {
  const json::Value with_keyword = {{"keyword", "coffee"}};
  EXPECT_EQ(param_or_keyword(std::string("tea"), with_keyword), "tea");
  EXPECT_EQ(param_or_keyword(std::nullopt, with_keyword), "coffee");
  EXPECT_EQ(param_or_keyword(std::nullopt, json::Value{{"keyword", 3}}), std::nullopt);
  EXPECT_EQ(param_or_keyword(std::nullopt, json::Value::array()), std::nullopt);
}

}  // namespace
}  // namespace kiru::questions
