// The planner's two lists of the spending analysis: the user's income sources
// (detected streams and the manual rows) and the active recurring charges, and
// the display name the analysis gives a merchant key. Pure apart from the merchant
// store lookups and, in collect_income_sources, the store reads; safe from any
// thread (the store and the merchant store lock themselves).
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/income_streams.h"
#include "analytics/orderings.h"
#include "common/json.h"

namespace kiru::analysis {

// The profile's "display_name" under `merchant_key` in `profiles` when it is a
// text: unchanged unless blank, a blank one gives the title case of the key.
// Without such a text, the merchant store's display name when not blank, else
// the title case of the key.
std::string merchant_display_name(std::string_view merchant_key, const json::Value& profiles);

// The detected income item of one stream: "amount" and "monthly_amount" the
// monthly equivalent, "base_amount" the stream amount, "confidence" the
// single-precision value widened, "source" "detected", "category" "Income".
json::Value income_stream_to_json(const IncomeStream& stream, const json::Value& profiles);

// The manual income item of one manual_income_sources row: "frequency" "monthly"
// when missing or not text, "base_amount" only from a JSON number (else 0),
// "subcategory" "Salary" unless a non-empty text, "source" "manual".
json::Value manual_income_source_to_json(const json::Value& row);

// One detected item per stream, in stream order, then ordered by "amount",
// largest first (stable).
analytics::ReportItems build_income_source_list(std::span<const IncomeStream> streams,
                                                const json::Value& profiles);

struct IncomeSources {
  analytics::ReportItems items;  // largest "monthly_amount" first
  size_t stream_count = 0;       // detected streams only
};

// The detected items, then one manual item per row in the given (name) order,
// all ordered by "monthly_amount", largest first; equal amounts keep that order.
IncomeSources merge_income_sources(std::span<const IncomeStream> streams,
                                   std::span<const json::Value> manual_rows,
                                   const json::Value& profiles);

// The income step: streams detected in `transactions` with the stored manual
// income tokens, merged with the stored manual rows. Never fails.
IncomeSources collect_income_sources(std::span<const json::Value> transactions,
                                     const json::Value& profiles);
// The same over typed records. A template only so that a bare {} still picks the
// JSON form.
template <class = void>
IncomeSources collect_income_sources(std::span<const analytics::RecordFields> transactions,
                                     const json::Value& profiles);
extern template IncomeSources collect_income_sources<>(std::span<const analytics::RecordFields>,
                                                       const json::Value&);

// The planner item of one charge of a recurring-charge report (14 keys), or none
// when "merchant" is not a text or the monthly equivalent of the absolute amount
// (a number, or a text with its leading "$" removed; unreadable counts 0) is not
// above 0.
std::optional<json::Value> recurring_charge_to_item(const json::Value& charge,
                                                    const json::Value& profiles);

// In order, the items of the charges whose "is_active" is not the boolean false
// and that give an item.
analytics::ReportItems collect_active_recurring_items(std::span<const json::Value> charges,
                                                      const json::Value& profiles);

// collect_active_recurring_items of the report's "recurring_charges" array (none
// when it is missing or not an array), ordered by "amount", largest first (stable).
analytics::ReportItems build_active_recurring_list(const json::Value& report,
                                                   const json::Value& profiles);

// The "amount"-like member as the planner orderings and sums read it: a JSON
// number as a double, anything else 0.
double planner_number(const json::Value& item, std::string_view key);

}  // namespace kiru::analysis
