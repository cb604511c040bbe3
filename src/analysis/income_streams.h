// Recurring income: deposits of at least 100 that clean to one merchant name and
// come back at a steady cadence (pay, benefits, rent received). The forecast, the
// spending analysis and the savings scenarios read the same records. Pure
// functions; the merchant profiles are the only outside reading, through the
// lookup the caller passes. Safe from any thread as long as the lookup is.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/flow.h"
#include "analytics/record_fields.h"
#include "common/json.h"
#include "common/json_records.h"
#include "merchants/profile.h"

namespace kiru::analysis {

// The merchant profile a raw or cleaned merchant text matches, or none. The
// program's lookup is merchants::lookup_merchant.
using MerchantProfileLookup =
    std::function<std::optional<merchants::MerchantProfile>(std::string_view)>;

// One detected income stream.
struct IncomeStream {
  std::string name;       // cleaned merchant name of its deposits
  std::string frequency;  // "weekly", "biweekly", "semimonthly", "monthly", "quarterly", "semiannual", "annual"
  double amount = 0.0;    // median deposit (upper middle for an even count)
  std::string last_date;  // "%Y-%m-%d" of the latest deposit
  std::string next_date;  // analytics::next_occurrence_date of last_date
  // The day of month most deposits fall on (the lower day on a tie); monthly only.
  std::optional<uint32_t> typical_day;
  float confidence = 0.0f;  // 0.95, 0.8 or 0.6

  bool operator==(const IncomeStream&) const = default;
};

// The streams of `transactions` (analysis transaction objects), largest amount
// first, equal amounts in name byte order. `income_tokens` is handed to
// analytics::is_income_inflow. A depositor whose profile has a product classed
// as a fee or a transfer never forms a stream. Never fails: no recurring
// deposits give an empty list. The first form looks profiles up in the
// process-wide merchant store.
std::vector<IncomeStream> detect_income_streams(json::RecordList transactions,
                                                const analytics::IncomeTokens& income_tokens);
std::vector<IncomeStream> detect_income_streams(json::RecordList transactions,
                                                const analytics::IncomeTokens& income_tokens,
                                                const MerchantProfileLookup& lookup);
// The same over typed records.
std::vector<IncomeStream> detect_income_streams(std::span<const analytics::RecordFields> transactions,
                                                const analytics::IncomeTokens& income_tokens);
std::vector<IncomeStream> detect_income_streams(std::span<const analytics::RecordFields> transactions,
                                                const analytics::IncomeTokens& income_tokens,
                                                const MerchantProfileLookup& lookup);

}  // namespace kiru::analysis
