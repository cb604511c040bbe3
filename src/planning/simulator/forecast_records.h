// The records of a balance forecast: the result, its daily points, the income and
// charges placed on a day, the optional signals, the pressure points, the summary
// and the model metadata, each with its JSON writer. Plain values; safe to share
// read-only between threads.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kiru::planning {

enum class SignalType {
  UpcomingBill,
  PriceChange,
  TrialExpiring,
  RefundPending,
  LargeUpcomingCharge,
  TravelEvent,
  SocialEvent,
  PaydayExpected,
  WarrantyExpiring,
  SubscriptionRenewal,
};

// The enumerator's own name ("RefundPending").
std::string_view signal_type_name(SignalType type);
// RefundPending and PaydayExpected bring money in; every other type takes it out.
bool is_inflow_signal(SignalType type);

// A dated expectation handed to the forecast.
struct ForecastSignal {
  SignalType signal_type = SignalType::UpcomingBill;
  std::string source;
  std::optional<std::string> date;  // "%Y-%m-%d"; a signal without one is never placed
  std::optional<double> amount;
  std::optional<std::string> merchant;
  std::string title;
  std::string detail;
  float confidence = 0.0f;  // weight of `amount` when placed
  std::optional<std::string> raw_id;
};

// One income deposit or recurring charge placed on a forecast day.
struct RecurringItem {
  std::string merchant;
  std::string display_name;
  double amount = 0.0;  // one occurrence, positive for income and charges
  std::string frequency;
  std::string category;  // "Income" for income items
  bool is_income = false;
  bool is_essential = false;
  bool cancellable = false;
};

struct ForecastPoint {
  std::string date;
  double predicted_balance = 0.0;
  double upper_bound = 0.0;
  double lower_bound = 0.0;
  double predicted_income = 0.0;
  double predicted_spending = 0.0;
  std::vector<RecurringItem> recurring_events;  // income items first, then charges
  std::vector<ForecastSignal> signals;
  bool is_pressure_point = false;
};

// The lowest day of a run of days whose band reaches below the safety buffer.
struct PressurePoint {
  std::string date;
  double predicted_balance = 0.0;
  double lower_bound = 0.0;
  std::vector<RecurringItem> converging_events;
  std::string severity;  // "critical", "danger" or "warning"
  std::string suggestion;
};

struct ForecastSummary {
  double total_predicted_income = 0.0;
  double total_predicted_spending = 0.0;
  double total_recurring_committed = 0.0;
  double discretionary_budget = 0.0;
  std::string biggest_expense_date;
  double biggest_expense_amount = 0.0;
  std::string biggest_expense_merchant;
  std::string lowest_balance_date;
  double lowest_balance_amount = 0.0;
};

struct ModelMetadata {
  uint64_t transaction_count = 0;
  uint32_t history_span_days = 0;
  uint64_t recurring_charges_detected = 0;
  uint64_t income_sources_detected = 0;
  uint64_t signal_count = 0;
  std::string confidence_level;  // "low", "medium" or "high"
  std::string last_sync;         // local "%Y-%m-%dT%H:%M:%S"
};

struct ForecastResult {
  std::vector<ForecastPoint> timeline;  // tomorrow first
  double starting_balance = 0.0;
  double ending_balance_predicted = 0.0;
  double ending_balance_upper = 0.0;
  double ending_balance_lower = 0.0;
  std::vector<PressurePoint> pressure_points;
  double monthly_burn_rate = 0.0;
  double daily_burn_rate = 0.0;
  double safe_to_spend_today = 0.0;
  std::optional<uint32_t> days_until_zero;
  ForecastSummary summary;
  ModelMetadata model_metadata;
};

// JSON objects with every field under its own name (keys in byte order): absent
// optionals and NaN or infinite numbers are null, lists always present.
json::Value to_json(const ForecastSignal& signal);
json::Value to_json(const RecurringItem& item);
json::Value to_json(const ForecastPoint& point);
json::Value to_json(const PressurePoint& point);
json::Value to_json(const ForecastSummary& summary);
json::Value to_json(const ModelMetadata& metadata);
json::Value to_json(const ForecastResult& result);

}  // namespace kiru::planning
