// The money-saving changes worth simulating: duplicate services, drip habits
// worth investing, large spending categories and cancellable subscriptions, each
// with its yearly amount and a ready what-if input, beside the lists they come
// from. Recomputed on every call; nothing stored.
#pragma once
#include <span>
#include <vector>

#include "analysis/income_streams.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::planning {

// The detector reports the suggestions are drawn from.
struct SavingsSources {
  json::Value recurring_report;  // detect_recurring_charges
  json::Value drip_report;       // detect_drip_spending
  json::Value duplicate_report;  // detect_duplicate_services
  json::Value category_report;   // spending_by_category of the last 30 days
  std::vector<analysis::IncomeStream> income_streams;
};

// The six-list report over the sources: at most 12 suggestions, largest yearly
// impact first (stable), at most 8 categories. `lookup` names the subscriptions.
json::Value assemble_savings_report(const SavingsSources& sources, const analysis::MerchantProfileLookup& lookup);

// The detectors over the cached transactions, then the report. Error: "No cached
// transactions. Connect a bank account first." (no detector runs then).
Result<json::Value> suggest_savings_scenarios();

}  // namespace kiru::planning
