// The figures and lists of the insights digest: what build_insights_digest
// computes from the cached data and render_insights_digest writes out. Money
// fields of the item records already hold two-decimal texts. A plain value type.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kiru::insights {

struct CategoryChange {
  std::string category;
  std::string this_month;
  std::string three_month_avg;
  std::string delta;  // always with a leading "+"
  std::string note;   // empty, or a sentence in parentheses
};

struct ConsistentCharge {
  std::string merchant;
  std::string monthly_cost;
  std::string annual_cost;
  uint32_t months_active = 0;
};

struct OutlierPurchase {
  std::string merchant;
  std::string amount;
  std::string date;
  std::string category;
  std::string historical_avg;
  std::string note;
};

struct MerchantTotal {
  std::string merchant;
  std::string total;
  uint32_t count = 0;
};

struct HabitMerchant {
  std::string merchant;
  uint32_t visits_this_month = 0;
  std::string total_this_month;
  std::string avg_per_visit;
  std::string estimated_annual;
};

struct RecurringPayment {
  std::string merchant;
  std::string monthly_cost;
  std::string annual_cost;
  uint32_t months_seen = 0;
};

struct LoanPayment {
  std::string merchant;
  std::string monthly_payment;
  std::string annual_payment;
  uint32_t months_seen = 0;
};

struct RetailSpend {
  std::string merchant;
  std::string total_this_month;
  uint32_t transaction_count = 0;
};

// (category, this month's total, of which one-time outlier purchases).
struct CategoryTotal {
  std::string category;
  double total = 0.0;
  double outlier = 0.0;
};

// (label, amount): an account name, a date or a payee with its figure.
using NamedAmount = std::pair<std::string, double>;

struct InsightsDigestData {
  double liquid_total = 0.0;
  double debt_total = 0.0;
  std::vector<NamedAmount> credit_balances;
  double spending_this_month = 0.0;
  double spending_last_month = 0.0;
  double income_this_month = 0.0;
  int32_t runway_days = 0;
  double emergency_target_3 = 0.0;
  double emergency_target_6 = 0.0;
  double emergency_gap = 0.0;
  std::vector<NamedAmount> income_events;  // (date, amount), newest first, at most 6
  std::vector<CategoryTotal> category_totals;
  std::vector<CategoryChange> category_changes;
  std::vector<ConsistentCharge> consistent_charges;
  std::vector<ConsistentCharge> large_bills;
  std::vector<OutlierPurchase> outliers;
  std::vector<MerchantTotal> top_merchants;  // at most 15
  std::vector<HabitMerchant> habits;
  double coffee_total = 0.0;
  double delivery_total = 0.0;
  double fast_food_total = 0.0;
  uint32_t coffee_count = 0;
  uint32_t delivery_count = 0;
  uint32_t fast_food_count = 0;
  std::vector<RecurringPayment> insurance_payments;
  std::vector<LoanPayment> loan_payments;
  std::vector<RetailSpend> retail_spend;
  double medical_this_month = 0.0;
  double medical_recent = 0.0;
  std::vector<NamedAmount> medical_merchants;
  double pet_this_month = 0.0;
  double pet_recent = 0.0;
  std::vector<NamedAmount> pet_merchants;
  double charity_ytd = 0.0;
  std::vector<NamedAmount> charity_recipients;
};

}  // namespace kiru::insights
