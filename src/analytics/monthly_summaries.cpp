/*
 * Adds transactions up into one accumulator per month and turns each into a JSON summary. The
 * public overloads differ only in how a record's intelligence row is found; they all feed the same
 * template, which groups by the date's first seven bytes and lets add_transaction apply the flow
 * rules. Rounding waits until build_month_summary, so the running totals keep full precision. The
 * sum functions at the end read such summaries, or recurring items, back into plain numbers.
 */
#include "analytics/monthly_summaries.h"

#include <cmath>
#include <map>

#include "analytics/flow.h"
#include "analytics/record_fields.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/time.h"

namespace kiru::analytics {

namespace {

constexpr std::string_view SUBCATEGORY_SEPARATOR = " > ";

// The hash map has no fixed order, so the totals are copied out and sorted before they reach a
// report.
std::vector<TotalPair> sorted_pairs(const std::unordered_map<std::string, double>& totals) {
  std::vector<TotalPair> pairs(totals.begin(), totals.end());
  sort_pairs_by_total_desc(pairs);
  return pairs;
}

// `key` is scratch space, kept between calls so that its text is not allocated anew.
void add_transaction(MonthAccumulator& month, const FlowFields& tx, std::string_view date,
                     std::string_view category, std::string_view subcategory, std::string& key) {
  // Built once and shared by later calls; being empty, it admits no deposit by name, so income
  // rests on the other flow rules alone.
  static const IncomeTokens NO_TOKENS;
  // Investments and transfers count neither as income nor as spending, whatever direction their
  // amount has.
  const bool counted = !is_transfer_or_investment_category(category);
  if (const auto income = is_income_inflow(tx, NO_TOKENS); income && counted) {
    month.income += *income;
  }
  const auto spent = is_spending_outflow(tx);
  if (!spent || !counted) return;
  month.expenses += *spent;
  // The key holds the bare category for the first total and is then extended in place, say to
  // "Food > Cafes", for the second, so the category total must be added before the append.
  key.assign(category);
  month.category_totals[key] += *spent;
  if (!subcategory.empty()) {
    key.append(SUBCATEGORY_SEPARATOR).append(subcategory);
    month.subcategory_totals[key] += *spent;
  }
  // A date such as "2024-05" is enough for the month's totals but names no day, so the weekday
  // amounts can sum to less than the expenses.
  if (date.size() < 10) return;
  if (const auto day = time::parse_ymd(date.substr(0, 10))) {
    // The ISO number runs from Monday 1 to Sunday 7; less one it fits the seven slots 0 to 6.
    const unsigned iso = date::weekday(date::sys_days(*day)).iso_encoding();  // Monday 1
    month.weekday_totals[iso - 1] += *spent;
  }
}

double sum_member(const json::Value& months, std::string_view member) {
  // Anything but an object, null included, sums to 0 before its members are walked.
  if (!months.is_object()) return 0.0;
  double sum = 0.0;
  for (const auto& [month, summary] : months.items()) sum += json::get_number(summary, member);
  return sum;
}

// `row_of(i)`: the intelligence row of record i, or null.
template <class RowOf>
json::Value monthly_summaries_of(const RecordFieldsSource& records, RowOf row_of) {
  // The ordered map gives the months in ascending text order, and std::less<> lets find take a
  // string_view without building a string for each record.
  std::map<std::string, MonthAccumulator, std::less<>> months;
  std::string key;
  records.for_each([&](const RecordFields& tx, size_t i) {
    const std::string_view date = tx.date;
    // The seven bytes become a JSON key, so a cut inside a multi-byte character is refused.
    if (date.size() < 7 || !text::is_char_boundary(date, 7)) return;
    const std::string_view month_key = date.substr(0, 7);
    const auto [category, subcategory] = category_and_subcategory_of(row_of(tx, i));
    auto it = months.find(month_key);
    // The month is made before any flow test, so one that holds only transfers still gets a
    // summary, with zero totals.
    if (it == months.end()) it = months.emplace(std::string(month_key), MonthAccumulator{}).first;
    add_transaction(it->second, tx.flow(), date, category, subcategory, key);
  });
  json::Value out = json::Value::object();
  for (auto& [month, totals] : months) {
    auto [month_text, summary] = build_month_summary(month, totals);
    out[month_text] = std::move(summary);
  }
  return out;
}

json::Value monthly_summaries_of(const RecordFieldsSource& records, const store::TxIntelligenceMap& intel) {
  return monthly_summaries_of(records, [&](const RecordFields& tx, size_t) -> const store::TxClassification* {
    const auto row = intel.find(tx.id);
    return row == intel.end() ? nullptr : &row->second;
  });
}

}  // namespace

json::Value build_monthly_summaries(std::span<const json::Value> transactions,
                                    const store::TxIntelligenceMap& intel) {
  return monthly_summaries_of(RecordFieldsSource(transactions), intel);
}

json::Value build_monthly_summaries(std::span<const RecordFields> transactions,
                                    const store::TxIntelligenceMap& intel) {
  return monthly_summaries_of(RecordFieldsSource(transactions), intel);
}

json::Value build_monthly_summaries(std::span<const RecordFields> transactions, const IntelligenceRows& rows) {
  return monthly_summaries_of(RecordFieldsSource(transactions), [&rows](const RecordFields&, size_t i) {
    // Rows match records by position, so both must come from the same sequence; a record beyond
    // the end of `rows` counts as having no row.
    return i < rows.size() ? rows[i] : nullptr;
  });
}

std::pair<std::string, json::Value> build_month_summary(std::string month,
                                                        const MonthAccumulator& totals) {
  // Taken from the unrounded totals, so it can differ by a cent from the rounded figures: 10.004
  // less 5.006 shows as 10.00, 5.01 and 5.00.
  const double net = totals.income - totals.expenses;
  json::Value summary = json::Value::object();
  summary["income"] = numbers::round_cents(totals.income);
  summary["expenses"] = numbers::round_cents(totals.expenses);
  summary["net"] = numbers::round_cents(net);
  // The test keeps the division away from zero. Income 3000 with expenses 2000 gives 33; expenses
  // of 4500 give -50.
  if (totals.income > 0.0) {
    summary["savings_rate"] = numbers::saturating_i64(std::round(net / totals.income * 100.0));
  } else {
    summary["savings_rate"] = nullptr;
  }
  summary["spending_by_category"] =
      build_category_amount_rows(sorted_pairs(totals.category_totals));
  summary["spending_by_subcategory"] =
      subcategory_spending_items(sorted_pairs(totals.subcategory_totals));
  json::Value weekdays = json::Value::array();
  for (double total : totals.weekday_totals) weekdays.push_back(numbers::round_cents(total));
  summary["weekday_spending"] = std::move(weekdays);
  return {std::move(month), std::move(summary)};
}

json::Value build_category_amount_rows(const std::vector<TotalPair>& pairs) {
  json::Value rows = json::Value::array();
  for (const auto& [category, total] : pairs) {
    json::Value row = json::Value::object();
    row["amount"] = numbers::round_cents(total);
    row["category"] = category;
    rows.push_back(std::move(row));
  }
  return rows;
}

json::Value subcategory_spending_items(const std::vector<TotalPair>& pairs) {
  json::Value items = json::Value::array();
  for (const auto& [key, total] : pairs) {
    const auto [category, subcategory] = split_subcategory_key(key);
    json::Value item = json::Value::object();
    item["amount"] = numbers::round_cents(total);
    item["category"] = std::string(category);
    item["subcategory"] = std::string(subcategory);
    items.push_back(std::move(item));
  }
  return items;
}

std::pair<std::string_view, std::string_view> split_subcategory_key(std::string_view key) {
  // Only the first separator splits, so "Food > Dining > Cafes" gives "Food" and "Dining > Cafes".
  // Both views borrow from `key`.
  const size_t p = key.find(SUBCATEGORY_SEPARATOR);
  if (p == std::string_view::npos) return {key, {}};
  return {key.substr(0, p), key.substr(p + SUBCATEGORY_SEPARATOR.size())};
}

double sum_monthly_income(const json::Value& months) { return sum_member(months, "income"); }
double sum_monthly_expenses(const json::Value& months) { return sum_member(months, "expenses"); }

double sum_monthly_equivalents(std::span<const json::Value> items) {
  double sum = 0.0;
  for (const auto& item : items) {
    // The sign is dropped per item, so a charge of -10 "weekly" adds 520 / 12, about 43.33.
    sum += monthly_equivalent(json::get_number(item, "amount"),
                              json::get_string(item, "frequency", "monthly"));
  }
  return sum;
}

}  // namespace kiru::analytics
