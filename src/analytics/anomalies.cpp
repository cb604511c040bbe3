#include "analytics/anomalies.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <unordered_map>

#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "analytics/report_helpers.h"
#include "common/numbers.h"

namespace kiru::analytics {

namespace {

using namespace std::string_view_literals;

constexpr std::array NON_SPENDING_CATEGORIES = {
    "Transfers & Fees"sv, "Investments"sv, "Loan & Debt"sv, "Income"sv, "Uncategorized"sv,
};

// (riser, rival): the riser overtaking its rival is news.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> FLIP_PAIRS = {{
    {"Food & Dining", "Groceries"},
    {"Shopping", "Groceries"},
    {"Entertainment", "Food & Dining"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> SHORT_NAMES = {{
    {"Food & Dining", "Dining"},
    {"Charity & Gifts", "Charity"},
    {"Health & Medical", "Health"},
    {"Transfers & Fees", "Transfers"},
    {"Utilities & Phone", "Utilities"},
    {"Software & Subscriptions", "Subscriptions"},
}};

// Category -> total of one month; ordered, so the detectors visit categories the
// same way on every run.
using CategoryTotals = std::map<std::string, double, std::less<>>;

bool is_non_spending(std::string_view category) {
  return std::find(NON_SPENDING_CATEGORIES.begin(), NON_SPENDING_CATEGORIES.end(), category) !=
         NON_SPENDING_CATEGORIES.end();
}

std::string dollars(double amount, int decimals) { return numbers::format_fixed(amount, decimals); }

double total_of(const CategoryTotals* totals, std::string_view category) {
  if (totals == nullptr) return 0.0;
  auto it = totals->find(category);
  return it == totals->end() ? 0.0 : it->second;
}

struct MerchantHistory {
  std::string display;  // the merchant of its first record
  std::vector<MerchantVisit> visits;
};

// Everything one call works on, built from the transactions in one pass.
struct AnomalyInputs {
  std::vector<SpendRecord> records;
  std::vector<std::string> months;  // ascending
  std::map<std::string, CategoryTotals, std::less<>> month_totals;
  std::unordered_map<std::string, MerchantHistory> history;
  std::string current;                      // the latest data month
  std::vector<const SpendRecord*> current_records;
  const CategoryTotals* current_totals = nullptr;
};

AnomalyInputs collect_anomaly_inputs(std::span<const store::CachedTransaction> transactions,
                                     const store::TxIntelligenceMap& intelligence) {
  AnomalyInputs in;
  std::unordered_map<std::string_view, bool> seen_months;
  // Bank descriptions repeat; each is cleaned once.
  std::unordered_map<std::string_view, std::string> cleaned_names;
  for (const auto& tx : transactions) {
    if (tx.excluded) continue;
    const double amount = numbers::parse_decimal(tx.amount).value_or(0.0);
    if (amount == 0.0) continue;
    const std::string_view date = tx.date;
    if (date.size() < 7) continue;
    const std::string_view month = date.substr(0, 7);
    if (seen_months.try_emplace(month, true).second) in.months.emplace_back(month);
    std::string category = tx_intel_category(intelligence, tx.id.str());
    if (is_non_spending(category)) continue;
    const double size = std::fabs(amount);
    if (size < 0.01) continue;

    SpendRecord record;
    if (!tx.counterparty.empty()) {
      record.merchant = tx.counterparty.str();
    } else {
      auto [it, added] = cleaned_names.try_emplace(tx.description.view());
      if (added) it->second = normalize_merchant_name(tx.description);
      record.merchant = it->second;
    }
    push_ascii_lowercase(record.merchant, record.merchant_key);
    record.date = std::string(date);
    record.month = std::string(month);
    record.category = std::move(category);
    record.amount = size;

    in.month_totals[record.month][record.category] += size;
    MerchantHistory& merchant = in.history[record.merchant_key];
    if (merchant.visits.empty()) merchant.display = record.merchant;
    merchant.visits.push_back({record.month, size, record.date});
    in.records.push_back(std::move(record));
  }
  std::sort(in.months.begin(), in.months.end());
  if (in.months.empty()) return in;
  in.current = in.months.back();
  for (const auto& record : in.records) {
    if (record.month == in.current) in.current_records.push_back(&record);
  }
  if (auto it = in.month_totals.find(in.current); it != in.month_totals.end()) {
    in.current_totals = &it->second;
  }
  return in;
}

void detect_category_flips(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  if (in.current_totals == nullptr) return;
  for (const auto& [riser, rival] : FLIP_PAIRS) {
    auto rival_it = in.current_totals->find(rival);
    if (rival_it == in.current_totals->end()) continue;
    const double rise = total_of(in.current_totals, riser);
    const double rival_total = rival_it->second;
    if (rival_total < 50.0 || !(rise > rival_total)) continue;
    const auto prior = previous_months(in.months, in.current, 6);
    if (prior.empty()) continue;
    bool ahead_before = false;
    for (const auto& month : prior) {
      auto it = in.month_totals.find(month);
      const CategoryTotals* totals = it == in.month_totals.end() ? nullptr : &it->second;
      if (total_of(totals, riser) > total_of(totals, rival)) {
        ahead_before = true;
        break;
      }
    }
    if (ahead_before) continue;
    const size_t examined = prior.size();
    out.push_back({
        .title = fmt::format("{} overtook {}", short_category_name(riser),
                             short_category_name(rival)),
        .detail = fmt::format(
            "{} hit ${} this month \u2014 ${} more than {} (${}). First time in {} months.", riser,
            dollars(rise, 0), dollars(rise - rival_total, 0), rival, dollars(rival_total, 0),
            examined),
        .kind = "category_flip",
        .amount = rise,
        .score = 0.75 + std::min(0.02 * static_cast<double>(examined), 0.15),
    });
  }
}

void detect_month_spikes(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  if (in.current_totals == nullptr) return;
  const auto prior = previous_months(in.months, in.current, 3);
  if (prior.size() < 2) return;
  for (const auto& [category, total] : *in.current_totals) {
    if (total < 40.0) continue;
    double sum = 0.0;
    for (const auto& month : prior) {
      auto it = in.month_totals.find(month);
      sum += total_of(it == in.month_totals.end() ? nullptr : &it->second, category);
    }
    const double average = sum / static_cast<double>(prior.size());
    if (average < 20.0) continue;
    const double ratio = total / average;
    if (ratio < 1.8) continue;
    const auto top = top_merchants_in_category(in.records, in.current, category, 2);
    std::string suffix;
    if (!top.empty()) suffix = fmt::format(" \u2014 {}", fmt::join(top, ", "));
    out.push_back({
        .title = fmt::format("{} up {}\u00d7 vs 3-mo avg", short_category_name(category),
                             numbers::format_fixed(ratio, 1)),
        .detail = fmt::format("{} hit ${} this month, vs ${} average over the prior {} months{}.",
                              category, dollars(total, 0), dollars(average, 0), prior.size(),
                              suffix),
        .kind = "mom_spike",
        .amount = total,
        .score = std::min(0.55 + 0.1 * (ratio - 1.8), 0.9),
    });
  }
}

void detect_dormant_returns(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  const auto current_month = parse_year_month(in.current);
  std::unordered_map<std::string_view, bool> visited;
  // Only merchants seen this month can be back; visited in record order.
  for (const SpendRecord* record : in.current_records) {
    if (!visited.try_emplace(record->merchant_key, true).second) continue;
    const MerchantHistory& merchant = in.history.at(record->merchant_key);
    const auto& visits = merchant.visits;
    const auto now = visits_in_month(visits, in.current);
    const auto earlier = visits_not_in_month(visits, in.current);
    if (now.empty() || earlier.empty()) continue;
    std::vector<std::string> earlier_months;
    earlier_months.reserve(earlier.size());
    for (const auto& visit : earlier) earlier_months.push_back(visit.month);
    const auto last_month = parse_year_month(max_text("", earlier_months));
    if (!current_month || !last_month) continue;
    const int64_t gap = 12 * (int64_t{current_month->first} - last_month->first) +
                        (int64_t{current_month->second} - last_month->second) - 1;
    if (gap < 3) continue;
    double total = 0.0;
    for (const auto& visit : now) total += visit.amount;
    if (total < 5.0) continue;
    out.push_back({
        .title = fmt::format("{} is back", merchant.display),
        .detail = fmt::format(
            "${} charge this month after {} months of no activity. Check if this was an annual "
            "renewal or a re-enabled subscription.",
            dollars(total, 2), gap),
        .kind = "dormant_return",
        .amount = total,
        .score = std::min(0.6 + 0.03 * static_cast<double>(gap), 0.85),
    });
  }
}

// The current record with the largest amount, the later one on equal amounts.
const SpendRecord* largest_current_record(const AnomalyInputs& in) {
  const SpendRecord* best = nullptr;
  for (const SpendRecord* record : in.current_records) {
    if (best == nullptr || record->amount >= best->amount) best = record;
  }
  return best;
}

void detect_first_time_large(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  const SpendRecord* largest = largest_current_record(in);
  if (largest == nullptr || largest->amount < 150.0) return;
  if (!visits_not_in_month(in.history.at(largest->merchant_key).visits, in.current).empty()) {
    return;
  }
  out.push_back({
      .title = fmt::format("First charge: {}", largest->merchant),
      .detail = fmt::format(
          "${} on {} \u2014 first time this merchant appears and the largest single charge this "
          "month ({}).",
          dollars(largest->amount, 2), largest->date, largest->category),
      .kind = "first_time_large",
      .amount = largest->amount,
      .score = 0.65 + std::min(largest->amount / 2000.0, 0.25),
  });
}

struct DayCluster {
  std::string merchant;
  std::string date;
  std::vector<double> amounts;
};

void detect_same_day_clusters(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  std::map<std::pair<std::string_view, std::string_view>, size_t> index;
  std::vector<DayCluster> clusters;
  for (const SpendRecord* record : in.current_records) {
    auto [it, added] = index.try_emplace({record->date, record->merchant_key}, clusters.size());
    if (added) clusters.push_back({record->merchant, record->date, {}});
    clusters[it->second].amounts.push_back(record->amount);
  }
  for (const auto& cluster : clusters) {
    const size_t count = cluster.amounts.size();
    double total = 0.0;
    for (double amount : cluster.amounts) total += amount;
    if (count < 3 || total < 60.0) continue;
    out.push_back({
        .title = fmt::format("{} charges in one day: {}", count, cluster.merchant),
        .detail = fmt::format(
            "{} separate charges on {} totalling ${}. Worth double-checking for splits or "
            "duplicates.",
            count, cluster.date, dollars(total, 2)),
        .kind = "same_day_cluster",
        .amount = total,
        .score = std::min(0.55 + 0.04 * static_cast<double>(count) + std::min(total / 1000.0, 0.15),
                          0.85),
    });
  }
}

void fill_top_visits(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  struct Visits {
    std::string_view merchant;
    size_t count = 0;
    double sum = 0.0;
  };
  std::unordered_map<std::string_view, size_t> index;
  std::vector<Visits> groups;
  for (const SpendRecord* record : in.current_records) {
    auto [it, added] = index.try_emplace(record->merchant_key, groups.size());
    if (added) groups.push_back({record->merchant});
    ++groups[it->second].count;
    groups[it->second].sum += record->amount;
  }
  const Visits* most = nullptr;
  for (const auto& group : groups) {
    if (most == nullptr || group.count > most->count) most = &group;
  }
  if (most == nullptr || most->count < 4) return;
  const double count = static_cast<double>(most->count);
  out.push_back({
      .title = fmt::format("Most-visited: {} ({}\u00d7)", most->merchant, most->count),
      .detail = fmt::format("{} visits to {} this month totalling ${} \u2014 about ${} per visit.",
                            most->count, most->merchant, dollars(most->sum, 2),
                            dollars(most->sum / count, 2)),
      .kind = "top_visits",
      .amount = most->sum,
      .score = 0.5 + std::min(0.01 * count, 0.1),
  });
}

void fill_biggest_charge(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  const SpendRecord* largest = largest_current_record(in);
  if (largest == nullptr || largest->amount < 50.0) return;
  out.push_back({
      .title = fmt::format("Biggest charge: {}", largest->merchant),
      .detail = fmt::format("${} at {} on {} \u2014 largest single transaction this month ({}).",
                            dollars(largest->amount, 2), largest->merchant, largest->date,
                            largest->category),
      .kind = "biggest_charge",
      .amount = largest->amount,
      .score = 0.48 + std::min(largest->amount / 5000.0, 0.12),
  });
}

void fill_top_category(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  if (in.current_totals == nullptr) return;
  const std::pair<const std::string, double>* top = nullptr;
  for (const auto& entry : *in.current_totals) {
    if (top == nullptr || entry.second > top->second) top = &entry;
  }
  if (top == nullptr || top->second < 100.0) return;
  const auto& [category, total] = *top;
  const auto leaders = top_merchants_in_category(in.records, in.current, category, 1);
  std::string detail =
      !leaders.empty() && !leaders.front().empty()
          ? fmt::format("{} hit ${} this month, led by {} \u2014 your largest category.", category,
                        dollars(total, 0), leaders.front())
          : fmt::format("{} hit ${} this month \u2014 your largest spending category.", category,
                        dollars(total, 0));
  out.push_back({
      .title = fmt::format("Top category: {}", short_category_name(category)),
      .detail = std::move(detail),
      .kind = "top_category",
      .amount = total,
      .score = 0.45,
  });
}

json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

}  // namespace

std::vector<Anomaly> detect_anomalies(std::span<const store::CachedTransaction> transactions,
                                      const store::TxIntelligenceMap& intelligence, size_t limit) {
  const AnomalyInputs in = collect_anomaly_inputs(transactions, intelligence);
  if (in.months.empty()) return {};

  std::vector<Anomaly> findings;
  detect_category_flips(in, findings);
  detect_month_spikes(in, findings);
  detect_dormant_returns(in, findings);
  detect_first_time_large(in, findings);
  detect_same_day_clusters(in, findings);
  if (findings.size() < 3) {
    fill_top_visits(in, findings);
    fill_biggest_charge(in, findings);
    fill_top_category(in, findings);
  }
  sort_findings_by_confidence(findings);
  keep_first_per_title(findings);
  if (findings.size() > limit) findings.resize(limit);
  return findings;
}

std::string_view short_category_name(std::string_view category) {
  for (const auto& [full, short_name] : SHORT_NAMES) {
    if (full == category) return short_name;
  }
  return category;
}

std::optional<std::pair<int32_t, int32_t>> parse_year_month(std::string_view text) {
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(first + 1);
  rest = rest.substr(0, rest.find('-'));
  const auto year = numbers::parse_i32(text.substr(0, first));
  const auto month = numbers::parse_i32(rest);
  if (!year || !month) return std::nullopt;
  return std::pair{*year, *month};
}

std::vector<std::string> top_merchants_in_category(std::span<const SpendRecord> records,
                                                   std::string_view month,
                                                   std::string_view category, size_t count) {
  std::unordered_map<std::string_view, size_t> index;
  std::vector<TotalPair> totals;
  for (const auto& record : records) {
    if (record.month != month || record.category != category) continue;
    auto [it, added] = index.try_emplace(record.merchant_key, totals.size());
    if (added) totals.emplace_back(record.merchant, 0.0);
    totals[it->second].second += record.amount;
  }
  return top_merchant_names(std::move(totals), count);
}

json::Value anomaly_to_insight_items(std::vector<Anomaly> findings) {
  json::Value items = json::Value::array();
  for (auto& finding : findings) {
    json::Value item = json::Value::object();
    item["amount_involved"] = finite_or_null(finding.amount);
    item["category"] = "";
    item["confidence"] = finding.score >= 0.75 ? "high" : "medium";
    item["description"] = finding.detail;
    item["detail"] = std::move(finding.detail);
    item["potential_savings_annual"] = 0;
    item["potential_savings_monthly"] = 0;
    item["severity"] = finite_or_null(finding.score);
    item["title"] = std::move(finding.title);
    item["type"] = std::move(finding.kind);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace kiru::analytics
