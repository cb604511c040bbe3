// For tests only: what anomaly_rules.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "analytics/anomaly_rules.h"

namespace kiru::analytics {

// By date text, earliest first.
void sort_visits_by_date(std::vector<MerchantVisit>& visits);

}  // namespace kiru::analytics
