/*
 * Projects the account balance day by day, from tomorrow up to a year ahead. Transactions are
 * first reduced to models: a spending baseline, income streams and recurring charges.
 * project_forecast then walks the days in order, applying due income and charges, everyday
 * spending, weighted signals and dated flows to a running balance with a widening band around it.
 * Pressure points, summary and burn rates are read from the finished timeline. forecast_balance
 * does both stages in one call, but models can also be built once and projected repeatedly, since
 * projecting leaves them unchanged.
 */
#include "planning/simulator/forecast.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "analysis/analysis_record.h"
#include "analytics/record_fields.h"
#include "analytics/recurring_charges.h"
#include "common/numbers.h"
#include "common/time.h"
#include "merchants/merchant_store.h"
#include "merchants/recurring_lookup.h"

namespace kiru::planning {

namespace {

constexpr uint32_t MAX_HORIZON_DAYS = 365;
constexpr double MIN_SAFETY_BUFFER = 200.0;
constexpr double BUFFER_SHARE_OF_BALANCE = 0.05;

// Days between two occurrences, for the charges committed over the horizon.
int64_t period_days(std::string_view frequency) {
  if (frequency == "weekly") return 7;
  if (frequency == "biweekly") return 14;
  if (frequency == "semimonthly") return 15;
  if (frequency == "quarterly") return 91;
  if (frequency == "semiannual") return 182;
  if (frequency == "annual") return 365;
  // Monthly and unrecognised frequencies both count as 30 days, so an unknown word still gives a
  // usable divisor.
  return 30;
}

std::string recurring_display_name(const std::string& merchant, const analysis::MerchantProfileLookup& lookup) {
  if (lookup) {
    if (auto profile = lookup(merchant); profile && !profile->display_name.empty()) return profile->display_name;
  }
  return merchant;
}

// The flow's own date counts even without a frequency, which makes it one-off; with one, other
// days are tested against a schedule anchored at that date. The forecast begins tomorrow, so a
// one-off flow dated today or earlier has no effect.
bool flow_applies(const DatedFlow& flow, date::year_month_day day) {
  if (day == flow.date) return true;
  if (!flow.frequency) return false;
  return is_due_on(time::format_ymd(flow.date), *flow.frequency, day);
}

// Called for days already below the safety buffer: -5 is critical, 0 and 99.99 are danger, 100 is
// a warning.
std::string_view pressure_severity(double lower_bound) {
  if (lower_bound < 0.0) return "critical";
  if (lower_bound >= 0.0 && lower_bound < 100.0) return "danger";
  return "warning";
}

// One pressure point per run of consecutive pressure days: its lowest lower bound,
// the earliest of equal ones.
std::vector<PressurePoint> find_pressure_points(const std::vector<ForecastPoint>& timeline) {
  std::vector<PressurePoint> out;
  size_t i = 0;
  while (i < timeline.size()) {
    if (!timeline[i].is_pressure_point) {
      ++i;
      continue;
    }
    size_t lowest = i;
    for (; i < timeline.size() && timeline[i].is_pressure_point; ++i) {
      if (timeline[i].lower_bound < timeline[lowest].lower_bound) lowest = i;
    }
    const ForecastPoint& p = timeline[lowest];
    PressurePoint pressure;
    pressure.date = p.date;
    pressure.predicted_balance = p.predicted_balance;
    pressure.lower_bound = p.lower_bound;
    pressure.converging_events = collect_converging_events(timeline, p.date);
    pressure.severity = std::string(pressure_severity(p.lower_bound));
    pressure.suggestion = pressure_suggestion(pressure.converging_events, pressure.severity);
    out.push_back(std::move(pressure));
  }
  return out;
}

std::string_view confidence_level(uint32_t span_days) {
  if (span_days < 90) return "low";
  if (span_days < 180) return "medium";
  return "high";
}

// The returned function refers to lookup rather than copying it, so it may be used only while the
// caller's lookup is alive. An empty lookup gives an empty function instead of one that would fail
// when called.
analytics::RecurringProfileLookup recurring_lookup_over(const analysis::MerchantProfileLookup& lookup) {
  if (!lookup) return {};
  return [&lookup](std::string_view key) -> std::optional<analytics::RecurringProfile> {
    auto profile = lookup(key);
    if (!profile) return std::nullopt;
    return merchants::recurring_profile_of(*profile);
  };
}

}  // namespace

std::vector<RecurringChargeRow> parse_recurring_charges(const json::Value& items,
                                                        const analysis::MerchantProfileLookup& lookup) {
  std::vector<RecurringChargeRow> rows;
  if (!items.is_array()) return rows;
  for (const auto& item : items) {
    // Drops a charge on an explicit false; one without the flag is kept, because an empty optional
    // does not equal false.
    if (json::opt_bool(item, "is_active") == false) continue;
    auto merchant = json::opt_string(item, "merchant");
    if (!merchant) continue;
    const double amount = analysis::parse_money_text_or_zero(json::opt_string(item, "amount"));
    auto frequency = json::opt_string(item, "frequency");
    if (!frequency) continue;
    RecurringChargeRow row;
    // Must come before the merchant is moved into the row, since the move leaves the source string
    // in an unspecified state.
    row.display_name = recurring_display_name(*merchant, lookup);
    row.merchant = std::move(*merchant);
    row.frequency = std::move(*frequency);
    row.category = json::get_string(item, "category");
    row.last_charged = json::get_string(item, "last_charged");
    row.amount = amount;
    row.is_essential = json::get_bool(item, "is_essential", false);
    row.cancellable = json::get_bool(item, "cancellable", true);
    rows.push_back(std::move(row));
  }
  return rows;
}

ForecastModels build_forecast_models(json::RecordList transactions,
                                     const analytics::IncomeTokens& income_tokens,
                                     const analysis::MerchantProfileLookup& lookup) {
  return build_forecast_models(transactions, forecast_facts(transactions), income_tokens, lookup);
}

namespace {

// The models of either list of records: JSON records (json::RecordList) or typed
// ones (a span of analytics::RecordFields), read in place.
template <class Records>
ForecastModels models_of_records(const Records& transactions, std::vector<ForecastFacts> facts,
                                 const analytics::IncomeTokens& income_tokens,
                                 const analysis::MerchantProfileLookup& lookup,
                                 const analytics::RecurringDescriptions* known) {
  ForecastModels models;
  // These two readings and the inflow loop below need the facts, so they have to stay ahead of the
  // line that empties them.
  models.baseline = compute_spending_baseline(facts);
  models.history_span_days = history_span_days(facts);
  // Only income inflows can form a stream: the detector passes over every other
  // record, so it is handed these alone.
  constexpr bool typed = std::is_same_v<Records, std::span<const analytics::RecordFields>>;
  // Typed records are copied into this list; JSON records are held as pointers to the caller's
  // own, which must stay in place until the income detector returns.
  std::vector<std::conditional_t<typed, analytics::RecordFields, const json::Value*>> inflows;
  // Fact i describes transaction i, so both lists must come in the same order. Stopping at the
  // shorter one prevents reading past either.
  for (size_t i = 0; i < transactions.size() && i < facts.size(); ++i) {
    if (!analytics::is_income_inflow(facts[i].flow, income_tokens)) continue;
    if constexpr (typed) {
      inflows.push_back(transactions[i]);
    } else {
      inflows.push_back(&transactions[i]);
    }
  }
  // The recurring report needs the most memory of the three: the facts go first.
  facts = {};
  if constexpr (typed) {
    models.income_streams = analysis::detect_income_streams(std::span<const analytics::RecordFields>(inflows),
                                                            income_tokens, lookup);
  } else {
    models.income_streams = analysis::detect_income_streams(
        json::RecordList(std::span<const json::Value* const>(inflows)), income_tokens, lookup);
  }
  json::Value report;
  if constexpr (typed) {
    report = analytics::detect_recurring_charges(transactions, recurring_lookup_over(lookup), known);
  } else {
    report = analytics::detect_recurring_charges(transactions, recurring_lookup_over(lookup));
  }
  // A report without the list falls back to this null value, which the parser turns into no rows.
  // items otherwise points into report, so report has to live until parsing is done.
  static const json::Value NO_ITEMS;
  const json::Value* items = json::find(report, "recurring_charges");
  models.recurring_charges = parse_recurring_charges(items != nullptr ? *items : NO_ITEMS, lookup);
  models.transaction_count = transactions.size();
  return models;
}

}  // namespace

ForecastModels build_forecast_models(json::RecordList transactions, std::vector<ForecastFacts> facts,
                                     const analytics::IncomeTokens& income_tokens,
                                     const analysis::MerchantProfileLookup& lookup) {
  return models_of_records(transactions, std::move(facts), income_tokens, lookup, nullptr);
}

ForecastModels build_forecast_models(std::span<const analytics::RecordFields> transactions,
                                     const analytics::IncomeTokens& income_tokens,
                                     const analysis::MerchantProfileLookup& lookup,
                                     const analytics::RecurringDescriptions* known) {
  return models_of_records(transactions, forecast_facts(transactions), income_tokens, lookup, known);
}

ForecastResult project_forecast(const ForecastModels& models, std::span<const SignedBalance> balances,
                                std::span<const ForecastSignal> signals, uint32_t horizon_days,
                                std::span<const DatedFlow> dated_flows) {
  // A request for 0 days becomes 1 and 1000 becomes 365. The lower limit guarantees a timeline
  // that is not empty, which the first and last day lookups and the division by its length rely
  // on.
  const uint32_t horizon = std::clamp<uint32_t>(horizon_days, 1, MAX_HORIZON_DAYS);
  const SpendingBaseline& baseline = models.baseline;
  const auto& rows = models.recurring_charges;

  double start = 0.0;
  for (const auto& b : balances) start += b.second;
  double annual_recurring = 0.0;
  double monthly_recurring = 0.0;
  for (const auto& row : rows) {
    annual_recurring += analytics::annualize_by_frequency(row.amount, row.frequency);
    monthly_recurring += analytics::annualize_by_frequency(row.amount, row.frequency) / 12.0;
  }
  // fmax passes over a NaN operand; the buffer is never below its floor.
  double buffer = std::fmax(BUFFER_SHARE_OF_BALANCE * start, MIN_SAFETY_BUFFER);
  if (!rows.empty()) buffer = std::fmax(monthly_recurring, buffer);
  const double daily_recurring = annual_recurring / 365.0;
  const date::sys_days today{time::today()};

  ForecastResult result;
  result.timeline.reserve(horizon);
  double balance = start;
  // Day 1 is tomorrow, so nothing falling due today is counted. The balance carries over from one
  // day to the next, so the days must be walked in order.
  for (uint32_t d = 1; d <= horizon; ++d) {
    const date::sys_days day_days = today + date::days{d};
    const date::year_month_day day{day_days};
    ForecastPoint point;
    point.date = time::format_ymd(day);

    double stream_income = 0.0;
    for (const auto& stream : models.income_streams) {
      if (!is_due_on(stream.last_date, stream.frequency, day)) continue;
      stream_income += stream.amount;
      point.recurring_events.push_back({.merchant = stream.name,
                                        .display_name = stream.name,
                                        .amount = stream.amount,
                                        .frequency = stream.frequency,
                                        .category = "Income",
                                        .is_income = true,
                                        .is_essential = false,
                                        .cancellable = false});
    }
    double recurring_spending = 0.0;
    for (const auto& row : rows) {
      if (!is_due_on(row.last_charged, row.frequency, day)) continue;
      recurring_spending += row.amount;
      point.recurring_events.push_back({.merchant = row.merchant,
                                        .display_name = row.display_name,
                                        .amount = row.amount,
                                        .frequency = row.frequency,
                                        .category = row.category,
                                        .is_income = false,
                                        .is_essential = row.is_essential,
                                        .cancellable = row.cancellable});
    }

    // The trend grows with distance but is held to half the daily rate either way. At a rate of 40
    // and a trend of 0.5 a day, day 10 adds 5, while day 60 would add 30 but adds 20.
    const double trend_limit = 0.5 * baseline.daily_rate;
    const double trend = std::fmin(std::fmax(baseline.daily_trend * d, -trend_limit), trend_limit);
    const unsigned weekday = date::weekday{day_days}.iso_encoding() - 1;
    const unsigned month = static_cast<unsigned>(day.month()) - 1;
    const double base = std::fmax(baseline.daily_rate + trend, 0.0) * baseline.weekday_factors[weekday] *
                        baseline.month_factors[month];
    // Recurring charges are booked in full on their due days, so their average daily share comes
    // off the baseline here to avoid counting them twice. A base of 60 with 3,650 a year of
    // charges leaves 50; the floor at 0 keeps large charges from turning into income.
    const double discretionary = std::fmax(base - daily_recurring, 0.0);

    point.signals = signals_on_date(signals, point.date);
    double signal_inflow = 0.0;
    double signal_outflow = 0.0;
    for (const auto& s : point.signals) {
      // A signal without an amount stays in the day's list but moves no money. The others are
      // weighted by confidence: 200 at 0.5 adds 100 to inflow or outflow.
      if (!s.amount) continue;
      const double weighted = static_cast<double>(s.confidence) * *s.amount;
      (is_inflow_signal(s.signal_type) ? signal_inflow : signal_outflow) += weighted;
    }

    double flow_spending = 0.0;
    for (const auto& flow : dated_flows) {
      // The amount is added to spending as it stands, so a positive flow lowers the balance and a
      // negative one raises it.
      if (flow_applies(flow, day)) flow_spending += flow.amount;
    }

    const double income = stream_income + signal_inflow;
    const double spending = recurring_spending + discretionary + signal_outflow + flow_spending;
    // The running balance stays unrounded and rounding is applied to the stored figures, so cent
    // errors do not build up over the horizon.
    balance = balance + income - spending;
    // The band widens with the square root of the days, as for independent daily errors: a
    // deviation of 30 gives 30 on day 1, 60 on day 4 and 300 on day 100.
    const double half_width = std::sqrt(static_cast<double>(d)) * baseline.daily_std_dev;
    const double upper = balance + half_width;
    const double lower = balance - half_width;
    point.predicted_balance = numbers::round_cents(balance);
    point.upper_bound = numbers::round_cents(upper);
    point.lower_bound = numbers::round_cents(lower);
    point.predicted_income = numbers::round_cents(income);
    point.predicted_spending = numbers::round_cents(spending);
    point.is_pressure_point = buffer > lower;
    result.timeline.push_back(std::move(point));
  }

  result.pressure_points = find_pressure_points(result.timeline);

  const auto& timeline = result.timeline;
  double total_income = 0.0;
  double total_spending = 0.0;
  for (const auto& p : timeline) {
    // Sums the rounded daily figures, so the totals agree with what the timeline shows.
    total_income += p.predicted_income;
    total_spending += p.predicted_spending;
  }
  double committed = 0.0;
  // Every recurring row counts at least once, also one whose period is longer than the
  // horizon (an annual charge in a 30-day forecast): it is still owed.
  for (const auto& row : rows) {
    // Whole periods by integer division: a weekly charge of 20 over 30 days gives 30 / 7 = 4 and
    // so 80.
    committed += static_cast<double>(std::max<int64_t>(1, horizon / period_days(row.frequency))) * row.amount;
  }
  // The horizon is at least one day; checked access all the same, and no index in the
  // walk, so a slip here fails the call instead of reading past the timeline.
  const ForecastPoint* biggest = &timeline.at(0);
  const ForecastPoint* lowest = biggest;
  // Written as "not less", not as ">": of equal days the last is the biggest, and a
  // comparison with a NaN is false, so a NaN day is taken, and so is any day after it.
  for (const ForecastPoint& p : timeline) {
    if (!(p.predicted_spending < biggest->predicted_spending)) biggest = &p;
    if (p.predicted_balance < lowest->predicted_balance) lowest = &p;
  }
  const ForecastPoint& biggest_day = *biggest;
  const ForecastPoint& lowest_day = *lowest;
  ForecastSummary& summary = result.summary;
  summary.total_predicted_income = numbers::round_cents(total_income);
  summary.total_predicted_spending = numbers::round_cents(total_spending);
  summary.total_recurring_committed = numbers::round_cents(committed);
  summary.discretionary_budget = numbers::round_cents(total_income - total_spending);
  summary.biggest_expense_date = biggest_day.date;
  summary.biggest_expense_amount = numbers::round_cents(biggest_day.predicted_spending);
  // Takes the first recurring charge of that day, passing over income events, which are listed
  // ahead of the charges. With no charge due, the merchant keeps its initial value.
  for (const auto& item : biggest_day.recurring_events) {
    if (!item.is_income) {
      summary.biggest_expense_merchant = item.merchant;
      break;
    }
  }
  summary.lowest_balance_date = lowest_day.date;
  summary.lowest_balance_amount = numbers::round_cents(lowest_day.predicted_balance);

  const ForecastPoint& last = timeline.back();
  result.starting_balance = numbers::round_cents(start);
  result.ending_balance_predicted = numbers::round_cents(last.predicted_balance);
  result.ending_balance_upper = numbers::round_cents(last.upper_bound);
  result.ending_balance_lower = numbers::round_cents(last.lower_bound);
  // A negative rate means the balance is falling: income of 2,000 against spending of 3,500 over
  // 30 days gives -50 a day.
  const double rate = (total_income - total_spending) / static_cast<double>(timeline.size());
  result.daily_burn_rate = numbers::round_cents(rate);
  result.monthly_burn_rate = numbers::round_cents(30.0 * rate);
  result.safe_to_spend_today = numbers::round_cents(std::fmax((start - committed) / (static_cast<double>(horizon) / 30.0), 0.0));
  if (start > 0.0 && rate < 0.0) {
    // Set for a positive balance that is shrinking: 1,010 at -50 a day is 20.2, rounded up to 21.
    // The saturating conversion covers a rate so small that the quotient does not fit in 32 bits.
    result.days_until_zero = numbers::saturating_u32(std::ceil(start / std::fabs(rate)));
  }

  ModelMetadata& meta = result.model_metadata;
  meta.transaction_count = models.transaction_count;
  meta.history_span_days = models.history_span_days;
  meta.recurring_charges_detected = rows.size();
  meta.income_sources_detected = models.income_streams.size();
  meta.signal_count = signals.size();
  // Depends on the days of history alone: 89 is low, 90 medium and 180 high, however many
  // transactions there are.
  meta.confidence_level = std::string(confidence_level(models.history_span_days));
  meta.last_sync = time::local_datetime_t(time::now());
  return result;
}

ForecastResult forecast_balance(json::RecordList transactions, std::span<const SignedBalance> balances,
                                std::span<const ForecastSignal> signals, uint32_t horizon_days,
                                std::span<const DatedFlow> dated_flows, const analytics::IncomeTokens& income_tokens,
                                const analysis::MerchantProfileLookup& lookup) {
  const ForecastModels models = build_forecast_models(transactions, income_tokens, lookup);
  return project_forecast(models, balances, signals, horizon_days, dated_flows);
}

ForecastResult forecast_balance(json::RecordList transactions, std::span<const SignedBalance> balances,
                                std::span<const ForecastSignal> signals, uint32_t horizon_days,
                                std::span<const DatedFlow> dated_flows, const analytics::IncomeTokens& income_tokens) {
  // Supplies the merchant store's lookup for callers that pass none; the overload above lets them
  // substitute their own.
  return forecast_balance(transactions, balances, signals, horizon_days, dated_flows, income_tokens,
                          merchants::lookup_merchant);
}

}  // namespace kiru::planning
