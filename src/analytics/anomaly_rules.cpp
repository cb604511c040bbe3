/*
 * Ranks, filters and deduplicates the lists the anomaly detection works on. Findings are ordered
 * and deduplicated in place, and deduplication keeps the earliest of each title, so ranking has to
 * come first if the strongest one is to survive. The month helpers leave their input untouched and
 * return copies.
 */
#include "analytics/anomaly_rules.h"
#include "analytics/anomaly_rules_testing.h"

#include <algorithm>
#include <unordered_set>

namespace kiru::analytics {

void sort_findings_by_confidence(std::vector<Anomaly>& findings) {
  // The amount decides only between equal scores. Findings equal in both keep their incoming
  // order, because the sort is stable.
  std::stable_sort(findings.begin(), findings.end(), [](const Anomaly& a, const Anomaly& b) {
    const double score_a = sort_key_value(a.score);
    const double score_b = sort_key_value(b.score);
    if (score_a != score_b) return score_a > score_b;
    return sort_key_value(a.amount) > sort_key_value(b.amount);
  });
}

void sort_visits_by_date(std::vector<MerchantVisit>& visits) { sort_charges_by_date(visits); }

std::vector<std::string> previous_months(const std::vector<std::string>& months,
                                         std::string_view reference, size_t count) {
  std::vector<std::string> out;
  // Walking from the back yields the latest month first, which relies on the ascending input. With
  // 2024-01 to 2024-03, reference "2024-03" and count 2, the result is 2024-02, 2024-01.
  for (auto it = months.rbegin(); it != months.rend() && out.size() < count; ++it) {
    if (std::string_view(*it) < reference) out.push_back(*it);
  }
  return out;
}

namespace {

std::vector<MerchantVisit> visits_where(const std::vector<MerchantVisit>& visits,
                                        std::string_view month, bool same) {
  std::vector<MerchantVisit> out;
  for (const auto& visit : visits) {
    if ((visit.month == month) == same) out.push_back(visit);
  }
  return out;
}

}  // namespace

std::vector<MerchantVisit> visits_in_month(const std::vector<MerchantVisit>& visits,
                                           std::string_view month) {
  return visits_where(visits, month, true);
}

std::vector<MerchantVisit> visits_not_in_month(const std::vector<MerchantVisit>& visits,
                                               std::string_view month) {
  return visits_where(visits, month, false);
}

void keep_first_per_title(std::vector<Anomaly>& findings) {
  std::unordered_set<std::string> seen;
  // The insert reports false for a title already in the set, which marks the repeat for removal.
  std::erase_if(findings, [&seen](const Anomaly& f) { return !seen.insert(f.title).second; });
}

std::vector<std::string> top_merchant_names(std::vector<TotalPair> entries, size_t count) {
  // The list is this function's own copy, so it can be sorted and its names moved out.
  sort_pairs_by_total_desc(entries);
  std::vector<std::string> names;
  for (auto& entry : entries) {
    if (names.size() == count) break;
    names.push_back(std::move(entry.first));
  }
  return names;
}

}  // namespace kiru::analytics
