// The balance forecast: the cash balance projected one calendar day at a time from
// tomorrow up to 365 days ahead, from the detected income streams, the recurring
// charges, the everyday-spending baseline and the caller's extra signals and dated
// outflows, with a confidence band, pressure points near the safety buffer, burn
// rates and a summary. Pure functions: the only outside readings are the local
// clock and the merchant profiles, through the lookup given (the process-wide
// merchant store by default). Safe from any thread as long as the lookup is.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>

#include "analysis/income_streams.h"
#include "analytics/flow.h"
#include "analytics/recurring_charges.h"
#include "common/json.h"
#include "common/json_records.h"
#include "planning/simulator/forecast_baseline.h"
#include "planning/simulator/forecast_records.h"

namespace kiru::planning {

// (account id, balance), credit accounts negative: bank::SignedBalance.
using SignedBalance = std::pair<std::string, double>;

// An extra outflow the caller adds (a planned purchase): once on `date`, or
// repeating from `date` at `frequency` (a cadence label).
struct DatedFlow {
  std::string label;
  std::optional<std::string> frequency;
  double amount = 0.0;  // added to the day's spending as it stands
  date::year_month_day date;
};

// One item of the recurring-charge report as the forecast reads it.
struct RecurringChargeRow {
  std::string merchant;
  std::string display_name;  // the merchant profile's, else the merchant text
  std::string frequency;
  std::string category;
  std::string last_charged;  // "%Y-%m-%d" expected
  double amount = 0.0;
  bool is_essential = false;
  bool cancellable = true;

  bool operator==(const RecurringChargeRow&) const = default;
};

// What a forecast rests on, built from one transaction list: the three models
// and how much history there is.
struct ForecastModels {
  SpendingBaseline baseline;
  std::vector<analysis::IncomeStream> income_streams;
  std::vector<RecurringChargeRow> recurring_charges;
  uint64_t transaction_count = 0;
  uint32_t history_span_days = 0;  // history_span_days() of the list
};

// The forecast over `transactions` (analysis transaction objects) from the sum of
// `balances`, for `horizon_days` limited to 1..365. Never fails: unusable items
// are left out or fall on no day. The first form looks merchants up in the
// process-wide store.
ForecastResult forecast_balance(json::RecordList transactions, std::span<const SignedBalance> balances,
                                std::span<const ForecastSignal> signals, uint32_t horizon_days,
                                std::span<const DatedFlow> dated_flows, const analytics::IncomeTokens& income_tokens);
ForecastResult forecast_balance(json::RecordList transactions, std::span<const SignedBalance> balances,
                                std::span<const ForecastSignal> signals, uint32_t horizon_days,
                                std::span<const DatedFlow> dated_flows, const analytics::IncomeTokens& income_tokens,
                                const analysis::MerchantProfileLookup& lookup);

// The models of forecast_balance: the baseline, the income streams and the parsed
// recurring-charge report, in that order, then the history's size and span.
ForecastModels build_forecast_models(json::RecordList transactions,
                                     const analytics::IncomeTokens& income_tokens,
                                     const analysis::MerchantProfileLookup& lookup);

// The same models, the baseline, the history span and the income test read from
// `facts` (forecast_facts of the same list, position for position): for callers
// that have the facts at hand more cheaply than the records give them. The facts
// are let go before the recurring report.
ForecastModels build_forecast_models(json::RecordList transactions, std::vector<ForecastFacts> facts,
                                     const analytics::IncomeTokens& income_tokens,
                                     const analysis::MerchantProfileLookup& lookup);
// The same over typed records, for callers that hold the rows themselves: no
// record is built as a JSON object. `known` (may be null): the recurring
// detector's facts of the records' descriptions, worked out before.
ForecastModels build_forecast_models(std::span<const analytics::RecordFields> transactions,
                                     const analytics::IncomeTokens& income_tokens,
                                     const analysis::MerchantProfileLookup& lookup,
                                     const analytics::RecurringDescriptions* known = nullptr);

// The day loop and totals of forecast_balance on models built beforehand.
ForecastResult project_forecast(const ForecastModels& models, std::span<const SignedBalance> balances,
                                std::span<const ForecastSignal> signals, uint32_t horizon_days,
                                std::span<const DatedFlow> dated_flows);

// The rows of the report's "recurring_charges" array: items with "is_active"
// false, or without a text "merchant" or "frequency", are left out; "amount" is
// read after its leading "$" signs (0 when it does not read); "cancellable"
// defaults to true. Anything but an array gives no rows.
std::vector<RecurringChargeRow> parse_recurring_charges(const json::Value& items,
                                                        const analysis::MerchantProfileLookup& lookup);

// Whether an item last seen on `anchor` ("%Y-%m-%d") and repeating at `frequency`
// falls on `day`: never on or before the anchor; monthly, quarterly and semiannual
// items keep the anchor's day of month or take the last day of a shorter month;
// annual ones the same month and day; semimonthly ones the anchor's day of month
// and the day half a month from it. False for an unknown label or an anchor that
// does not read.
bool is_due_on(std::string_view anchor, std::string_view frequency, date::year_month_day day);

// Copies of the signals dated `date`, in list order.
std::vector<ForecastSignal> signals_on_date(std::span<const ForecastSignal> signals, std::string_view date);

// The charges (not the income) placed on the days within 3 days of `date`, in
// timeline order; none when `date` does not read.
std::vector<RecurringItem> collect_converging_events(std::span<const ForecastPoint> timeline, std::string_view date);

// The advice of a pressure point with `events` around it at `severity`.
std::string pressure_suggestion(std::span<const RecurringItem> events, std::string_view severity);

// The "date" texts of the transactions that have one, in list order; they view
// `transactions`.
std::vector<std::string_view> collect_transaction_dates(json::RecordList transactions);

// Whole days from the earliest to the latest of those texts (byte order); 0 with
// fewer than two or when either end does not read as "%Y-%m-%d".
uint32_t history_span_days(json::RecordList transactions);
uint32_t history_span_days(std::span<const ForecastFacts> transactions);

// The number of the last day of `day`'s month (28 to 31), and whether `day` is it.
unsigned last_day_of_month(date::year_month_day day);
bool is_last_day_of_month(date::year_month_day day);

}  // namespace kiru::planning
