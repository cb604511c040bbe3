// For tests only: what flow.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "analytics/flow.h"

namespace kiru::analytics {

// (category, subcategory): the category as tx_intel_category gives it; the row's
// subcategory unchanged, or empty when there is no row.
std::pair<std::string, std::string> category_and_subcategory_for_tx(
    const store::TxIntelligenceMap& intel, std::string_view tx_id);

// The table's category text, or "Uncategorized" when absent or empty.
std::string category_for_tx(const std::unordered_map<std::string, std::string>& categories,
                            const std::string& tx_id);

}  // namespace kiru::analytics
