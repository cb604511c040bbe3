// The model's plan turned into the plan record: canonical field names, each
// value read by a fixed rule with a default, and the few derived amounts. A
// reply that does not look like the model's schema passes unchanged. Pure; safe
// from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json.h"

namespace kiru::insights {

// A JSON text trimmed of Unicode white space; anything else "".
std::string json_value_as_text(const json::Value& v);
// A JSON number; a trimmed text that is wholly a decimal number; else 0.
double json_value_as_f64(const json::Value& v);
// A non-negative integer JSON number (no fraction or exponent); a trimmed text of
// an optional "+" and digits that fits; else 0.
uint64_t json_value_as_u64(const json::Value& v);

// One allocation item from one entry of the model's "investment_allocation".
json::Value normalize_plan_allocations(const json::Value& entry);
// One action item from the entry at 1-based `position` of "action_items".
json::Value normalize_action_items(const json::Value& entry, size_t position);
// One goal item from one entry of "goal_funding".
json::Value normalize_goal_funding(const json::Value& entry);

// The nine-section record when `plan` has an object "monthly_savings_target"
// and a non-empty "action_items" whose first entry is an object with "action";
// otherwise `plan` unchanged.
json::Value normalize_model_plan(json::Value plan);

// The baseline with each section the model's plan supplies in a usable shape
// laid over it, then completed so a summary text and a goal list are present.
json::Value merge_plan_over_baseline(json::Value model, const json::Value& baseline);

}  // namespace kiru::insights
