// The records and per-item rules the anomaly detection works with: its findings and
// their ranking, one merchant's visits, the month windows it compares, and the names
// it shows. Pure functions over the caller's values; safe from any thread.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/orderings.h"

namespace kiru::analytics {

// One finding of the anomaly detection.
struct Anomaly {
  std::string title;
  std::string detail;
  std::string kind;  // "category_flip", "mom_spike", "dormant_return", ...
  double amount = 0.0;
  double score = 0.0;  // ranking weight from 0 to 1
};

// One transaction of a merchant as the anomaly detection keeps it.
struct MerchantVisit {
  std::string month;  // the first seven characters of the date
  double amount = 0.0;
  std::string date;
};

// By score, then by amount, both largest first.
void sort_findings_by_confidence(std::vector<Anomaly>& findings);

// Up to `count` months of `months` (ascending) that are smaller than `reference`,
// latest first.
std::vector<std::string> previous_months(const std::vector<std::string>& months,
                                         std::string_view reference, size_t count);

// The visits whose month equals (respectively differs from) `month`, in list order.
std::vector<MerchantVisit> visits_in_month(const std::vector<MerchantVisit>& visits,
                                           std::string_view month);
std::vector<MerchantVisit> visits_not_in_month(const std::vector<MerchantVisit>& visits,
                                               std::string_view month);

// Removes every finding whose exact title appeared earlier in the list.
void keep_first_per_title(std::vector<Anomaly>& findings);

// The display names of the up to `count` entries with the largest totals. `entries`
// are (display name, total) pairs, one per merchant.
std::vector<std::string> top_merchant_names(std::vector<TotalPair> entries, size_t count);

}  // namespace kiru::analytics
