/*
 * Finds merchants whose latest regular charge is clearly above their earliest ones. Records that
 * pass the status, flow and type filters are grouped by cleaned merchant name; each group is
 * sorted by date, tested for a billing rhythm, and its last charge compared with the mean of its
 * first three. The public overloads share this one routine and differ in the form of the records
 * and in who supplies the cleaned names.
 */
#include "analytics/price_hikes.h"

#include <optional>
#include <string>
#include <string_view>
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

// Must not go below 3, since the old amount reads the first three charges by index.
constexpr size_t MIN_CHARGES = 3;
// Both minimums must be met: 4.00 to 4.90 is 22.5 percent but under 1.0, and 100 to 103 is enough
// money but only 3 percent.
constexpr double MIN_INCREASE = 1.0;
constexpr double MIN_PERCENT = 5.0;

struct Charge {
  std::string_view date;  // borrows from the records
  double amount = 0.0;
};

bool is_excluded_type(std::string_view tx_type) {
  return tx_type == "fee" || tx_type == "atm" || tx_type == "deposit" || tx_type == "interest" ||
         tx_type == "transfer" || tx_type == "service_charge";
}

// The billing rhythm of a mean gap in whole days.
std::optional<std::string_view> rhythm(int64_t gap) {
  // The bands leave spaces between them: a mean gap of 10 or 60 days has no rhythm, and the
  // merchant is dropped.
  if (gap >= 5 && gap <= 9) return "weekly";
  if (gap >= 12 && gap <= 18) return "biweekly";
  if (gap >= 25 && gap <= 45) return "monthly";
  if (gap >= 80 && gap <= 100) return "quarterly";
  if (gap >= 170 && gap <= 200) return "semiannual";
  if (gap >= 350 && gap <= 380) return "annual";
  return std::nullopt;
}

// The truncated mean of the day gaps between neighbouring charges whose dates both
// read; same-day neighbours add no gap. nullopt when no gap is left.
std::optional<int64_t> mean_gap_days(const std::vector<Charge>& charges) {
  int64_t sum = 0;
  int64_t count = 0;
  for (size_t i = 1; i < charges.size(); ++i) {
    const auto a = time::parse_ymd(charges[i - 1].date);
    const auto b = time::parse_ymd(charges[i].date);
    // An unreadable date loses the gaps on both its sides; the charges around it are not joined
    // into one longer gap.
    if (!a || !b) continue;
    const int64_t days = time::days_from_civil(*b) - time::days_from_civil(*a);
    // Counting a same-day pair would shrink the mean: gaps of 30 and 0 would give 15, turning a
    // monthly charge into a biweekly one.
    if (days < 1) continue;
    sum += days;
    ++count;
  }
  if (count == 0) return std::nullopt;
  // Gaps of 30 and 29 days give 59 / 2 = 29, which reads as monthly.
  return sum / count;
}

json::Value price_hike_report(const RecordFieldsSource& records, const CleanedDescriptions* given) {
  // Filled only when the caller gives no names. It is declared here so that `cleaned` can refer to
  // it for the whole routine.
  CleanedDescriptions own;
  const CleanedDescriptions& cleaned = given != nullptr ? *given : (own = clean_record_descriptions(records));
  std::unordered_map<std::string, std::vector<Charge>> groups;
  records.for_each([&](const RecordFields& tx, size_t i) {
    if (tx.status == "pending") return;
    const auto spent = is_spending_outflow(tx.flow());
    if (!spent || is_excluded_type(tx.tx_type)) return;
    // Names are found by record position, so names given by the caller must belong to these same
    // records in the same order.
    const std::string& merchant = cleaned.name_of(i);
    if (merchant.empty()) return;
    groups[merchant].push_back({tx.date, *spent});
  });

  ReportItems items;
  for (auto& [merchant, charges] : groups) {
    if (charges.size() < MIN_CHARGES) continue;
    // The steps below read charges by position (neighbours, first three, last), so the dates must
    // be in order first.
    sort_charges_by_date(charges);
    const auto gap = mean_gap_days(charges);
    if (!gap) continue;
    const auto frequency = rhythm(*gap);
    if (!frequency) continue;
    // With exactly three charges the newest is also part of the mean: 10, 10, 13 gives old 11 and
    // new 13, shown as "18%".
    const double old_amount = (charges[0].amount + charges[1].amount + charges[2].amount) / 3.0;
    const double new_amount = charges.back().amount;
    // The negated comparison also drops a not-a-number amount, which the minimum test alone would
    // let through.
    if (!(new_amount > old_amount) || new_amount - old_amount < MIN_INCREASE) continue;
    const double percent = (new_amount - old_amount) / old_amount * 100.0;
    if (percent < MIN_PERCENT) continue;
    json::Value item = json::Value::object();
    item["frequency"] = std::string(*frequency);
    item["increase_pct"] = numbers::format_fixed(percent, 0) + "%";
    item["merchant"] = merchant;
    item["new_amount"] = format_dollars(new_amount);
    item["old_amount"] = format_dollars(old_amount);
    items.push_back(std::move(item));
  }
  // The key is read back from the rounded text, so rises of 5.4 and 5.2 percent both count as 5
  // and tie.
  sort_by_increase_pct_desc(items);

  json::Value report = json::Value::object();
  // Taken before the next statement moves the items away.
  report["count"] = static_cast<uint64_t>(items.size());
  report["price_hikes"] = std::move(items);
  return report;
}

}  // namespace

json::Value detect_price_hikes(std::span<const json::Value> transactions) {
  return price_hike_report(RecordFieldsSource(transactions), nullptr);
}

json::Value detect_price_hikes(std::span<const RecordFields> transactions) {
  return price_hike_report(RecordFieldsSource(transactions), nullptr);
}

// Spares a caller that already holds the cleaned names a second cleaning.
json::Value detect_price_hikes(std::span<const RecordFields> transactions, const CleanedDescriptions& cleaned) {
  return price_hike_report(RecordFieldsSource(transactions), &cleaned);
}

}  // namespace kiru::analytics
