/*
 * Judges whether a purchase fits the forecast balance and words the answer. The decide_purchase
 * overload that takes prebuilt models does the work: it turns the request into flows, projects the
 * same 90 days without and with them, and takes the verdict from the lowest day of the second run.
 * A better date is then sought in the first run, and the advice is composed from the verdict and
 * that date. The other overloads end in this one, after choosing a merchant lookup and building
 * the models. The to_json functions render the finished decision.
 */
#include "planning/simulator/purchase_decision.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/numbers.h"
#include "common/text.h"
#include "common/time.h"
#include "merchants/merchant_store.h"
#include "planning/simulator/simulator_inputs.h"

namespace kiru::planning {
namespace {

constexpr uint32_t DECISION_HORIZON_DAYS = 90;
// Both lines are exclusive upper bounds on the lowest balance: from 0 up to 100 is risky, from 100
// up to 500 is tight, and exactly 500 is comfortable.
constexpr double COMFORT_LINE = 500.0;
constexpr double RISK_LINE = 100.0;

// JSON has no NaN or infinity, so a non-finite number is written as null.
json::Value decision_number(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

json::Value decision_timeline(const std::vector<ForecastPoint>& timeline) {
  json::Value out = json::Value::array();
  for (const auto& p : timeline) out.push_back(to_json(p));
  return out;
}

// Counts the days before the first negative one by returning its index. 0 means the first forecast
// day is already below zero; a timeline that never goes negative, or an empty one, gives the full
// 90.
uint32_t runway_days(std::span<const ForecastPoint> timeline) {
  for (size_t i = 0; i < timeline.size(); ++i) {
    if (timeline[i].predicted_balance < 0.0) return static_cast<uint32_t>(i);
  }
  return DECISION_HORIZON_DAYS;
}

// Amounts are shown in whole dollars here, while the verdict keeps its cents. `better` changes
// only the closing sentence and is not used for a comfortable verdict.
std::string decision_advice(const DecisionVerdict& verdict, double amount, const std::optional<std::string>& better) {
  const std::string dollars = numbers::format_fixed(amount, 0);
  if (std::holds_alternative<VerdictComfortable>(verdict)) {
    return fmt::format(
        "You can comfortably afford this ${} purchase. Your balance stays healthy throughout the forecast period.",
        dollars);
  }
  if (const auto* t = std::get_if<VerdictTight>(&verdict)) {
    std::string base = fmt::format("This ${} purchase is doable but will leave your balance tight on {} day(s).",
                                   dollars, t->tight_dates.size());
    return better ? fmt::format("{} Consider waiting until {} when your balance is stronger.", base, *better)
                  : fmt::format("{} Keep discretionary spending low for the next few weeks.", base);
  }
  if (const auto* r = std::get_if<VerdictRisky>(&verdict)) {
    std::string base = fmt::format("This ${} purchase is risky — your balance could drop to ${} around {}.", dollars,
                                   numbers::format_fixed(r->lowest_balance, 0), r->lowest_date);
    return better ? fmt::format("{} A safer time would be {}.", base, *better)
                  : fmt::format("{} Consider splitting the purchase or finding savings first.", base);
  }
  // The last alternative is taken without a test, so a new verdict type needs its own branch
  // above; otherwise std::get would throw std::bad_variant_access here. The to_json for verdicts
  // ends the same way.
  const auto& c = std::get<VerdictCantAfford>(verdict);
  std::string shortfall = numbers::format_fixed(c.shortfall, 0);
  std::string base =
      fmt::format("This ${} purchase would put you ${} in the red by {}.", dollars, shortfall, c.negative_date);
  return better ? fmt::format("{} Wait until {} when you can afford it safely.", base, *better)
                : fmt::format("{} You'd need to free up ${} first or split the purchase.", base, shortfall);
}

}  // namespace

json::Value to_json(const DecisionVerdict& verdict) {
  if (std::holds_alternative<VerdictComfortable>(verdict)) return "Comfortable";
  if (const auto* t = std::get_if<VerdictTight>(&verdict)) {
    return json::Value{{"Tight", {{"tight_dates", t->tight_dates}}}};
  }
  if (const auto* r = std::get_if<VerdictRisky>(&verdict)) {
    return json::Value{
        {"Risky", {{"lowest_balance", decision_number(r->lowest_balance)}, {"lowest_date", r->lowest_date}}}};
  }
  const auto& c = std::get<VerdictCantAfford>(verdict);
  return json::Value{
      {"CantAfford", {{"negative_date", c.negative_date}, {"shortfall", decision_number(c.shortfall)}}}};
}

// Every key is present in each result: when there is no better date, both better_date fields are
// null rather than left out.
json::Value to_json(const PurchaseDecision& d) {
  return json::Value{
      {"verdict", to_json(d.verdict)},
      {"current_balance", decision_number(d.current_balance)},
      {"balance_after_purchase", decision_number(d.balance_after_purchase)},
      {"lowest_balance_before", to_json(d.lowest_balance_before)},
      {"lowest_balance_after", to_json(d.lowest_balance_after)},
      {"days_of_runway_before", d.days_of_runway_before},
      {"days_of_runway_after", d.days_of_runway_after},
      {"forecast_without", decision_timeline(d.forecast_without)},
      {"forecast_with", decision_timeline(d.forecast_with)},
      {"suggestion", d.suggestion},
      {"better_date", d.better_date ? json::Value(*d.better_date) : json::Value(nullptr)},
      {"better_date_balance", d.better_date_balance ? decision_number(*d.better_date_balance) : json::Value(nullptr)},
  };
}

Result<DatedFlow> new_dated_flow(std::string_view date, double amount, std::string label) {
  auto day = time::parse_ymd(date);
  // ymd_parse_failure asks the same parser, so it has a reason to give whenever this branch is
  // reached; the empty fallback only satisfies the optional.
  if (!day) return failf("Invalid date '{}': {}", text::quoted_excerpt(date), ymd_parse_failure(date).value_or(""));
  return DatedFlow{std::move(label), std::nullopt, amount, *day};
}

Result<DatedFlow> new_dated_flow_with_frequency(std::string_view date, double amount, std::string label,
                                                std::string frequency) {
  auto flow = new_dated_flow(date, amount, std::move(label));
  // Only a valid flow gets the cadence; a date error passes through unchanged.
  if (flow) flow->frequency = std::move(frequency);
  return flow;
}

// Remembers the first affordable day but keeps looking for one close to income. For an amount of
// 300 a day needs at least 800: if day 2 has 850 with no income near it and day 6 has 900 with
// income on day 5, day 6 is returned. The pointer refers into `without`, so it lasts no longer
// than those points.
const ForecastPoint* better_purchase_date(std::span<const ForecastPoint> without, double amount) {
  const ForecastPoint* first = nullptr;
  for (size_t k = 0; k < without.size(); ++k) {
    if (without[k].predicted_balance - amount < COMFORT_LINE) continue;
    if (first == nullptr) first = &without[k];
    // The index is unsigned, so k - 2 would wrap on the first two days; the window is cut at 0
    // instead. k = 5 checks days 3 to 5, k = 1 checks days 0 and 1.
    for (size_t j = k >= 2 ? k - 2 : 0; j <= k; ++j) {
      if (without[j].predicted_income > 0.0) return &without[k];
    }
  }
  return first;
}

PressurePoint lowest_point_summary(std::span<const ForecastPoint> timeline) {
  PressurePoint out;
  out.severity = "ok";
  // With no days there is no lowest one: the date and balances keep their defaults and the
  // severity stays "ok".
  if (timeline.empty()) return out;
  const ForecastPoint* low = &timeline.front();
  for (const auto& p : timeline) {
    // The strict comparison keeps the earliest day when several share the lowest balance.
    if (p.predicted_balance < low->predicted_balance) low = &p;
  }
  out.date = low->date;
  out.predicted_balance = low->predicted_balance;
  out.lower_bound = low->lower_bound;
  out.converging_events = low->recurring_events;
  double b = low->predicted_balance;
  // Tested from the lowest bound up, so each step needs only its upper limit: -1 is "critical", 0
  // and 99.99 are "danger", 100 is "warning" and 500 is "ok".
  out.severity = b < 0.0 ? "critical" : b < RISK_LINE ? "danger" : b < COMFORT_LINE ? "warning" : "ok";
  return out;
}

std::vector<std::string> collect_tight_dates(std::span<const ForecastPoint> timeline) {
  std::vector<std::string> out;
  for (const auto& p : timeline) {
    if (p.predicted_balance < COMFORT_LINE) out.push_back(p.date);
  }
  return out;
}

namespace {

// The purchase as a flow on its date (and cadence); the error is the date's.
Result<DatedFlow> purchase_flow(const PurchaseRequest& request) {
  const std::string date_text = request.date.value_or(time::today_ymd());
  std::string label = request.description.value_or("Purchase");
  return request.recurring ? new_dated_flow_with_frequency(date_text, request.amount, std::move(label), *request.recurring)
                           : new_dated_flow(date_text, request.amount, std::move(label));
}

}  // namespace

Result<PurchaseDecision> decide_purchase(std::span<const json::Value> transactions,
                                         std::span<const SignedBalance> balances, const PurchaseRequest& request,
                                         const analytics::IncomeTokens& income_tokens) {
  // Binds the process-wide merchant store; the overload with `lookup` lets a caller supply another
  // source.
  return decide_purchase(transactions, balances, request, income_tokens, merchants::lookup_merchant);
}

Result<PurchaseDecision> decide_purchase(std::span<const json::Value> transactions,
                                         std::span<const SignedBalance> balances, const PurchaseRequest& request,
                                         const analytics::IncomeTokens& income_tokens,
                                         const analysis::MerchantProfileLookup& lookup) {
  // The date is checked before any model is built.
  if (Result<DatedFlow> flow = purchase_flow(request); !flow) return fail(flow.error());
  // The flow made for the check above is dropped, and the overload called here builds it again
  // from the same request.
  return decide_purchase(build_forecast_models(transactions, income_tokens, lookup), balances, request);
}

Result<PurchaseDecision> decide_purchase(const ForecastModels& models, std::span<const SignedBalance> balances,
                                         const PurchaseRequest& request) {
  const std::string date_text = request.date.value_or(time::today_ymd());
  const std::string label = request.description.value_or("Purchase");
  Result<DatedFlow> flow = purchase_flow(request);
  if (!flow) return fail(flow.error());

  std::vector<DatedFlow> flows = {*flow};
  // The forecast starts tomorrow: a purchase made today or before would fall on
  // no forecast day and the verdict would ignore it.
  const date::year_month_day today = time::today();
  const date::year_month_day tomorrow = date::sys_days{today} + date::days{1};
  // Example: a one-off dated today gets a second flow for tomorrow, since its own day is not in
  // the forecast. A repeating purchase already due tomorrow gets none, or it would be charged
  // twice that day.
  if (date::sys_days{flow->date} <= date::sys_days{today} &&
      !(flow->frequency && is_due_on(date_text, *flow->frequency, tomorrow))) {
    // This flow has no frequency, so it charges once; a recurring purchase keeps its later charges
    // through the original flow.
    flows.push_back(DatedFlow{label, std::nullopt, request.amount, tomorrow});
  }

  // Both runs share one transaction list and so its models.
  ForecastResult without = project_forecast(models, balances, {}, DECISION_HORIZON_DAYS, {});
  // Same models, balances and horizon as the run above, so the purchase flows are the only input
  // that differs between the two timelines.
  ForecastResult with = project_forecast(models, balances, {}, DECISION_HORIZON_DAYS, flows);

  PurchaseDecision d;
  double current = 0.0;
  for (const auto& b : balances) current += b.second;

  // Stays at the maximum when no forecast day falls on or after the purchase date, for instance a
  // date beyond the horizon; the minimum below then yields current balance less the amount.
  double lowest_after_date = std::numeric_limits<double>::max();
  for (const auto& p : with.timeline) {
    // Dates are compared as text, which matches calendar order only while both are zero-padded
    // YYYY-MM-DD.
    if (p.date >= date_text) lowest_after_date = std::min(lowest_after_date, p.predicted_balance);
  }
  // The lower of paying right now and the worst day from the purchase on. With 1000 today and an
  // amount of 300, a later low of 450 gives 450, while a later low of 900 gives 700.
  d.balance_after_purchase = numbers::round_cents(std::min(lowest_after_date, current - request.amount));
  d.lowest_balance_before = lowest_point_summary(without.timeline);
  d.lowest_balance_after = lowest_point_summary(with.timeline);
  d.days_of_runway_before = runway_days(without.timeline);
  d.days_of_runway_after = runway_days(with.timeline);

  const double low = d.lowest_balance_after.predicted_balance;
  const std::string& low_date = d.lowest_balance_after.date;
  // The branches rise from the worst case, so their order matters. A low of -120.50 is
  // unaffordable with a shortfall of 120.50, 60 is risky, 250 is tight and 500 or more is
  // comfortable.
  if (low < 0.0) {
    d.verdict = VerdictCantAfford{low_date, numbers::round_cents(std::fabs(low))};
  } else if (low < RISK_LINE) {
    d.verdict = VerdictRisky{numbers::round_cents(low), low_date};
  } else if (low < COMFORT_LINE) {
    d.verdict = VerdictTight{collect_tight_dates(with.timeline)};
  } else {
    d.verdict = VerdictComfortable{};
  }

  if (!std::holds_alternative<VerdictComfortable>(d.verdict)) {
    // Searched in the run without the purchase, because the search subtracts the amount itself;
    // the other timeline would count it twice.
    if (const ForecastPoint* better = better_purchase_date(without.timeline, request.amount)) {
      d.better_date = better->date;
      d.better_date_balance = numbers::round_cents(better->predicted_balance - request.amount);
    }
  }
  d.current_balance = numbers::round_cents(current);
  d.suggestion = decision_advice(d.verdict, request.amount, d.better_date);
  // The timelines are moved out last, since the summaries, runways, tight dates and better date
  // above all read them.
  d.forecast_without = std::move(without.timeline);
  d.forecast_with = std::move(with.timeline);
  return d;
}

}  // namespace kiru::planning
