/*
 * Turns a question into an answer by plain text rules, in two routes over the same cached rows.
 * route_by_keywords runs down a ladder of substring tests and returns at the first that holds, so
 * a narrow rule must stand above a broader one that would also match. parse_spending_question
 * looks for a word that matches some transaction, then for a misspelt keyword whose table row
 * names a handler for dispatch_query_handler. Nothing is kept between calls.
 */
#include "questions/router.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "analysis/subscriptions_report.h"
#include "common/json.h"
#include "common/text.h"
#include "questions/account_answers.h"
#include "questions/category_answers.h"
#include "questions/dispatch.h"
#include "questions/extractors.h"
#include "questions/merchant_answers.h"
#include "questions/period_answers.h"
#include "questions/search_answers.h"
#include "questions/trend_answers.h"

namespace kiru::questions {

// A row's place matters only on equal distance, where the earlier row wins. The part of a route
// before the colon must be a name dispatch_query_handler knows. The size must equal the one in the
// header's declaration; too few rows would leave blank ones with an empty keyword.
const std::array<FuzzyKeywordRoute, 31> FUZZY_KEYWORD_ROUTES = {{
    {"groceries", "category_spending:Food & Dining"},
    {"grocery", "category_spending:Food & Dining"},
    {"dining", "category_spending:Food & Dining"},
    {"restaurant", "category_spending:Food & Dining"},
    {"food", "category_spending:Food & Dining"},
    {"entertainment", "category_spending:Entertainment"},
    {"shopping", "category_spending:Shopping"},
    {"transport", "category_spending:Transportation"},
    {"transportation", "category_spending:Transportation"},
    {"gas", "category_spending:Transportation"},
    {"utilities", "category_spending:Utilities"},
    {"insurance", "category_spending:Insurance"},
    {"health", "category_spending:Health & Wellness"},
    {"travel", "category_spending:Travel"},
    {"education", "category_spending:Education"},
    {"subscriptions", "subscriptions"},
    {"subscription", "subscriptions"},
    {"recurring", "subscriptions"},
    {"duplicate", "duplicate_charges"},
    {"refund", "refunds"},
    {"income", "income_summary"},
    {"salary", "income_summary"},
    {"paycheck", "income_summary"},
    {"balance", "account_overview"},
    {"accounts", "account_overview"},
    {"trend", "spending_trend"},
    {"categories", "category_breakdown"},
    {"breakdown", "category_breakdown"},
    {"merchants", "top_merchants"},
    {"bills", "recurring_bills"},
    {"cashflow", "cash_flow"},
}};

namespace {

using Phrases = std::initializer_list<std::string_view>;

// Matching is by substring, without word borders, which lets the stem "categor" cover both
// "category" and "categories".
struct Question {
  std::string_view q;
  bool has(std::string_view phrase) const { return q.find(phrase) != std::string_view::npos; }
  bool any(Phrases phrases) const {
    return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return has(p); });
  }
};

// Three tenths of the shorter length rounded up, and at least 1: lengths 6 and 7 give (18 + 9) /
// 10 = 2, lengths 4 and 3 give 1. Taking the shorter length keeps a long word from reaching a
// short keyword by many edits.
size_t near_miss_limit(size_t a, size_t b) { return std::max<size_t>(1, (3 * std::min(a, b) + 9) / 10); }

}  // namespace

std::optional<std::string> route_by_keywords(std::string_view question, const QuestionRows& rows) {
  const std::span<const store::CachedTransaction> txs = rows.rows;
  const Question q{question};
  const auto month = [&] { return question_month_period(question); };

  // Stands first because its phrases overlap later rules: "subscription audit" would otherwise get
  // the subscriptions report.
  if (q.any({"save money", "saving money", "cut cost", "reduce spending", "wasting money", "better deal",
             "savings tip", "spending suggestion", "how to save", "money saving", "financial advice",
             "spending advice", "insight", "where can i cut", "better alternative", "cheaper option",
             "optimize spending", "reduce bill", "lower my bill", "am i overpaying", "subscription audit",
             "find savings"})) {
    return std::string(INSIGHTS_MARKER);
  }
  if (q.any({"duplicate", "double charge", "charged twice", "same charge"})) return duplicate_charges(rows);
  if (q.has("refund") || q.has("got back") || (q.has("credit") && !q.has("credit card"))) return refunds(txs);
  if (q.has("subscription") || (q.has("recurring") && !q.has("bill"))) {
    return analysis::recurring_subscriptions_report(txs);
  }
  // A category or merchant the question names narrows the day and period answers.
  const auto filter = [&] { return spending_filter_of_question(question); };
  if (q.has("today") &&
      q.any({"spend", "expense", "transaction", "money", "purchase", "buy", "bought", "paid", "charge"})) {
    return today_spending(txs, filter());
  }
  if (q.has("yesterday") && q.any({"spend", "expense", "transaction", "money", "purchase", "buy", "bought", "charge"})) {
    return yesterday_spending(txs, filter());
  }
  if (q.any({"this week", "last week", "7 days", "3 days"}) &&
      q.any({"spend", "expense", "money", "much", "purchase", "transaction", "buy", "bought"})) {
    // The order decides when several spans are named: "this week or last week" gives last_week.
    // period_spending has no window called last_7_days and answers it with its default, the last 7
    // days.
    const std::string_view period = q.has("last week")   ? "last_week"
                                    : q.has("this week") ? "this_week"
                                    : q.has("7 days")    ? "last_7_days"
                                                         : "last_3_days";
    return period_spending(txs, period, filter());
  }
  if (q.any({"past weekend", "this weekend", "last weekend", "on the weekend", "on weekends"}) &&
      q.any({"spend", "expense", "money", "much", "purchase", "transaction"})) {
    return period_spending(txs, "weekend", filter());
  }
  if ((q.has("weekday") && q.has("weekend")) ||
      ((q.has("weekday") || q.has("weekend")) && q.any({"compare", "vs", "more than", "versus"}))) {
    return weekday_vs_weekend(txs);
  }
  // Must precede the account overview, which would also take "total spending by account" through
  // "account" and "total".
  if (q.any({"by account", "per account", "each account", "which account"}) ||
      (q.has("my account") && q.any({"outflow", "most spend", "most activ", "largest"}))) {
    return spending_by_account(txs);
  }
  if (((q.has("account") || q.has("balance")) &&
       q.any({"all", "total", "summary", "how many", "overview", "snapshot", "across", "combined"})) ||
      q.has("financial snapshot")) {
    return account_overview(txs);
  }
  // Extracted once and used twice: at once if phrase_names_merchant accepts it, otherwise only
  // after the category, month and trend rules have had their turn.
  const std::optional<std::string> phrase = extract_merchant_phrase(question);
  // A phrase that is one word naming a category is left to the category rule.
  if (phrase && phrase_names_merchant(*phrase)) return merchant_search(txs, *phrase, month());
  // Comparison words are tested first, so "did food cost more" is a comparison although "cost"
  // also asks for a sum. A category with neither kind of word falls through to the rules below.
  if (const auto category = find_category_in_text(question)) {
    if (q.any({"compare", "vs", "more", "less", "increase", "decrease", "changed"})) {
      return category_comparison(txs, *category);
    }
    if (q.any({"spend", "spent", "month", "much", "how much", "total", "cost", "paid", "paying"})) {
      return category_spending(txs, *category, month());
    }
  }
  const bool last_month = q.has("last month");
  // Words such as "income" or "summary" keep a ranking question out of here, leaving it to the
  // cash flow, income and month rules below.
  if (q.any({"top", "rank", "highest"}) && (q.has("categor") || q.has("spend")) &&
      !q.any({"summary", "complete", "income", "cash flow"})) {
    return category_breakdown(txs, last_month);
  }
  if ((q.has("breakdown") || q.has("break down")) && q.any({"categor", "spend", "money"})) {
    return category_breakdown(txs, last_month);
  }
  if (q.has("where") && q.any({"money go", "spend", "going"})) return category_breakdown(txs, last_month);
  if (q.any({"upcoming bill", "bills coming", "coming up", "bills due", "recurring bill", "monthly bill",
             "fixed monthly"}) ||
      (q.has("bill") && q.any({"upcoming", "due", "next", "coming"}))) {
    return recurring_bills(rows);
  }
  if (q.any({"daily average", "average daily", "per day", "daily spending"}) ||
      (q.has("average") && q.has("daily"))) {
    return daily_average(txs);
  }
  // Comes before the income rule, or "income vs expense" would be answered with income alone.
  if (q.any({"cash flow", "net flow", "inflow"}) ||
      (q.has("income") && q.any({"expense", "spending", "vs", "compare", "minus"})) ||
      (q.has("earn") && q.has("spend"))) {
    return cash_flow(txs);
  }
  if (q.any({"income", "salary", "paycheck", "deposit", "earned"})) return income_summary(txs);
  if (q.any({"small", "micro", "tiny", "little", "minor"}) && q.any({"charge", "transaction", "purchase"})) {
    return small_charges(txs, 5.0);
  }
  if (q.any({"large", "big", "biggest", "largest", "expensive", "most expensive"}) &&
      q.any({"purchase", "transaction", "charge", "expense"})) {
    return largest_purchases(txs, q.has("all time"));
  }
  if ((q.has("top") || q.has("most")) && q.any({"merchant", "store", "vendor", "place", "where do i"})) {
    return top_merchants(txs);
  }
  if (q.any({"compare", "comparison", "vs", "versus", "compared"}) &&
      q.any({"month", "last month", "this month"})) {
    return month_comparison(txs);
  }
  if (q.has("this month") && q.has("last month") && q.any({"more", "less", "than", "change"})) {
    return month_comparison(txs);
  }
  if (q.any({"trend", "over time", "trajectory", "month over month", "3 months"})) return spending_trend(txs);
  const Phrases month_words = {"spend", "spent", "total", "expense", "much", "how much", "summary"};
  // A question with both months and no comparison gets last month's answer, since that is tested
  // first.
  if (last_month && q.any(month_words)) return last_month_spending(txs);
  if (q.has("this month") && q.any(month_words)) return this_month_spending(txs);
  if (phrase) return merchant_search(txs, *phrase, month());
  if (const auto over = extract_amount_over(question)) return search_transactions(txs, std::nullopt, *over);
  if (const auto under = extract_amount_under(question)) return small_charges(txs, *under);
  if (q.any({"find", "search", "look for"})) {
    // Without usable terms the question goes unanswered here rather than listing every
    // transaction.
    if (const auto terms = extract_search_terms(question)) return search_transactions(txs, *terms, std::nullopt);
  }
  return std::nullopt;
}

std::optional<std::string> parse_spending_question(std::string_view question, const QuestionRows& rows) {
  const std::span<const store::CachedTransaction> txs = rows.rows;
  const Question q{question};
  std::vector<std::string> words;
  for (std::string_view w : text::split_whitespace(question)) words.emplace_back(w);

  if (q.any({"spend", "spent", "how much", "transactions", "charges", "paid"})) {
    // The first candidate that some transaction matches decides; one that matches nothing is
    // passed over. The check spans all dates and the month is applied afterwards, so a merchant
    // seen only in other months still settles the route.
    for (const std::string& candidate : candidate_merchant_words(words)) {
      if (!transactions_matching_word(txs, candidate).empty()) {
        return merchant_search(txs, candidate, question_month_period(question));
      }
    }
  }

  // The first word with a near miss decides, even if a later word is closer to its keyword.
  for (const std::string& word : words) {
    if (word.size() < 4) continue;
    const FuzzyKeywordRoute* best = nullptr;
    size_t best_distance = 0;
    for (const FuzzyKeywordRoute& row : FUZZY_KEYWORD_ROUTES) {
      const size_t d = edit_distance(word, row.keyword);
      // Distance 0 is skipped for that row only, so a correctly spelt keyword can still match a
      // neighbour: "subscription" is one letter from "subscriptions".
      if (d < 1 || d > near_miss_limit(word.size(), row.keyword.size())) continue;
      if (best == nullptr || d < best_distance) {
        best = &row;
        best_distance = d;
      }
    }
    if (best == nullptr) continue;
    // "category_spending:Food & Dining" has its colon at 17, giving the handler
    // "category_spending" and the category "Food & Dining"; a route without a colon is a bare
    // handler name and gets an empty object. Either way the handler's result is final and later
    // words are not tried.
    const size_t colon = best->route.find(':');
    if (colon == std::string_view::npos) return dispatch_query_handler(best->route, json::Value::object(), rows);
    const json::Value params = {{"category", std::string(best->route.substr(colon + 1))}};
    return dispatch_query_handler(best->route.substr(0, colon), params, rows);
  }
  return std::nullopt;
}

}  // namespace kiru::questions
