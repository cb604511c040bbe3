// The backward direction of a what-if: every day from the start date to today,
// as it happened and under the scenario.
#include <cmath>
#include <map>

#include "analytics/name_cleaning.h"
#include "common/numbers.h"
#include "common/time.h"
#include "planning/simulator/what_if.h"

namespace kiru::planning {
namespace {

// One transaction reduced to what the replay needs. The effect is its signed change to the summed
// balance; spend is never negative and stays zero for inflows, fees and transfers. The two
// category texts differ only when the record has none: entry_category is then empty and
// match_category "Uncategorized".
struct ReplayTx {
  double effect = 0.0;
  double spend = 0.0;
  std::string merchant;
  std::string entry_category;
  std::string match_category;
  std::optional<double> income;  // the accepted inflow, for IncomeChange
};

// The pointer refers into tx and lasts no longer than that record. Null covers both a missing key
// and a value that is not a string.
const std::string* replay_text(const json::Value& tx, std::string_view key) {
  auto it = tx.find(key);
  return it != tx.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

ReplayTx read_replay_tx(const json::Value& tx) {
  ReplayTx r;
  const std::string* amount_text = replay_text(tx, "amount");
  std::optional<double> parsed = amount_text ? numbers::parse_decimal(*amount_text) : std::nullopt;
  double value = 0.0;
  if (parsed) {
    value = *parsed;
  } else if (auto it = tx.find("amount"); it != tx.end() && it->is_number()) {
    value = it->get<double>();
  }
  const std::string* type = replay_text(tx, "account_type");
  const bool credit = type != nullptr && *type == "credit";
  // Credit amounts count against the balance, so their sign flips: "40" on a credit account and
  // "-40" on another both give effect -40 and spend 40.
  r.effect = credit ? -value : value;
  if (parsed) {
    const std::string* tx_type = replay_text(tx, "tx_type");
    // Fees and transfers still move the balance but stay out of the spend totals, and so out of
    // what ReduceSpending scales.
    const bool moves_only = tx_type != nullptr && (*tx_type == "fee" || *tx_type == "transfer");
    if (!moves_only) r.spend = credit ? (value > 0.0 ? value : 0.0) : (value < 0.0 ? -value : 0.0);
  }
  const std::string* description = replay_text(tx, "description");
  r.merchant = description ? analytics::normalize_merchant_name(*description) : std::string();
  const std::string* category = replay_text(tx, "category");
  r.entry_category = category ? *category : std::string();
  r.match_category = category ? *category : std::string("Uncategorized");
  return r;
}

}  // namespace

// Groups the window's transactions by day, works back to the opening balance, then walks the days
// once with a running total per timeline. Both totals start equal, so their final gap is purely
// what the scenario changed.
Result<WhatIfResult> replay_what_if_backward(std::span<const json::Value> transactions,
                                             std::span<const SignedBalance> balances, const WhatIfScenario& s) {
  const int64_t today = time::days_from_civil(time::today());
  // An absent start_date and one that does not parse both keep this default. Both ends are
  // replayed, so 180 days back gives 181 points.
  int64_t start = today - 180;
  if (s.start_date) {
    if (auto d = time::parse_ymd(*s.start_date)) start = time::days_from_civil(*d);
  }
  if (start >= today) return fail("Backward replay start_date must be in the past");

  std::map<int64_t, std::vector<ReplayTx>> by_day;
  double window_effect = 0.0;
  const analytics::IncomeTokens no_tokens;
  for (const auto& tx : transactions) {
    if (!tx.is_object()) continue;
    const std::string* date = replay_text(tx, "date");
    auto day = date ? time::parse_ymd(*date) : std::nullopt;
    if (!day) continue;
    const int64_t n = time::days_from_civil(*day);
    // What falls outside the window must stay out of window_effect too, or the opening balance
    // would include a change that no day replays.
    if (n < start || n > today) continue;
    ReplayTx r = read_replay_tx(tx);
    // Stays empty for the other scenarios, which keeps the income step in the day loop from
    // touching them.
    if (s.scenario_type == ScenarioType::IncomeChange) r.income = analytics::is_income_inflow(tx, no_tokens);
    window_effect += r.effect;
    by_day[n].push_back(std::move(r));
  }

  double balance_sum = 0.0;
  for (const auto& b : balances) balance_sum += b.second;
  // Undoes the window to find the balance before its first day: with 1000 now and effects summing
  // to -200, the replay opens at 1200 and the actual timeline ends at 1000 again.
  double actual = balance_sum - window_effect;
  double alternate = actual;
  double actual_spent = 0.0, alternate_spent = 0.0, removed_spend = 0.0;

  // Normalised like the transactions' own merchants, since the loop compares the two for exact
  // equality.
  const std::optional<std::string> wanted_merchant =
      s.merchant ? std::optional(analytics::normalize_merchant_name(*s.merchant)) : std::nullopt;
  // Without a merchant nothing is removed. The test also guards the dereference of wanted_merchant
  // in the loop.
  const bool removes_merchant =
      (s.scenario_type == ScenarioType::CancelSubscription || s.scenario_type == ScenarioType::InvestInstead) &&
      wanted_merchant;
  const bool removes_category = s.scenario_type == ScenarioType::CancelCategory && s.category;
  const double reduce_share = s.amount.value_or(30.0) / 100.0;
  // Income changes scale the accepted inflows, as the forward projection does.
  const double income_share = s.amount.value_or(0.0) / 100.0;
  const std::string start_text = time::format_ymd(time::civil_from_days(start));
  const std::string added_frequency = s.frequency.value_or("monthly");

  WhatIfResult r;
  r.scenario = s;
  r.direction = WhatIfDirection::Backward;
  // A named empty list lets the reference below bind to either operand without copying a day's
  // transactions.
  static const std::vector<ReplayTx> no_transactions;
  for (int64_t day = start; day <= today; ++day) {
    auto it = by_day.find(day);
    const auto& txs = it == by_day.end() ? no_transactions : it->second;
    ReplayPoint act, alt;
    act.date = time::format_ymd(time::civil_from_days(day));
    alt.date = act.date;
    double act_change = 0.0, alt_change = 0.0;
    for (const auto& tx : txs) {
      act.transactions.push_back({tx.merchant, tx.effect, tx.entry_category, true});
      act_change += tx.effect;
      if (tx.spend > 0.0) actual_spent += tx.spend;

      const bool removed = (removes_merchant && tx.merchant == *wanted_merchant) ||
                           (removes_category && tx.match_category == *s.category);
      if (removed) {
        // A removed transaction stays listed, flagged false, but skips alt_change. A refund from
        // the same merchant is dropped from the balance as well, yet adds nothing to
        // removed_spend.
        alt.transactions.push_back({tx.merchant, tx.effect, tx.entry_category, false});
        if (tx.spend > 0.0) removed_spend += tx.spend;
        continue;
      }
      double changed = tx.effect;
      if (tx.spend > 0.0 && s.scenario_type == ScenarioType::ReduceSpending &&
          (!s.category || tx.match_category == *s.category)) {
        // Gives back part of the outflow: an effect of -50 with spend 50 and a share of 0.3
        // becomes -35, and 35 is counted as spent.
        changed = tx.effect + tx.spend * reduce_share;
        alternate_spent += tx.spend * (1.0 - reduce_share);
      } else if (tx.spend > 0.0) {
        alternate_spent += tx.spend;
      }
      if (tx.income && s.amount && (!wanted_merchant || tx.merchant == *wanted_merchant)) {
        // The amount is a signed percentage: -20 turns an accepted inflow of 2000 into 1600.
        changed = tx.effect + *tx.income * income_share;
      }
      alt.transactions.push_back({tx.merchant, changed, tx.entry_category, true});
      alt_change += changed;
    }
    // The start day is charged whatever is_due_on says; later days follow the frequency counted
    // from it.
    if (s.scenario_type == ScenarioType::AddExpense && s.amount &&
        (day == start || is_due_on(start_text, added_frequency, time::civil_from_days(day)))) {
      alt.transactions.push_back({s.merchant.value_or("New Expense"), -*s.amount, s.category.value_or("Added"), true});
      alt_change -= *s.amount;
      alternate_spent += *s.amount;
    }
    // The running totals stay unrounded and only the stored points are rounded, so cent errors do
    // not build up over the days.
    actual += act_change;
    act.balance = numbers::round_cents(actual);
    alternate += alt_change;
    alt.balance = numbers::round_cents(alternate);
    r.actual_timeline.push_back(std::move(act));
    r.alternate_timeline.push_back(std::move(alt));
  }

  r.difference = numbers::round_cents(alternate - actual);
  r.months_in_window = months_for_days(static_cast<uint64_t>(std::max<int64_t>(1, today - start)));
  r.monthly_impact = numbers::round_cents(r.difference / r.months_in_window);
  // Built on the rounded monthly figure: a difference of 100 over 3 months gives 33.33 and then
  // 399.96, not 400.
  r.annualized_impact = numbers::round_cents(12.0 * r.monthly_impact);
  if (s.scenario_type == ScenarioType::InvestInstead) {
    // This monthly rate only decides whether there is growth to compute; invested_value receives
    // the yearly percentage itself. Absent means 10 percent a year, while zero or less returns the
    // removed spend as it is.
    const double rate = s.investment_return_pct ? *s.investment_return_pct / 100.0 / 12.0 : 0.10 / 12.0;
    r.investment_value = rate > 0.0 ? invested_value(removed_spend / r.months_in_window, r.months_in_window,
                                                     s.investment_return_pct)
                                    : numbers::round_cents(removed_spend);
  }
  const std::string name = s.merchant.value_or(s.category.value_or("that"));
  r.insight = what_if_insight(WhatIfDirection::Backward, scenario_label(s), name, r.difference, r.monthly_impact,
                              r.months_in_window);
  r.total_actual_spent = numbers::round_cents(actual_spent);
  r.total_alternate_spent = numbers::round_cents(alternate_spent);
  return r;
}

}  // namespace kiru::planning
