// Monthly cash-flow summaries of the spending analysis: per calendar month the
// income, expenses, net, savings rate, and spending per category, subcategory and
// weekday, plus the sums the analysis takes over them. Directions come from the
// sign-aware flow rules, categories from the transaction-intelligence table.
// Pure functions; safe from any thread.
#pragma once
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analytics/intelligence_rows.h"
#include "analytics/orderings.h"
#include "common/json.h"
#include "store/intelligence.h"

namespace kiru::analytics {

struct RecordFields;

// The running totals of one month.
struct MonthAccumulator {
  std::unordered_map<std::string, double> category_totals;
  // Keyed by category + " > " + subcategory.
  std::unordered_map<std::string, double> subcategory_totals;
  double income = 0.0;
  double expenses = 0.0;
  std::array<double, 7> weekday_totals{};  // Monday first
};

// One object per month "YYYY-MM" (the first seven bytes of "date"), in ascending
// text order, each the month's summary. Rows whose date is shorter than seven bytes
// (or cut inside a character there) make no month. Never fails.
json::Value build_monthly_summaries(std::span<const json::Value> transactions,
                                    const store::TxIntelligenceMap& intel);
// The same over records' fields.
json::Value build_monthly_summaries(std::span<const RecordFields> transactions,
                                    const store::TxIntelligenceMap& intel);
// The same with each record's row looked up before.
json::Value build_monthly_summaries(std::span<const RecordFields> transactions, const IntelligenceRows& rows);
// So that a braced list, {} included, picks the JSON form.
inline json::Value build_monthly_summaries(std::initializer_list<json::Value> transactions,
                                           const store::TxIntelligenceMap& intel) {
  return build_monthly_summaries(std::span<const json::Value>(transactions.begin(), transactions.size()), intel);
}

// (month, summary): "expenses", "income", "net" to the cent; "savings_rate" a whole
// percentage of income (null unless income is above 0); "spending_by_category" and
// "spending_by_subcategory" largest total first; "weekday_spending" seven amounts.
std::pair<std::string, json::Value> build_month_summary(std::string month,
                                                        const MonthAccumulator& totals);

// {"amount": to the cent, "category"} per pair, in the given order.
json::Value build_category_amount_rows(const std::vector<TotalPair>& pairs);
// {"amount": to the cent, "category", "subcategory"} per (key, total), in order.
json::Value subcategory_spending_items(const std::vector<TotalPair>& pairs);

// (category, subcategory): the key cut at its first " > "; a key without one is
// all category.
std::pair<std::string_view, std::string_view> split_subcategory_key(std::string_view key);

// Sums of the months' "income" (respectively "expenses") JSON numbers; anything
// else adds 0.
double sum_monthly_income(const json::Value& months);
double sum_monthly_expenses(const json::Value& months);

// Sum of monthly_equivalent("amount" as a JSON number, else 0; "frequency" as a
// text, else "monthly") over `items`.
double sum_monthly_equivalents(std::span<const json::Value> items);

}  // namespace kiru::analytics
