// The full spending analysis: the stored transactions turned into one cached
// result (detector reports, the planner block, monthly summaries, averages and
// potential savings), teaching the merchant store the names it does not know,
// storing the classified snapshot the financial plan reads and giving new
// transactions their intelligence. Thread-safe: one run at a time in the process;
// a second caller waits for the first and then normally meets its cached result.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_record.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::bank {
struct TellerEnrollment;
}

namespace kiru::analysis {

inline constexpr std::string_view NO_TRANSACTIONS_ERROR =
    "No transactions found. Please connect a bank account first.";

// The analysis result, from the cache when its five-part key is unchanged.
// Error: NO_TRANSACTIONS_ERROR when the store holds no transaction (nothing is
// stored then). Failures to store the snapshot or the result are logged; the
// result is returned all the same.
Result<json::Value> run_smart_analysis();
// The same result as compact JSON text (json::dump of the value), written once
// for both the store and the caller.
Result<std::string> run_smart_analysis_text();

// The key of the cached result: the transaction fingerprint, the merchant
// revision, the intelligence and manual-income fingerprints and the categoriser
// version, joined by "|"; empty when a fingerprint cannot be read.
std::string smart_analysis_cache_key();

// Accounts of the enrollments (institution from the enrollment), then the cached
// accounts with a non-empty text "id", which replace enrolled ones of that id.
AccountTable build_account_table(std::span<const bank::TellerEnrollment> enrollments,
                                 std::span<const json::Value> cached_accounts);

// The distinct cleaned merchant names of `rows`, in first-seen order, that the
// merchant store does not resolve by any method.
std::vector<std::string> unknown_merchant_names(std::span<const AnalysisTransaction> rows);
// The same over the records' "description" texts themselves.
std::vector<std::string> unknown_merchant_names(std::span<const std::string_view> descriptions);

// Sends the names the merchant store does not know to the model and appends
// what it learns. Returns the number of names sent (0: no request).
size_t learn_unknown_merchants(std::span<const AnalysisTransaction> rows);
size_t learn_unknown_merchants(std::span<const std::string_view> descriptions);

// When `manual_monthly` > 0: every month's "income" raised by it, with "net" and
// a whole-number "savings_rate" (null unless the income is above 0). Otherwise,
// or when `months` is not an object, nothing changes.
void apply_manual_income_to_months(json::Value& months, double manual_monthly);

struct MonthlyAverages {
  double revenue = 0.0;
  double expense = 0.0;
};
// Average income and expenses per month, to the cent; 0 and 0 without months.
MonthlyAverages monthly_averages(const json::Value& months);

// "$" and two decimals of: the "annual_cost" money texts of the cancellable
// recurring charges, the fee summary's "total_amount" and the drip summary's
// "total_annual".
std::string potential_annual_savings(const json::Value& recurring, const json::Value& fees,
                                     const json::Value& drip);

}  // namespace kiru::analysis
