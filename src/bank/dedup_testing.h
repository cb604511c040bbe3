// For tests only: what dedup.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "bank/dedup.h"

namespace kiru::bank {

// One line per entry of `amounts`, in its order: "- {label}: ${amount:.2}", with
// the outlier part spelled out when `outliers` holds a positive value for it.
std::vector<std::string> format_category_spend_lines(const std::map<std::string, double>& amounts,
                                                     const std::map<std::string, double>& outliers);

// True when the item's `id` is a non-empty text that is not in `ids`.
bool keep_json_ids_not_in_set(const json::Value& item, const std::unordered_set<std::string>& ids);

}  // namespace kiru::bank
