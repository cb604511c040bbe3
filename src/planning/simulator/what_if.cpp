/*
 * Runs a money scenario against the account history and compares the balance it leads to with the
 * balance that comes without it. A forward run first checks the names the scenario needs, then
 * starts the baseline forecast on a second thread while the calling thread rewrites the history
 * and forecasts the result. The rewriting is one template over two holders, one for JSON records
 * and one for typed records, so both entry points follow the same scenario rules. Both holders
 * refer into the caller's records, which must stay in place until the run returns. forward_result
 * then derives the difference, the monthly and yearly rates, the cuts and the sentence from the
 * two forecasts; a backward scenario goes to the replay before any model is asked for.
 */
#include "planning/simulator/what_if.h"
#include "planning/simulator/what_if_testing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "analytics/name_cleaning.h"
#include "analytics/recurring_charges.h"
#include "analytics/record_fields.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/time.h"
#include "merchants/merchant_store.h"

namespace kiru::planning {
namespace {

// Read in both directions: names to types when a scenario is parsed, types to names when it is
// written. A type without an entry here could not be parsed and would be written as an empty name.
constexpr std::array<std::pair<std::string_view, ScenarioType>, 7> SCENARIO_NAMES = {{
    {"CancelSubscription", ScenarioType::CancelSubscription},
    {"CancelCategory", ScenarioType::CancelCategory},
    {"AddExpense", ScenarioType::AddExpense},
    {"InvestInstead", ScenarioType::InvestInstead},
    {"ReduceSpending", ScenarioType::ReduceSpending},
    {"IncomeChange", ScenarioType::IncomeChange},
    {"SwitchToAnnual", ScenarioType::SwitchToAnnual},
}};

// The position is the contract: it is the index in the array form of a scenario and the case
// number in read_scenario_field. Reordering the names means reordering those cases, and it changes
// what existing array input means. The first two are the required ones.
constexpr std::array<std::string_view, 9> SCENARIO_FIELDS = {
    "direction", "scenario_type", "merchant", "category", "amount",
    "frequency", "start_date", "horizon_days", "investment_return_pct"};

std::string_view scenario_type_name(ScenarioType t) {
  for (const auto& [name, type] : SCENARIO_NAMES) {
    if (type == t) return name;
  }
  return "";
}
std::string_view direction_name(WhatIfDirection d) { return d == WhatIfDirection::Forward ? "Forward" : "Backward"; }

// JSON has no NaN or infinity, so such a result goes out as null instead of a number.
json::Value what_if_number(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }
// Doubles take the finite check as well, so an absent value and a non-finite one both come out as
// null.
template <class T>
json::Value optional_value(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (std::is_same_v<T, double>) {
    return what_if_number(*v);
  } else {
    return json::Value(*v);
  }
}

// One field's value (null or missing = absent) read into the scenario.
Status read_scenario_field(WhatIfScenario& s, size_t field, const json::Value* v) {
  // `field` is not range checked; both callers loop over the size of SCENARIO_FIELDS.
  const std::string_view key = SCENARIO_FIELDS[field];
  if (v == nullptr || v->is_null()) {
    // Fields 0 and 1, the direction and the type, must be given. The others keep their empty
    // optional, and each use picks its own default.
    if (field < 2) return failf("missing field `{}`", key);
    return ok();
  }
  auto text = [&](std::optional<std::string>& out) -> Status {
    if (!v->is_string()) return failf("invalid type for `{}`: expected a string", key);
    out = v->get<std::string>();
    return ok();
  };
  // Whole numbers pass too and are widened, so 30 reads as 30.0.
  auto number = [&](std::optional<double>& out) -> Status {
    if (!v->is_number()) return failf("invalid type for `{}`: expected a number", key);
    out = v->get<double>();
    return ok();
  };
  switch (field) {
    case 0: {
      if (!v->is_string()) return fail("invalid type for `direction`: expected a string");
      const auto& d = v->get_ref<const std::string&>();
      if (d == "Forward") {
        s.direction = WhatIfDirection::Forward;
      } else if (d == "Backward") {
        s.direction = WhatIfDirection::Backward;
      } else {
        return failf("unknown variant `{}`, expected `Backward` or `Forward`", text::quoted_excerpt(d));
      }
      return ok();
    }
    case 1: {
      if (!v->is_string()) return fail("invalid type for `scenario_type`: expected a string");
      const auto& t = v->get_ref<const std::string&>();
      // The match is exact, case included: "cancelsubscription" is refused.
      for (const auto& [name, type] : SCENARIO_NAMES) {
        if (name == t) {
          s.scenario_type = type;
          return ok();
        }
      }
      return failf("unknown variant `{}` for `scenario_type`", text::quoted_excerpt(t));
    }
    case 2: return text(s.merchant);
    case 3: return text(s.category);
    case 4: return number(s.amount);
    case 5: return text(s.frequency);
    case 6: return text(s.start_date);
    case 7: {
      // Whole numbers only: 90.0 is refused as well.
      const bool whole = v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0);
      if (whole) {
        const uint64_t n = v->get<uint64_t>();
        // Checked before the narrowing cast, which would otherwise wrap: 4294967296 would become a
        // horizon of 0 days. A larger number falls through to the error below.
        if (n <= std::numeric_limits<uint32_t>::max()) {
          s.horizon_days = static_cast<uint32_t>(n);
          return ok();
        }
      }
      return fail("invalid value for `horizon_days`: expected a whole number from 0 to 4294967295");
    }
    default: return number(s.investment_return_pct);
  }
}

// How many times a charge of this frequency falls in an average month, used to turn one charge
// into a monthly amount: 10 weekly counts as 43.30, 30 quarterly as 10. Any other text, "monthly"
// included, counts as once a month.
double cadence_factor(std::string_view frequency) {
  if (frequency == "weekly") return 4.33;
  if (frequency == "biweekly") return 2.17;
  if (frequency == "semimonthly") return 2.0;
  if (frequency == "quarterly") return 1.0 / 3.0;
  if (frequency == "annual") return 1.0 / 12.0;
  return 1.0;
}

json::Value replay_json(const std::vector<ReplayPoint>& timeline) {
  json::Value out = json::Value::array();
  for (const auto& p : timeline) {
    json::Value entries = json::Value::array();
    for (const auto& e : p.transactions) {
      entries.push_back(json::Value{{"merchant", e.merchant},
                                    {"amount", what_if_number(e.amount)},
                                    {"category", e.category},
                                    {"included", e.included}});
    }
    out.push_back(json::Value{{"date", p.date}, {"balance", what_if_number(p.balance)}, {"transactions", entries}});
  }
  return out;
}

json::Value forecast_points_json(const std::vector<ForecastPoint>& timeline) {
  json::Value out = json::Value::array();
  for (const auto& p : timeline) out.push_back(to_json(p));
  return out;
}

// What the forward scenario lacks to change the history: the errors of
// what_if_changed_history, found before any work.
Status changed_history_inputs(const WhatIfScenario& s) {
  // Only presence is tested, so an empty name passes. The forward run calls this before it starts
  // a thread, and what_if_changed_records calls it again because what_if_changed_history enters
  // there directly; the dereferences of the merchant and category in that function rely on it.
  switch (s.scenario_type) {
    case ScenarioType::CancelSubscription:
      if (!s.merchant) return fail("CancelSubscription requires a merchant");
      return ok();
    case ScenarioType::InvestInstead:
      if (!s.merchant) return fail("InvestInstead requires a merchant");
      return ok();
    case ScenarioType::CancelCategory:
      if (!s.category) return fail("CancelCategory requires a category");
      return ok();
    default: return ok();
  }
}

}  // namespace

namespace {

// The changed history without copying what stays: `records` points at the
// caller's records and at the changed or added ones `owned` holds (a deque, so
// they keep their place as it grows). Not copyable: the pointers go with it.
struct ChangedRecords {
  std::deque<json::Value> owned;
  std::vector<const json::Value*> records;

  ChangedRecords() = default;
  // Moving a deque leaves its elements where they are, so the pointers in `records` still hold in
  // the new object. A copy would point into the old object's `owned`.
  ChangedRecords(ChangedRecords&&) = default;
  ChangedRecords& operator=(ChangedRecords&&) = default;
  ChangedRecords(const ChangedRecords&) = delete;
  ChangedRecords& operator=(const ChangedRecords&) = delete;

  json::RecordList list() const { return json::RecordList(std::span<const json::Value* const>(records)); }
  // Both tests are needed: a dropped record leaves `owned` empty but makes the list shorter, while
  // a changed amount keeps the length but fills `owned`. A record rewritten with the same amount
  // still counts as changed.
  bool unchanged(size_t history_size) const { return owned.empty() && records.size() == history_size; }
  void reserve(size_t n) { records.reserve(n); }
  void keep(const json::Value& tx) { records.push_back(&tx); }
  void add_with_amount(const json::Value& tx, std::string amount) {
    // The whole record is copied and only its amount replaced, so date, description and category
    // still read as in the original.
    json::Value& added = owned.emplace_back(tx);
    added["amount"] = std::move(amount);
    records.push_back(&added);
  }
  void add_expense(std::string date, std::string description, std::string amount, std::string category) {
    records.push_back(&owned.emplace_back(json::Value{{"date", std::move(date)},
                                                      {"description", std::move(description)},
                                                      {"amount", std::move(amount)},
                                                      {"category", std::move(category)},
                                                      {"status", "posted"},
                                                      {"account_type", "depository"},
                                                      {"type", "debit"}}));
  }
  // What the records are read as.
  static bool is_record(const json::Value& tx) { return tx.is_object(); }
  // A record whose category is missing or not a text reads as "Uncategorized", so a scenario
  // naming that category reaches it too.
  static std::string category(const json::Value& tx) {
    if (tx.is_object()) {
      auto it = tx.find("category");
      if (it != tx.end() && it->is_string()) return it->get<std::string>();
    }
    return "Uncategorized";
  }
  // The view points into the record's own string and lasts only as long as the record does.
  static std::string_view description(const json::Value& tx) {
    if (tx.is_object()) {
      auto it = tx.find("description");
      if (it != tx.end() && it->is_string()) return it->get_ref<const std::string&>();
    }
    return {};
  }
  static std::optional<std::string_view> amount_text(const json::Value& tx) {
    const auto amount = tx.find("amount");
    if (amount != tx.end() && amount->is_string()) return std::string_view(amount->get_ref<const std::string&>());
    return std::nullopt;
  }
  // Hands the flow tests the record itself, where the typed holder hands them its FlowFields, so
  // the template can make one call for both kinds.
  static const json::Value& flow(const json::Value& tx) { return tx; }
};

// The same over typed records (analytics::RecordFields), whose changed and added
// texts `texts` holds. The records are those of cached rows: every member is a
// text there, and a missing one reads as "".
struct ChangedFields {
  // A deque because the records hold views of these strings. A short string keeps its characters
  // inside the string object, so a vector that moved its strings while growing would leave those
  // views dangling.
  std::deque<std::string> texts;
  std::vector<analytics::RecordFields> records;
  // Counts the records altered or added, since the length of `records` alone does not show a
  // changed amount.
  size_t changed = 0;

  // The span is valid only until the next record is appended, which may move the vector's storage.
  std::span<const analytics::RecordFields> list() const { return records; }
  bool unchanged(size_t history_size) const { return changed == 0 && records.size() == history_size; }
  void reserve(size_t n) { records.reserve(n); }
  void keep(const analytics::RecordFields& tx) { records.push_back(tx); }
  void add_with_amount(const analytics::RecordFields& tx, std::string amount) {
    // The reference is used at once, before another append can move the vector's elements.
    analytics::RecordFields& added = records.emplace_back(tx);
    added.amount = texts.emplace_back(std::move(amount));
    ++changed;
  }
  void add_expense(std::string date, std::string description, std::string amount, std::string category) {
    analytics::RecordFields added;
    added.date = texts.emplace_back(std::move(date));
    added.description = texts.emplace_back(std::move(description));
    added.amount = texts.emplace_back(std::move(amount));
    added.category = texts.emplace_back(std::move(category));
    // String literals live for the whole program, so these need no place in `texts`.
    added.status = "posted";
    added.account_type = "depository";
    records.push_back(added);
    ++changed;
  }
  static bool is_record(const analytics::RecordFields&) { return true; }
  static std::string category(const analytics::RecordFields& tx) { return std::string(tx.category); }
  static std::string_view description(const analytics::RecordFields& tx) { return tx.description; }
  static std::optional<std::string_view> amount_text(const analytics::RecordFields& tx) { return tx.amount; }
  static analytics::FlowFields flow(const analytics::RecordFields& tx) { return tx.flow(); }
};

// `Changed` is the holder, which supplies both the storing and the reading of a record, and
// `Record` is what the caller's span contains. Kept and changed records stay in input order and
// added ones come last. The result refers into `txs`, so it must not outlive them.
template <class Changed, class Record>
Result<Changed> what_if_changed_records(std::span<const Record> txs, const WhatIfScenario& s) {
  // The scenario's merchant goes through the same normalization before it is compared, so the
  // user's spelling and the bank's description meet in one form.
  auto tx_merchant = [](const Record& tx) { return analytics::normalize_merchant_name(Changed::description(tx)); };
  // money_text, but minus zero is written "0.00": a changed amount never reads "-0.00".
  auto two_decimals = [](double v) { return numbers::money_text(v + 0.0); };
  auto keep_all = [&txs](Changed& out) {
    out.reserve(txs.size());
    for (const auto& tx : txs) out.keep(tx);
  };

  if (Status inputs = changed_history_inputs(s); !inputs) return fail(inputs.error());
  Changed out;
  switch (s.scenario_type) {
    case ScenarioType::CancelSubscription:
    case ScenarioType::InvestInstead: {
      // The merchant's charges as the recurring detector groups them: the
      // references a bank writes anew on each charge left out.
      const std::string wanted = analytics::recurring_merchant_key(analytics::normalize_merchant_name(*s.merchant));
      for (const auto& tx : txs) {
        // Every record with the merchant's key is left out whatever its sign, so money coming back
        // from that merchant goes as well. InvestInstead changes the history in the same way and
        // differs only in the investment value worked out at the end.
        if (analytics::recurring_merchant_key(tx_merchant(tx)) != wanted) out.keep(tx);
      }
      return out;
    }
    case ScenarioType::CancelCategory: {
      for (const auto& tx : txs) {
        // An exact comparison of the category text, again without regard to whether money went in
        // or out.
        if (Changed::category(tx) != *s.category) out.keep(tx);
      }
      return out;
    }
    case ScenarioType::ReduceSpending: {
      // Without a category all spending is reduced, as the backward replay does.
      const double p = s.amount.value_or(30.0) / 100.0;
      out.reserve(txs.size());
      for (const auto& tx : txs) {
        if (!Changed::is_record(tx) || (s.category && Changed::category(tx) != *s.category)) {
          out.keep(tx);
          continue;
        }
        // Records that are not spending, such as income, stay untouched even inside the chosen
        // category.
        auto outflow = analytics::is_spending_outflow(Changed::flow(tx));
        if (!outflow) {
          out.keep(tx);
          continue;
        }
        double reduced = *outflow * (1.0 - p);
        // The reduced value is built from the outflow, so the sign the record was written with has
        // to be put back. With an outflow of 50 and a 30% cut, a record reading "-50.00" becomes
        // "-35.00" and one reading "50.00" becomes "35.00".
        if (const auto amount = Changed::amount_text(tx)) {
          auto own = numbers::parse_decimal(*amount);
          if (own && *own < 0.0) reduced = -reduced;
        }
        out.add_with_amount(tx, two_decimals(reduced));
      }
      return out;
    }
    case ScenarioType::IncomeChange: {
      // A percentage as well, but signed: 10 multiplies income by 1.1, -100 takes it to zero.
      const double q = s.amount.value_or(0.0) / 100.0;
      const std::optional<std::string> wanted =
          s.merchant ? std::optional(analytics::normalize_merchant_name(*s.merchant)) : std::nullopt;
      // The caller's income tokens do not reach this function, so income is recognized here with
      // an empty set.
      const analytics::IncomeTokens no_tokens;
      // Without an amount there is nothing to apply. Keeping every record makes unchanged() true,
      // so the forward run reuses the baseline.
      if (!s.amount) {
        keep_all(out);
        return out;
      }
      out.reserve(txs.size());
      for (const auto& tx : txs) {
        if (!Changed::is_record(tx)) {
          out.keep(tx);
          continue;
        }
        auto inflow = analytics::is_income_inflow(Changed::flow(tx), no_tokens);
        // Without a merchant all recognized income is changed. With one, the normalized names must
        // be equal; the recurring key used for cancellations is not applied here.
        if (!inflow || (wanted && tx_merchant(tx) != *wanted)) {
          out.keep(tx);
          continue;
        }
        out.add_with_amount(tx, two_decimals(*inflow * (1.0 + q)));
      }
      return out;
    }
    case ScenarioType::AddExpense: {
      keep_all(out);
      // An expense without an amount adds nothing, and the history counts as unchanged.
      if (!s.amount) return out;
      const std::string f = s.frequency.value_or("");
      // Days between two made-up charges. Any frequency not named here, or none, uses 30.
      const int64_t gap = f == "weekly" ? 7 : f == "biweekly" ? 14 : f == "semimonthly" ? 15 : f == "quarterly" ? 91 : 30;
      const int64_t today = time::days_from_civil(time::today());
      // The forecast is built from past records, so the new expense is entered as three charges
      // that have already happened, evenly spaced and the latest first. For a weekly one they lie
      // 7, 14 and 21 days before today.
      for (int64_t k = 1; k <= 3; ++k) {
        // The amount is given as a cost and written negated, so 15 becomes "-15.00". The fallback
        // merchant and category keep the record's texts filled when the scenario names neither.
        out.add_expense(time::format_ymd(time::civil_from_days(today - k * gap)), s.merchant.value_or("New Expense"),
                        two_decimals(-*s.amount), s.category.value_or("Other"));
      }
      return out;
    }
    case ScenarioType::SwitchToAnnual: break;
  }
  keep_all(out);
  return out;
}

}  // namespace

// Copies each record the holder points at, so the returned history stands on its own and may
// outlive `txs`.
Result<std::vector<json::Value>> what_if_changed_history(std::span<const json::Value> txs, const WhatIfScenario& s) {
  auto changed = what_if_changed_records<ChangedRecords>(txs, s);
  if (!changed) return fail(std::move(changed.error()));
  std::vector<json::Value> out;
  out.reserve(changed->records.size());
  for (const json::Value* tx : changed->records) out.push_back(*tx);
  return out;
}

// Each category is measured against the whole monthly need, not a share of it, so the cuts
// together can exceed it. With a lowest balance of -600 over 90 days the need is 200 a month: a
// category of 500 gets a 40% cut of 200.00, leaving 300.00, while one of 100 is held to 50% and
// gives 50.00.
std::vector<SuggestedCut> suggest_category_cuts(std::span<const ForecastPoint> baseline, std::span<const ForecastPoint> changed) {
  double low = std::numeric_limits<double>::infinity();
  for (const auto& p : changed) {
    if (!std::isnan(p.predicted_balance)) low = std::min(low, p.predicted_balance);
  }
  // At least one month, so an empty forecast does not divide by zero.
  const uint32_t months_c = std::max<uint32_t>(1, months_for_days(changed.size()));
  // The absolute value is a shortfall only if the lowest balance is below zero. forward_result
  // ensures that by calling this only after it has found a negative day.
  const double needed = std::fabs(low) / months_c;

  // Each recurring item (merchant, frequency) counts once, as its monthly amount.
  std::map<std::string, double> totals;
  // The map sorts by name, so the order of first appearance is kept separately; it decides between
  // equal cuts in the stable sort below.
  std::vector<std::string> order;
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  for (const auto& p : baseline) {
    for (const auto& item : p.recurring_events) {
      if (item.is_income || !item.cancellable) continue;
      // A recurring item appears in the baseline on each day it is expected. Without this a weekly
      // charge would be added about a dozen times over 90 days, each time already scaled to a
      // month.
      if (!seen.emplace(item.category, item.merchant, item.frequency).second) continue;
      // Must come before the addition, because operator[] creates the key and the category would
      // then never enter `order`.
      if (!totals.contains(item.category)) order.push_back(item.category);
      totals[item.category] += item.amount * cadence_factor(item.frequency);
    }
  }
  std::vector<SuggestedCut> cuts;
  for (const auto& category : order) {
    const double total = totals[category];
    // Written as a negation so that a NaN total is skipped too.
    if (!(total > 5.0)) continue;
    const double pct = std::min(needed / total * 100.0, 50.0);
    SuggestedCut c;
    c.category = category;
    c.cut_amount = numbers::round_cents(total * pct / 100.0);
    c.current_monthly = numbers::round_cents(total);
    // Taken from the already rounded cut, so the shown figures add up.
    c.suggested_monthly = numbers::round_cents(total - c.cut_amount);
    c.cut_pct = numbers::round_cents(pct);
    cuts.push_back(std::move(c));
  }
  std::stable_sort(cuts.begin(), cuts.end(),
                   [](const SuggestedCut& a, const SuggestedCut& b) { return a.cut_amount > b.cut_amount; });
  // Cut down only after sorting, so the five that stay are the largest.
  if (cuts.size() > 5) cuts.resize(5);
  return cuts;
}

// Fields are read in table order and the first bad one ends the reading, so an error names a
// single field.
Result<WhatIfScenario> read_what_if_scenario(const json::Value& value) {
  WhatIfScenario s;
  if (value.is_array()) {
    // The array form has no names, so all nine places must be there, with null for an absent
    // value.
    if (value.size() != SCENARIO_FIELDS.size()) {
      return failf("Invalid scenario: invalid length {}, expected 9 elements", value.size());
    }
    for (size_t i = 0; i < SCENARIO_FIELDS.size(); ++i) {
      if (auto st = read_scenario_field(s, i, &value[i]); !st) return failf("Invalid scenario: {}", st.error());
    }
    return s;
  }
  if (!value.is_object()) return fail("Invalid scenario: expected an object or an array of 9 elements");
  for (size_t i = 0; i < SCENARIO_FIELDS.size(); ++i) {
    auto it = value.find(SCENARIO_FIELDS[i]);
    // A missing key is passed as a null pointer and treated like a JSON null: an error for the two
    // required fields, absent for the rest.
    if (auto st = read_scenario_field(s, i, it == value.end() ? nullptr : &*it); !st) {
      return failf("Invalid scenario: {}", st.error());
    }
  }
  return s;
}

// Writes the same nine keys read_what_if_scenario looks up, with null for absent, so the output
// can be read back in. The names are spelled out here and have to be kept in step with
// SCENARIO_FIELDS.
json::Value to_json(const WhatIfScenario& s) {
  return json::Value{{"direction", direction_name(s.direction)},
                     {"scenario_type", scenario_type_name(s.scenario_type)},
                     {"merchant", optional_value(s.merchant)},
                     {"category", optional_value(s.category)},
                     {"amount", optional_value(s.amount)},
                     {"frequency", optional_value(s.frequency)},
                     {"start_date", optional_value(s.start_date)},
                     {"horizon_days", optional_value(s.horizon_days)},
                     {"investment_return_pct", optional_value(s.investment_return_pct)}};
}

// A forward result leaves the replay timelines empty, and they are written as empty arrays, so a
// reader finds the same keys for either direction.
json::Value to_json(const WhatIfResult& r) {
  json::Value cuts = json::Value::array();
  for (const auto& c : r.suggested_cuts) {
    cuts.push_back(json::Value{{"category", c.category},
                               {"current_monthly", what_if_number(c.current_monthly)},
                               {"suggested_monthly", what_if_number(c.suggested_monthly)},
                               {"cut_amount", what_if_number(c.cut_amount)},
                               {"cut_pct", what_if_number(c.cut_pct)}});
  }
  return json::Value{{"scenario", to_json(r.scenario)},
                     {"direction", direction_name(r.direction)},
                     {"actual_timeline", replay_json(r.actual_timeline)},
                     {"alternate_timeline", replay_json(r.alternate_timeline)},
                     {"baseline_forecast", forecast_points_json(r.baseline_forecast)},
                     {"modified_forecast", forecast_points_json(r.modified_forecast)},
                     {"total_actual_spent", what_if_number(r.total_actual_spent)},
                     {"total_alternate_spent", what_if_number(r.total_alternate_spent)},
                     {"difference", what_if_number(r.difference)},
                     {"investment_value", optional_value(r.investment_value)},
                     {"annualized_impact", what_if_number(r.annualized_impact)},
                     {"monthly_impact", what_if_number(r.monthly_impact)},
                     {"months_in_window", r.months_in_window},
                     {"goes_negative", optional_value(r.goes_negative)},
                     {"suggested_cuts", std::move(cuts)},
                     {"insight", r.insight}};
}

// Each label is a phrase the scenario's name can follow directly, as what_if_insight joins the two
// with a space.
std::string scenario_label(const WhatIfScenario& s) {
  switch (s.scenario_type) {
    case ScenarioType::CancelSubscription: return "Cancelling";
    case ScenarioType::CancelCategory: return "Cutting";
    case ScenarioType::AddExpense: return "Adding";
    case ScenarioType::InvestInstead: return "Investing instead of";
    case ScenarioType::ReduceSpending:
      // The fallback of 30 has to equal the one in what_if_changed_records, or the sentence would
      // state another percentage than the one applied.
      return fmt::format("Reducing spending by {}% on", numbers::format_fixed(s.amount.value_or(30.0), 0));
    case ScenarioType::IncomeChange:
      return fmt::format("Changing income by {}% for", numbers::format_fixed(s.amount.value_or(0.0), 0));
    case ScenarioType::SwitchToAnnual: return "Switching to annual for";
  }
  return "";
}

// `difference` is the balance under the scenario minus the one without it, so above zero means
// better off, and zero takes the cost wording. Signs are dropped from the figures because the
// words carry them. A forward difference of 45 at 15 a month over 3 months gives "Cancelling Gym
// would save you ~$15/mo ($45 over 3 months)."
std::string what_if_insight(WhatIfDirection direction, std::string_view label, std::string_view name,
                            double difference, double monthly_impact, uint32_t months_in_window) {
  auto whole = [](double v) { return numbers::format_fixed(v, 0); };
  const std::string monthly = whole(std::fabs(monthly_impact));
  if (direction == WhatIfDirection::Forward) {
    if (difference > 0) {
      return fmt::format("{} {} would save you ~${}/mo (${} over {} months).", label, name, monthly, whole(difference),
                         months_in_window);
    }
    return fmt::format("{} {} would cost ~${}/mo (${} over {} months).", label, name, monthly,
                       whole(std::fabs(difference)), months_in_window);
  }
  if (difference > 0) {
    return fmt::format("If you had {} {} months ago, you'd have ${} more today (~${}/mo).", label, name,
                       whole(difference), monthly);
  }
  return fmt::format("{} {} would have cost you ${} more over this period (~${}/mo).", label, name,
                     whole(std::fabs(difference)), monthly);
}

uint32_t months_for_days(uint64_t days) {
  // 90 days give 3 months, 91 give 4 and 0 gives 0. The sum is done in 64 bits, so the largest
  // 32-bit horizon does not wrap when 29 is added.
  return static_cast<uint32_t>(std::min<uint64_t>((days + 29) / 30, std::numeric_limits<uint32_t>::max()));
}

double invested_value(double monthly, uint32_t months, std::optional<double> return_pct) {
  const double r = return_pct ? *return_pct / 100.0 / 12.0 : 0.10 / 12.0;
  // The formula divides by r, so a zero return needs the plain sum below; a negative return is
  // treated the same way.
  if (r > 0.0) return numbers::round_cents(monthly * (std::pow(1.0 + r, months) - 1.0) / r);
  return numbers::round_cents(monthly * months);
}

Result<WhatIfResult> run_what_if(std::span<const json::Value> transactions, std::span<const SignedBalance> balances,
                                 const WhatIfScenario& scenario, const analytics::IncomeTokens& income_tokens) {
  return run_what_if(transactions, balances, scenario, income_tokens, merchants::lookup_merchant);
}

Result<WhatIfResult> run_what_if(std::span<const json::Value> transactions, std::span<const SignedBalance> balances,
                                 const WhatIfScenario& scenario, const analytics::IncomeTokens& income_tokens,
                                 const analysis::MerchantProfileLookup& lookup) {
  // The models are built only if the lambda is called, so a backward run does not pay for them. It
  // captures by reference, which holds because the forward run waits for the thread that calls it
  // before returning.
  return run_what_if(
      transactions, balances, scenario, income_tokens, lookup,
      [&] { return std::make_shared<const ForecastModels>(build_forecast_models(transactions, income_tokens, lookup)); });
}

namespace {

// The forecast of a changed history, the JSON records' or the typed ones'.
ForecastResult changed_forecast(const ChangedRecords& changed, std::span<const SignedBalance> balances,
                                uint32_t horizon, const analytics::IncomeTokens& income_tokens,
                                const analysis::MerchantProfileLookup& lookup,
                                const analytics::RecurringDescriptions* /*known: of typed records*/) {
  return forecast_balance(changed.list(), balances, {}, horizon, {}, income_tokens, lookup);
}

// Chosen by the holder's type. Typed records go through the two steps separately, building the
// models and then projecting them, which is what lets `known` be handed in.
ForecastResult changed_forecast(const ChangedFields& changed, std::span<const SignedBalance> balances,
                                uint32_t horizon, const analytics::IncomeTokens& income_tokens,
                                const analysis::MerchantProfileLookup& lookup,
                                const analytics::RecurringDescriptions* known) {
  return project_forecast(build_forecast_models(changed.list(), income_tokens, lookup, known), balances, {}, horizon,
                          {});
}

// Declared here because the template below calls it. The later unnamed namespace that defines it
// is the same one within this source file.
WhatIfResult forward_result(const WhatIfScenario& scenario, ForecastResult base, ForecastResult alt, uint32_t horizon);

template <class Changed, class Record>
Result<WhatIfResult> forward_what_if(std::span<const Record> transactions, std::span<const SignedBalance> balances,
                                     const WhatIfScenario& scenario, const analytics::IncomeTokens& income_tokens,
                                     const analysis::MerchantProfileLookup& lookup, const BaseModels& base_models,
                                     const analytics::RecurringDescriptions* known) {
  const uint32_t horizon = scenario.horizon_days.value_or(90);
  // Checked before the thread starts, so a scenario that lacks its merchant or category costs no
  // forecast.
  if (Status inputs = changed_history_inputs(scenario); !inputs) return fail(inputs.error());
  // The two forecasts only read what they share (the records, the thread-safe
  // lookup): the baseline runs on a second thread while this one builds the
  // changed history and its forecast.
  std::future<ForecastResult> base_run = std::async(std::launch::async, [&] {
    return project_forecast(*base_models(), balances, {}, horizon, {});
  });
  ForecastResult alt;
  bool unchanged = false;
  {
    // Only the records the scenario changes or adds are copied.
    auto changed = what_if_changed_records<Changed>(transactions, scenario);
    if (!changed) {
      // Only waits and does not take the result, so an exception from the baseline does not
      // replace the scenario's own error.
      base_run.wait();
      return fail(changed.error());
    }
    // A scenario that leaves every record as it is (a merchant the history never
    // names, say) projects what the baseline projects.
    unchanged = changed->unchanged(transactions.size());
    if (!unchanged) alt = changed_forecast(*changed, balances, horizon, income_tokens, lookup, known);
  }
  // Rethrows here whatever the baseline thread threw.
  ForecastResult base = base_run.get();
  // A copy, because forward_result takes both forecasts. The two curves are then identical and the
  // difference is exactly zero.
  if (unchanged) alt = base;
  return forward_result(scenario, std::move(base), std::move(alt), horizon);
}

}  // namespace

Result<WhatIfResult> run_what_if(std::span<const json::Value> transactions, std::span<const SignedBalance> balances,
                                 const WhatIfScenario& scenario, const analytics::IncomeTokens& income_tokens,
                                 const analysis::MerchantProfileLookup& lookup, const BaseModels& base_models) {
  // The replay works from the records and balances alone; the tokens, the lookup and the models
  // are not used on this path.
  if (scenario.direction == WhatIfDirection::Backward) {
    return replay_what_if_backward(transactions, balances, scenario);
  }
  return forward_what_if<ChangedRecords>(transactions, balances, scenario, income_tokens, lookup, base_models,
                                         nullptr);
}

// Does not look at the scenario's direction: the run is forward whatever it says, and the result's
// own direction is set to Forward.
Result<WhatIfResult> run_forward_what_if(std::span<const analytics::RecordFields> transactions,
                                         std::span<const SignedBalance> balances, const WhatIfScenario& scenario,
                                         const analytics::IncomeTokens& income_tokens,
                                         const analysis::MerchantProfileLookup& lookup, const BaseModels& base_models,
                                         const analytics::RecurringDescriptions* known) {
  return forward_what_if<ChangedFields>(transactions, balances, scenario, income_tokens, lookup, base_models, known);
}

namespace {

// Takes both forecasts by value so that their timelines can be moved into the result at the end.
WhatIfResult forward_result(const WhatIfScenario& scenario, ForecastResult base, ForecastResult alt,
                            uint32_t horizon) {
  WhatIfResult r;
  r.scenario = scenario;
  r.direction = WhatIfDirection::Forward;
  for (const auto& p : alt.timeline) {
    // The first day strictly below zero is reported; a balance of exactly zero does not count.
    if (p.predicted_balance < 0.0) {
      r.goes_negative = p.date;
      break;
    }
  }
  // Cuts are offered only for an added expense that leads to a negative day, so goes_negative has
  // to be settled first. The recurring items come from the baseline, which does not contain the
  // new expense.
  if (scenario.scenario_type == ScenarioType::AddExpense && r.goes_negative) {
    r.suggested_cuts = suggest_category_cuts(base.timeline, alt.timeline);
  }
  // The comparison rests on the last day of each forecast, with an empty timeline counting as
  // zero.
  const double end_base = base.timeline.empty() ? 0.0 : base.timeline.back().predicted_balance;
  const double end_alt = alt.timeline.empty() ? 0.0 : alt.timeline.back().predicted_balance;
  r.difference = numbers::round_cents(end_alt - end_base);
  r.months_in_window = months_for_days(horizon);
  // A horizon of 0 days has no months, so the rate is set to zero instead of dividing by it.
  r.monthly_impact = r.months_in_window == 0 ? 0.0 : numbers::round_cents(r.difference / r.months_in_window);
  // Built on the rounded monthly figure, so the two agree when shown together: a difference of 100
  // over 3 months gives 33.33 a month and 399.96 a year, not 400.
  r.annualized_impact = numbers::round_cents(12.0 * r.monthly_impact);
  if (scenario.scenario_type == ScenarioType::InvestInstead) {
    r.investment_value =
        invested_value(std::fabs(r.monthly_impact), r.months_in_window, scenario.investment_return_pct);
  }
  // The merchant is preferred over the category, and "that" keeps the sentence whole when neither
  // is given.
  const std::string name = scenario.merchant.value_or(scenario.category.value_or("that"));
  r.insight = what_if_insight(WhatIfDirection::Forward, scenario_label(scenario), name, r.difference,
                              r.monthly_impact, r.months_in_window);
  // In a forward run both totals are predicted spending over the horizon, not money already spent.
  r.total_actual_spent = numbers::round_cents(base.summary.total_predicted_spending);
  r.total_alternate_spent = numbers::round_cents(alt.summary.total_predicted_spending);
  // The moves come last because the steps above still read both timelines.
  r.baseline_forecast = std::move(base.timeline);
  r.modified_forecast = std::move(alt.timeline);
  return r;
}

}  // namespace

}  // namespace kiru::planning
