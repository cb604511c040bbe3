/*
 * Answers questions about spending per category by filtering the caller's list to one or two
 * months, summing the negative amounts and writing Markdown. Transfers read as 0 through
 * flow_value and so never count as spending. Questions about one category match its name loosely
 * with category_matches, while the breakdown groups by exact name and leaves out a fixed list. Row
 * limits shorten only the tables; the totals cover what was cut.
 */
#include "questions/category_answers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "analytics/month_keys.h"
#include "analytics/orderings.h"
#include "common/text.h"
#include "common/time.h"
#include "questions/answer_blocks.h"
#include "questions/answer_rows.h"

namespace kiru::questions {

namespace {

constexpr size_t CATEGORY_LIST_ROWS = 25;
constexpr size_t BREAKDOWN_ROWS = 15;
constexpr size_t COMPARISON_LIST_ROWS = 20;

// The date prefix that selects a month, with its name for headings and for running text. The two
// labels view literals, so copies stay valid.
struct ChosenMonth {
  std::string key;
  std::string_view label;
  std::string_view label_lower;
};

ChosenMonth chosen_month(bool last_month) {
  if (last_month) return {analytics::previous_month_key(), "Last Month", "last month"};
  return {analytics::current_month_key(), "This Month", "this month"};
}

}  // namespace

const std::array<std::string_view, 6> EXCLUDED_CATEGORIES = {
    "Transfers & Fees", "Investments", "Loan & Debt", "Income", "Uncategorized", "Transfer"};

// An exact, case-sensitive comparison, unlike category_matches: "income" is not excluded, "Income"
// is.
bool is_excluded_category(std::string_view category) {
  return std::find(EXCLUDED_CATEGORIES.begin(), EXCLUDED_CATEGORIES.end(), category) != EXCLUDED_CATEGORIES.end();
}

Change change_arrow(double current, double previous) {
  if (previous != 0) {
    const double pct = (current - previous) / previous * 100;
    if (pct > 0.5) return {"\u2191", pct};
    if (pct < -0.5) return {"\u2193", std::fabs(pct)};
    return {"\u2192", 0.0};
  }
  // With nothing to divide by, a rise is set to 100; zero against zero is unchanged.
  if (current > 0) return {"\u2191", 100.0};
  return {"\u2192", 0.0};
}

std::string category_spending(std::span<const store::CachedTransaction> transactions, std::string_view category,
                              std::optional<std::string_view> period) {
  bool last_month = false;
  if (period) {
    const std::string asked = text::to_lower(text::trim(*period));
    // An unknown period is not reported; it falls back to the current month.
    last_month = asked == "last_month" || asked == "last month";
  }
  const ChosenMonth month = chosen_month(last_month);
  std::vector<const store::CachedTransaction*> rows;
  double total = 0.0;
  for (const auto& tx : transactions) {
    if (!tx.date.view().starts_with(month.key)) continue;
    const double amount = flow_value(tx);
    if (amount < 0 && category_matches(tx.category, category)) {
      rows.push_back(&tx);
      total += std::fabs(amount);
    }
  }
  if (rows.empty()) return fmt::format("No {} spending found in {}.", category, month.label_lower);

  std::string out = fmt::format("**{}** \u2014 {}\n\n", category, month.label);
  out += "| # | Date | Description | Amount |\n";
  out += "|---|------|-------------|--------|\n";
  for (size_t i = 0; i < rows.size() && i < CATEGORY_LIST_ROWS; ++i) {
    const auto& tx = *rows[i];
    // Reads the amount again without the transfer check, which is fine because transfers never
    // entered `rows`.
    out += fmt::format("| {} | {} | {} | {} |\n", i + 1, tx.date.view(), tx.description.view(),
                       dollars(std::fabs(amount_value(tx))));
  }
  if (rows.size() > CATEGORY_LIST_ROWS) out += fmt::format("| | | ... +{} more | |\n", rows.size() - CATEGORY_LIST_ROWS);
  out += fmt::format("\n**Total:** {} ({} transactions)", dollars(total), rows.size());
  return out;
}

std::string category_breakdown(std::span<const store::CachedTransaction> transactions, bool last_month) {
  const ChosenMonth month = chosen_month(last_month);
  LabelTotals categories;
  double overall = 0.0;
  double uncategorized = 0.0;
  for (const auto& tx : transactions) {
    if (!tx.date.view().starts_with(month.key)) continue;
    const double amount = flow_value(tx);
    const std::string_view category = grouping_category(tx.category);
    // Drops income and transfers before grouping, so only spending reaches the sums below.
    if (amount >= 0) continue;
    // Spending without a category yet is spending: it counts in the total and is
    // named below the table.
    if (category == "Uncategorized") {
      overall += std::fabs(amount);
      uncategorized += std::fabs(amount);
      continue;
    }
    if (is_excluded_category(category)) continue;
    categories.add(category, std::fabs(amount));
    // Excluded categories never reach this sum, so the shares are of counted spending only.
    overall += std::fabs(amount);
  }
  // With only uncategorized spending the answer still goes out, as an empty table followed by the
  // note and the total.
  if (categories.empty() && uncategorized == 0) return fmt::format("No spending data found for {}.", month.label_lower);

  auto pairs = std::move(categories).take();
  analytics::sort_pairs_by_total_desc(pairs);
  std::string out = fmt::format("**Spending by Category** ({})\n\n", month.label);
  out += "| Category | Amount | % of Total |\n";
  out += "|----------|--------|------------|\n";
  for (size_t i = 0; i < pairs.size() && i < BREAKDOWN_ROWS; ++i) {
    // The divisor includes uncategorized spending, so the shares may add up to less than 100. Food
    // 60 beside 40 uncategorized shows 60.0%.
    const double share = overall > 0 ? pairs[i].second / overall * 100 : 0.0;
    out += fmt::format("| {} | {} | {}% |\n", pairs[i].first, dollars(pairs[i].second), percent(share));
  }
  if (uncategorized > 0) out += "\n" + dollars(uncategorized) + " more has no category yet.\n";
  out += "\n**Total spending:** " + dollars(overall);
  return out;
}

std::string category_comparison(std::span<const store::CachedTransaction> transactions, std::string_view category) {
  // The day is read once and both month keys come from it, so a month change during the call
  // cannot mix them up.
  const date::year_month_day today = time::today();
  const std::string this_key = analytics::month_key_of(today);
  const std::string last_key = analytics::previous_month_key_of(today);
  double this_total = 0.0;
  double last_total = 0.0;
  std::vector<const store::CachedTransaction*> this_rows;
  for (const auto& tx : transactions) {
    const bool in_this = tx.date.view().starts_with(this_key);
    // The rest of the loop may assume that a row not in this month belongs to the last one.
    if (!in_this && !tx.date.view().starts_with(last_key)) continue;
    const double amount = flow_value(tx);
    if (amount >= 0 || !category_matches(tx.category, category)) continue;
    if (in_this) {
      this_total += std::fabs(amount);
      this_rows.push_back(&tx);
    } else {
      last_total += std::fabs(amount);
    }
  }
  const Change change = change_arrow(this_total, last_total);
  std::string out = fmt::format("**{}** \u2014 This Month vs Last Month\n\n", category);
  out += "- **This month:** " + dollars(this_total) + "\n";
  out += "- **Last month:** " + dollars(last_total) + "\n";
  out += fmt::format("- **Change:** {} {}%\n", change.arrow, percent(change.percent));
  // Without rows this month the summary stands alone; last month's total and the change have
  // already been written.
  if (this_rows.empty()) return out;

  out += fmt::format("\n**This Month's Transactions** ({} total)\n\n", this_rows.size());
  out += "| Date | Description | Amount |\n";
  out += "|------|-------------|--------|\n";
  // Lists at most 20 rows with no "more" line; the heading above already gives the full count.
  for (size_t i = 0; i < this_rows.size() && i < COMPARISON_LIST_ROWS; ++i) {
    const auto& tx = *this_rows[i];
    out += fmt::format("| {} | {} | {} |\n", tx.date.view(), tx.description.view(),
                       dollars(std::fabs(amount_value(tx))));
  }
  return out;
}

}  // namespace kiru::questions
