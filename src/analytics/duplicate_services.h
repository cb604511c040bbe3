// Duplicate-service detection: running, cancellable recurring charges that do the
// same job (two music services, three cloud-storage plans), grouped by functional
// group with what keeping only the dearest would save a year. Pure functions; safe
// from any thread as long as the profile lookup is.
#pragma once
#include <initializer_list>
#include <span>

#include "analytics/orderings.h"
#include "analytics/recurring_charges.h"
#include "common/json.h"

namespace kiru::analytics {

// {"count", "duplicate_groups": one {"category", "functional_group",
// "potential_savings", "services"} per functional group of two or more charges,
// largest saving first}. The charges are the "recurring_charges" array of
// `recurring_report` when one is given (the transactions are then not looked at; a
// report without that array gives no groups), else those detect_recurring_charges
// finds in `transactions` through `lookup`. Never fails.
json::Value detect_duplicate_services(std::span<const json::Value> transactions,
                                      const json::Value* recurring_report,
                                      const RecurringProfileLookup& lookup);
// The same over records' fields.
json::Value detect_duplicate_services(std::span<const RecordFields> transactions,
                                      const json::Value* recurring_report,
                                      const RecurringProfileLookup& lookup);
// So that a braced list, {} included, picks the JSON form.
inline json::Value detect_duplicate_services(std::initializer_list<json::Value> transactions,
                                             const json::Value* recurring_report,
                                             const RecurringProfileLookup& lookup) {
  return detect_duplicate_services(std::span<const json::Value>(transactions.begin(), transactions.size()),
                                   recurring_report, lookup);
}

// One service row per charge, in order: its "merchant", "amount", "frequency" and
// "annual_cost" values copied unchanged (null when the charge lacks one).
ReportItems build_recurring_charge_rows(std::span<const json::Value> charges);

}  // namespace kiru::analytics
