/*
 * Groups small posted card purchases by cleaned merchant name, then keeps the merchants bought
 * from often enough and projects their spending to a month and a year. One pass over the records
 * fills the groups; a second tests each group and builds its item, after which the items are
 * sorted and summed. The overloads share one function. Names cleaned by the caller are looked up
 * by record position, so they must come from the same records in the same order.
 */
#include "analytics/drip_spending.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "analytics/distinct_merchant_names.h"
#include "analytics/flow.h"
#include "analytics/orderings.h"
#include "analytics/record_fields.h"
#include "common/numbers.h"
#include "common/time.h"

namespace kiru::analytics {

namespace {

constexpr double MAX_PURCHASE = 50.0;
constexpr size_t MIN_PURCHASES = 5;
constexpr double MAX_AVERAGE = 30.0;
constexpr double DAYS_PER_MONTH = 30.0;
constexpr double MIN_MONTHS = 1.0;
constexpr double MIN_PER_MONTH = 3.0;

struct Purchases {
  std::vector<std::string_view> dates;  // borrow from the records
  double total = 0.0;
};

bool is_card_type(std::string_view tx_type) {
  // A record without a type counts as a card purchase.
  return tx_type.empty() || tx_type == "pos" || tx_type == "card_payment" ||
         tx_type == "digital_payment";
}

json::Value drip_report(const RecordFieldsSource& records, const CleanedDescriptions* given) {
  CleanedDescriptions own;
  // `own` is filled only when the caller gave no cleaning; it is declared outside the expression
  // so that the reference stays valid for the whole function.
  const CleanedDescriptions& cleaned = given != nullptr ? *given : (own = clean_record_descriptions(records));
  std::unordered_map<std::string, Purchases> groups;
  records.for_each([&](const RecordFields& tx, size_t i) {
    if (tx.status == "pending") return;
    // The amount comes back positive for credit and deposit accounts alike, so one upper limit
    // serves both.
    const auto spent = is_spending_outflow(tx.flow());
    if (!spent || !is_card_type(tx.tx_type) || *spent > MAX_PURCHASE) return;
    const std::string& merchant = cleaned.name_of(i);
    if (merchant.empty()) return;
    auto& group = groups[merchant];
    group.dates.push_back(tx.date);
    group.total += *spent;
  });

  ReportItems items;
  for (auto& [merchant, group] : groups) {
    const size_t n = group.dates.size();
    if (n < MIN_PURCHASES) continue;
    const double average = group.total / static_cast<double>(n);
    if (average > MAX_AVERAGE) continue;
    // Year-first date texts sort in date order, which puts the earliest and latest purchase at the
    // ends. A date at either end that does not parse drops the whole merchant.
    sort_texts_asc(group.dates);
    const auto first = time::parse_ymd(group.dates.front());
    const auto last = time::parse_ymd(group.dates.back());
    if (!first || !last) continue;
    const int64_t days = time::days_from_civil(*last) - time::days_from_civil(*first);
    // Six purchases totalling 60.00 over 45 days give 1.5 months, 4 a month and an average of
    // 10.00, so 40.00 a month and 480.00 a year. A span under 30 days comes to less than one month
    // and is dropped.
    const double months = static_cast<double>(std::max<int64_t>(days, 1)) / DAYS_PER_MONTH;
    if (months < MIN_MONTHS) continue;
    const double per_month = static_cast<double>(n) / months;
    if (per_month < MIN_PER_MONTH) continue;
    const double monthly = per_month * average;
    json::Value item = json::Value::object();
    item["annual_total"] = format_dollars(monthly * 12.0);
    item["avg_amount"] = format_dollars(average);
    item["frequency_per_month"] = numbers::format_fixed(per_month, 1);
    item["merchant"] = merchant;
    item["monthly_total"] = format_dollars(monthly);
    item["occurrences"] = static_cast<uint64_t>(n);
    items.push_back(std::move(item));
  }
  // The hash map yields merchants in no set order; the report gets its order here.
  sort_by_annual_total_desc(items);

  double total_annual = 0.0;
  double total_monthly = 0.0;
  for (const auto& item : items) {
    // The totals are read back from the finished items rather than from the doubles behind them,
    // and must be taken before the items are moved into the report.
    total_annual += money_sort_key(item, "annual_total");
    total_monthly += money_sort_key(item, "monthly_total");
  }
  json::Value report = json::Value::object();
  report["drip_charges"] = std::move(items);
  report["summary"] = {{"total_annual", format_dollars(total_annual)},
                       {"total_monthly", format_dollars(total_monthly)}};
  return report;
}

}  // namespace

json::Value detect_drip_spending(std::span<const json::Value> transactions) {
  return drip_report(RecordFieldsSource(transactions), nullptr);
}

json::Value detect_drip_spending(std::span<const RecordFields> transactions) {
  return drip_report(RecordFieldsSource(transactions), nullptr);
}

json::Value detect_drip_spending(std::span<const RecordFields> transactions, const CleanedDescriptions& cleaned) {
  return drip_report(RecordFieldsSource(transactions), &cleaned);
}

}  // namespace kiru::analytics
