// For tests only: what delta_intelligence.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "analysis/delta_intelligence.h"

namespace kiru::analysis {

// "subscription", "recurring_income" or "recurring_expense" by the first set
// holding `merchant_key`, else "one_time_income" for the kind "income", else
// "one_time_expense".
std::string_view choose_flow_class(const FlowClassMerchants& merchants,
                                   std::string_view merchant_key, std::string_view kind);

}  // namespace kiru::analysis
