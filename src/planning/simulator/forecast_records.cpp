/*
 * Writes the forecast's records as JSON, working down from the result: each nested record or list
 * goes through the to_json overload of its own type. Floating-point amounts pass through one
 * filter that replaces what JSON cannot express with null, while counts, flags and plain texts are
 * written directly. The signal type's name and its money direction are also decided here, each
 * from the enumerator alone. The functions only read their arguments and share no state.
 */
#include "planning/simulator/forecast_records.h"

#include <cmath>

#include "merchants/float_json.h"

namespace kiru::planning {

namespace {

// JSON has no notation for NaN or infinity, so a number that overflowed or was never defined
// reaches the reader as null, with its key still present.
json::Value finite_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// An absent amount and a non-finite one both end as null; the reader cannot tell them apart.
json::Value finite_or_null(const std::optional<double>& v) {
  if (!v) return nullptr;
  return finite_or_null(*v);
}

// Only absence gives null; a present but empty text stays a text.
json::Value text_or_null(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  return *v;
}

// Works for any record type with a to_json overload, which the element type selects.
template <typename Record>
json::Value records_json(const std::vector<Record>& records) {
  // Starting from an explicit array makes an empty list come out as [] instead of null, so readers
  // can loop over it without a check.
  json::Value out = json::Value::array();
  for (const auto& r : records) out.push_back(to_json(r));
  return out;
}

}  // namespace

std::string_view signal_type_name(SignalType type) {
  // No default label, so compilers that check enum switches can point out an enumerator added
  // without a name. The names are part of the written JSON, and renaming one changes what readers
  // receive.
  switch (type) {
    case SignalType::UpcomingBill: return "UpcomingBill";
    case SignalType::PriceChange: return "PriceChange";
    case SignalType::TrialExpiring: return "TrialExpiring";
    case SignalType::RefundPending: return "RefundPending";
    case SignalType::LargeUpcomingCharge: return "LargeUpcomingCharge";
    case SignalType::TravelEvent: return "TravelEvent";
    case SignalType::SocialEvent: return "SocialEvent";
    case SignalType::PaydayExpected: return "PaydayExpected";
    case SignalType::WarrantyExpiring: return "WarrantyExpiring";
    case SignalType::SubscriptionRenewal: return "SubscriptionRenewal";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; it gets the same type
  // a ForecastSignal starts with.
  return "UpcomingBill";
}

// A type added to the enum counts as an outflow until it is listed here.
bool is_inflow_signal(SignalType type) {
  return type == SignalType::RefundPending || type == SignalType::PaydayExpected;
}

json::Value to_json(const ForecastSignal& signal) {
  // Each inner pair starts with a text key, which is what makes the braced list an object and not
  // an array; the other writers rely on this too. The confidence is a float and has its own
  // writer: plain widening to double would turn 0.8 into 0.800000011920929.
  return {
      {"amount", finite_or_null(signal.amount)},
      {"confidence", merchants::f32_json(signal.confidence)},
      {"date", text_or_null(signal.date)},
      {"detail", signal.detail},
      {"merchant", text_or_null(signal.merchant)},
      {"raw_id", text_or_null(signal.raw_id)},
      {"signal_type", std::string(signal_type_name(signal.signal_type))},
      {"source", signal.source},
      {"title", signal.title},
  };
}

// The amount is positive for deposits and charges alike, so a reader needs is_income to know which
// way the money moves.
json::Value to_json(const RecurringItem& item) {
  return {
      {"amount", finite_or_null(item.amount)},
      {"cancellable", item.cancellable},
      {"category", item.category},
      {"display_name", item.display_name},
      {"frequency", item.frequency},
      {"is_essential", item.is_essential},
      {"is_income", item.is_income},
      {"merchant", item.merchant},
  };
}

json::Value to_json(const ForecastPoint& point) {
  return {
      {"date", point.date},
      {"is_pressure_point", point.is_pressure_point},
      {"lower_bound", finite_or_null(point.lower_bound)},
      {"predicted_balance", finite_or_null(point.predicted_balance)},
      {"predicted_income", finite_or_null(point.predicted_income)},
      {"predicted_spending", finite_or_null(point.predicted_spending)},
      {"recurring_events", records_json(point.recurring_events)},
      {"signals", records_json(point.signals)},
      {"upper_bound", finite_or_null(point.upper_bound)},
  };
}

// The converging events are the point's own copies and are written in full, even where the same
// items also appear under the timeline's days.
json::Value to_json(const PressurePoint& point) {
  return {
      {"converging_events", records_json(point.converging_events)},
      {"date", point.date},
      {"lower_bound", finite_or_null(point.lower_bound)},
      {"predicted_balance", finite_or_null(point.predicted_balance)},
      {"severity", point.severity},
      {"suggestion", point.suggestion},
  };
}

// The dates and the merchant are plain texts, not optionals: left unset, they are written as empty
// texts and never as null.
json::Value to_json(const ForecastSummary& summary) {
  return {
      {"biggest_expense_amount", finite_or_null(summary.biggest_expense_amount)},
      {"biggest_expense_date", summary.biggest_expense_date},
      {"biggest_expense_merchant", summary.biggest_expense_merchant},
      {"discretionary_budget", finite_or_null(summary.discretionary_budget)},
      {"lowest_balance_amount", finite_or_null(summary.lowest_balance_amount)},
      {"lowest_balance_date", summary.lowest_balance_date},
      {"total_predicted_income", finite_or_null(summary.total_predicted_income)},
      {"total_predicted_spending", finite_or_null(summary.total_predicted_spending)},
      {"total_recurring_committed", finite_or_null(summary.total_recurring_committed)},
  };
}

// Whole counts and texts have no non-finite values, so none of these fields needs the null filter.
json::Value to_json(const ModelMetadata& metadata) {
  return {
      {"confidence_level", metadata.confidence_level},
      {"history_span_days", metadata.history_span_days},
      {"income_sources_detected", metadata.income_sources_detected},
      {"last_sync", metadata.last_sync},
      {"recurring_charges_detected", metadata.recurring_charges_detected},
      {"signal_count", metadata.signal_count},
      {"transaction_count", metadata.transaction_count},
  };
}

json::Value to_json(const ForecastResult& result) {
  // Handled apart from the optional amounts to keep it a whole number: finite_or_null would accept
  // it by converting to an optional double, and 12 days would be written as 12.0. Null means the
  // result carries no such day.
  json::Value days_until_zero = nullptr;
  if (result.days_until_zero) days_until_zero = *result.days_until_zero;
  return {
      {"daily_burn_rate", finite_or_null(result.daily_burn_rate)},
      {"days_until_zero", std::move(days_until_zero)},
      {"ending_balance_lower", finite_or_null(result.ending_balance_lower)},
      {"ending_balance_predicted", finite_or_null(result.ending_balance_predicted)},
      {"ending_balance_upper", finite_or_null(result.ending_balance_upper)},
      {"model_metadata", to_json(result.model_metadata)},
      {"monthly_burn_rate", finite_or_null(result.monthly_burn_rate)},
      {"pressure_points", records_json(result.pressure_points)},
      {"safe_to_spend_today", finite_or_null(result.safe_to_spend_today)},
      {"starting_balance", finite_or_null(result.starting_balance)},
      {"summary", to_json(result.summary)},
      {"timeline", records_json(result.timeline)},
  };
}

}  // namespace kiru::planning
