/*
 * Turns a loosely typed model reply into the plan record and lays it over a baseline plan.
 * normalize_model_plan reads the reply through small helpers that put a default in place of a
 * missing or mistyped value, and it derives a few amounts on the way. merge_plan_over_baseline
 * then decides section by section whether the model's version is usable. Because normalization can
 * hand a plan back unchanged, the merge accepts the reply's field names as well as the record's.
 */
#include "insights/model_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/numbers.h"
#include "common/text.h"
#include "insights/deterministic_plan.h"

namespace kiru::insights {

namespace {

// A missing member comes back as a shared JSON null, so callers need no pointer check. Otherwise
// the reference points into `obj` and is valid only while `obj` lives unchanged.
const json::Value& reply_member(const json::Value& obj, std::string_view key) {
  static const json::Value NONE;
  const json::Value* m = json::find(obj, key);
  return m != nullptr ? *m : NONE;
}

// The fallback covers a missing member, a value that is not text and a text of white space alone.
std::string reply_text(const json::Value& obj, std::string_view key, std::string_view fallback = "") {
  std::string t = json_value_as_text(reply_member(obj, key));
  return t.empty() ? std::string(fallback) : t;
}

double reply_number(const json::Value& obj, std::string_view key) {
  return json_value_as_f64(reply_member(obj, key));
}

// JSON has no form for NaN or infinity, so such a value is written as null. A finite input can
// still get here as infinity when a derived amount, such as 1.1 times a huge balance, overflows.
json::Value reply_money(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

std::string reply_whole(double v) { return numbers::format_fixed(v, 0); }

// `each` receives the entry and its position counted from 1. A value that is not a list gives an
// empty array, so the section still has its list shape.
json::Value normalized_list(const json::Value& list, const auto& each) {
  json::Value out = json::Value::array();
  if (!list.is_array()) return out;
  for (size_t i = 0; i < list.size(); ++i) out.push_back(each(list[i], i + 1));
  return out;
}

// Tests presence alone; the value under the key is not looked at.
bool has_key(const json::Value& v, std::string_view key) { return v.is_object() && json::find(v, key) != nullptr; }

bool non_empty_list(const json::Value& v) { return v.is_array() && !v.empty(); }

bool non_blank_text(const json::Value& v) {
  return v.is_string() && !text::trim(v.get_ref<const std::string&>()).empty();
}

}  // namespace

std::string json_value_as_text(const json::Value& v) {
  return v.is_string() ? std::string(text::trim(v.get_ref<const std::string&>())) : std::string();
}

double json_value_as_f64(const json::Value& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return numbers::parse_f64(text::trim(v.get_ref<const std::string&>())).value_or(0.0);
  return 0.0;
}

uint64_t json_value_as_u64(const json::Value& v) {
  // Unsigned values are taken first because the integer test below is true for them too, and
  // reading one above the int64 maximum as signed would change its value.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    // A negative count becomes 0, so -2 reads the same as a missing value.
    return n >= 0 ? static_cast<uint64_t>(n) : 0;
  }
  if (v.is_string()) return numbers::parse_u64(text::trim(v.get_ref<const std::string&>())).value_or(0);
  return 0;
}

json::Value normalize_plan_allocations(const json::Value& entry) {
  return {
      {"vehicle", reply_text(entry, "vehicle")},
      {"percent", reply_money(reply_number(entry, "percent"))},
      {"monthly_amount", reply_money(reply_number(entry, "monthly_amount"))},
      {"rationale", reply_text(entry, "rationale")},
  };
}

json::Value normalize_action_items(const json::Value& entry, size_t position) {
  const uint64_t r = json_value_as_u64(reply_member(entry, "priority"));
  // A priority of 0, which also stands for a missing or unreadable one, is raised to 1.
  const uint64_t p = r >= 1 ? r : 1;
  // The priority is written as a signed integer. One too large for that is replaced by the entry's
  // position: a third entry with priority 9223372036854775808 gets priority 3 and keeps the "This
  // week" timeline.
  const bool fits = p <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  std::string_view timeline = "This week";
  if (fits) {
    // Priorities 3 and 4 share "Next 3 months"; 5 and above give "Next 6 months".
    timeline = p == 1 ? "This week" : p == 2 ? "This month" : p <= 4 ? "Next 3 months" : "Next 6 months";
  }
  return {
      {"priority", fits ? static_cast<int64_t>(p) : static_cast<int64_t>(position)},
      {"title", reply_text(entry, "action", "Take the next highest-impact action")},
      {"detail", reply_text(entry, "impact", "Improves cash flow resilience.")},
      {"timeline", timeline},
  };
}

// Zero months, which is also how a missing or unreadable count reads, becomes "Not scheduled". The
// on-track wording needs a JSON true; a missing flag or the text "true" gives the below-target
// wording.
json::Value normalize_goal_funding(const json::Value& entry) {
  const uint64_t months = json_value_as_u64(reply_member(entry, "months_to_goal"));
  const json::Value& on_track = reply_member(entry, "on_track");
  return {
      {"goal", reply_text(entry, "goal_name")},
      {"monthly_allocation", reply_money(reply_number(entry, "monthly_contribution_needed"))},
      {"projected_completion", months >= 1 ? fmt::format("{} months", months) : std::string("Not scheduled")},
      {"detail", on_track.is_boolean() && on_track.get<bool>() ? "On track with current contributions."
                                                               : "Below target pace; increase monthly contribution."},
  };
}

json::Value normalize_model_plan(json::Value plan) {
  // These references point into `plan`, so it must stay unmodified while the record is built in
  // `out`.
  const json::Value& target_in = reply_member(plan, "monthly_savings_target");
  const json::Value& actions_in = reply_member(plan, "action_items");
  // The list test comes before the index, so element 0 exists when it is read. A plan that fails
  // here goes back whole, and the merge judges its sections one by one.
  if (!target_in.is_object() || !non_empty_list(actions_in) || !has_key(actions_in[0], "action")) return plan;

  const double total = reply_number(target_in, "total");
  const double emergency = reply_number(target_in, "emergency_portion");
  const double goals = reply_number(target_in, "goals_portion");
  const double retirement = reply_number(target_in, "retirement_portion");

  json::Value out = json::Value::object();
  // Amounts in the sentences have no decimals: a total of 512.4 reads "Save $512/mo", while the
  // numeric field keeps 512.4.
  out["summary"] = reply_text(plan, "summary",
                              fmt::format("Save ${}/mo across emergency fund, goals, and retirement.", reply_whole(total)));
  // The total and its portions are copied as the reply gives them; the total is not recomputed
  // from the portions.
  out["monthly_savings_target"] = {
      {"total", reply_money(total)},
      {"emergency_portion", reply_money(emergency)},
      {"goals_portion", reply_money(goals)},
      {"retirement_portion", reply_money(retirement)},
      {"rationale", reply_text(target_in, "rationale",
                               fmt::format("Save ${}/mo total: ${} to emergency fund, ${} toward goals, ${} to retirement.",
                                           reply_whole(total), reply_whole(emergency), reply_whole(goals),
                                           reply_whole(retirement)))},
  };
  out["investment_allocation"] = normalized_list(
      reply_member(plan, "investment_allocation"),
      [](const json::Value& e, size_t) { return normalize_plan_allocations(e); });
  out["action_items"] = normalized_list(actions_in, normalize_action_items);

  const json::Value& debt = reply_member(plan, "debt_strategy");
  // Lower-casing lets "Avalanche" and "AVALANCHE" match. Any other text, "none" included, ends as
  // "N/A".
  const std::string method = text::ascii_lower(json_value_as_text(reply_member(debt, "method")));
  const uint64_t payoff = json_value_as_u64(reply_member(debt, "payoff_months_estimated"));
  const std::string notes = reply_text(debt, "notes");
  // The payoff sentence follows the notes: "Pay cards first." with 18 months gives "Pay cards
  // first. Estimated payoff timeline: 18 months."
  out["debt_strategy"] = {
      {"approach", method == "avalanche" ? "Avalanche" : method == "snowball" ? "Snowball" : "N/A"},
      {"monthly_payment", reply_money(reply_number(debt, "monthly_payment_recommended"))},
      {"detail", notes.empty() ? fmt::format("Estimated payoff timeline: {} months.", payoff)
                               : fmt::format("{} Estimated payoff timeline: {} months.", notes, payoff)},
  };

  const json::Value& savings = reply_member(plan, "savings_plan");
  // A recommended amount that is missing, zero or negative gives way to the emergency portion of
  // the savings target, so the two sections agree on the monthly figure.
  const double recommended = reply_number(savings, "recommended_monthly_savings");
  out["savings_plan"] = {
      {"emergency_fund_target", reply_money(reply_number(savings, "emergency_fund_target"))},
      {"emergency_fund_monthly", reply_money(recommended > 0.0 ? recommended : emergency)},
      {"emergency_fund_months_to_goal",
       numbers::saturating_i64(static_cast<double>(json_value_as_u64(reply_member(savings, "emergency_fund_months_to_goal"))))},
      {"detail", "Build and maintain a six-month emergency reserve."},
  };

  out["goal_funding"] = normalized_list(reply_member(plan, "goal_funding"),
                                        [](const json::Value& e, size_t) { return normalize_goal_funding(e); });

  const json::Value& retirement_in = reply_member(plan, "retirement_projection");
  const double balance = reply_number(retirement_in, "projected_balance_at_retirement");
  const double need = reply_number(retirement_in, "estimated_need");
  const double surplus = reply_number(retirement_in, "shortfall_or_surplus");
  // The share of the need that the balance covers, in whole percent from 0 to 100: 600000 against
  // 800000 gives 75, and 900000 against 800000 is held at 100. A need of zero or less gives 0 and
  // avoids the division.
  const double readiness = need > 0.0 ? std::clamp(std::round(balance / need * 100.0), 0.0, 100.0) : 0.0;
  // The range is ten percent either side of the balance, its low end not below zero, and the
  // income is four percent of the balance a year over twelve months. A balance of 600000 gives
  // 540000, 660000 and 2000 a month. A negative surplus is worded as a shortfall, its sign dropped
  // from the amount; zero counts as a surplus.
  out["retirement_projection"] = {
      {"projected_balance", reply_money(balance)},
      {"projected_balance_low", reply_money(std::max(0.9 * balance, 0.0))},
      {"projected_balance_high", reply_money(1.1 * balance)},
      {"monthly_retirement_income", reply_money(balance * 0.04 / 12.0)},
      {"readiness_score", reply_money(readiness)},
      {"recommended_contribution", reply_money(reply_number(retirement_in, "monthly_contribution_recommended"))},
      {"detail", surplus < 0.0 ? fmt::format("Projected retirement shortfall is ${}.", reply_whole(std::fabs(surplus)))
                               : fmt::format("Projected retirement surplus is ${}.", reply_whole(surplus))},
      {"actions", json::Value::array({"Increase retirement contributions progressively.",
                                      "Review allocation and rebalance annually."})},
  };

  const json::Value& risk = reply_member(plan, "risk_assessment");
  const uint64_t r = json_value_as_u64(reply_member(risk, "score"));
  // Capped at 10 before the multiplication so a huge score cannot overflow, then raised to at
  // least 1: 7 gives 70, 14 gives 100, and a missing score gives 1. The label is taken from this
  // scaled value.
  const int64_t score = std::max<int64_t>(static_cast<int64_t>(std::min<uint64_t>(r, 10)) * 10, 1);
  const std::string profile = reply_text(risk, "profile");
  out["risk_assessment"] = {
      {"score", score},
      {"label", risk_label(score)},
      {"factors", json::Value::array({profile.empty() ? std::string("Risk profile not provided.")
                                                      : fmt::format("Risk profile: {}", profile),
                                      reply_text(risk, "notes", "Maintain disciplined savings and debt management.")})},
  };
  return out;
}

// When just one side is an object, that side is the answer; when neither is, the baseline is
// returned as it stands.
json::Value merge_plan_over_baseline(json::Value model, const json::Value& baseline) {
  if (model.is_object() && !baseline.is_object()) return model;
  json::Value result = baseline;
  if (!result.is_object()) return result;
  if (model.is_object()) {
    using Test = bool (*)(const json::Value&);
    // Pairs a section with the test the model's version must pass to replace the baseline's. Where
    // two field names are accepted, one is the record's and the other the reply's, for a plan that
    // normalization passed through.
    const std::array<std::pair<std::string_view, Test>, 9> sections = {{
        {"summary", [](const json::Value& v) { return non_blank_text(v); }},
        {"monthly_savings_target", [](const json::Value& v) { return has_key(v, "total"); }},
        {"investment_allocation", [](const json::Value& v) { return non_empty_list(v); }},
        {"action_items", [](const json::Value& v) { return non_empty_list(v); }},
        {"debt_strategy",
         [](const json::Value& v) { return has_key(v, "monthly_payment") || has_key(v, "monthly_payment_recommended"); }},
        {"savings_plan", [](const json::Value& v) {
           return has_key(v, "emergency_fund_monthly") || has_key(v, "recommended_monthly_savings");
         }},
        {"goal_funding", [](const json::Value& v) { return non_empty_list(v); }},
        {"retirement_projection", [](const json::Value& v) {
           return has_key(v, "projected_balance") || has_key(v, "projected_balance_at_retirement");
         }},
        {"risk_assessment", [](const json::Value& v) { return has_key(v, "score"); }},
    }};
    for (const auto& [key, passes] : sections) {
      const json::Value* section = json::find(model, key);
      // A section is replaced whole, not field by field, so baseline fields the model left out of
      // it are gone. The test runs before the move, which empties the model's copy.
      if (section != nullptr && passes(*section)) result[std::string(key)] = std::move(model[std::string(key)]);
    }
  }
  // Does nothing when the baseline lacks the key.
  const auto restore = [&](std::string_view key) {
    if (const json::Value* base = json::find(baseline, key)) result[std::string(key)] = *base;
  };
  if (!non_blank_text(reply_member(result, "summary"))) {
    const json::Value* base = json::find(baseline, "summary");
    // With no summary in the baseline either, an empty text keeps the key present.
    result["summary"] = base != nullptr ? *base : json::Value("");
  }
  for (const char* key : {"investment_allocation", "action_items"}) {
    if (!non_empty_list(reply_member(result, key))) restore(key);
  }
  for (const char* key : {"monthly_savings_target", "debt_strategy", "savings_plan", "risk_assessment",
                          "retirement_projection"}) {
    if (!reply_member(result, key).is_object()) restore(key);
  }
  if (!reply_member(result, "goal_funding").is_array()) {
    const json::Value* base = json::find(baseline, "goal_funding");
    // A baseline without the key gives an empty list, so a reader can loop over the goals without
    // a presence check.
    result["goal_funding"] = base != nullptr ? *base : json::Value::array();
  }
  return result;
}

}  // namespace kiru::insights
