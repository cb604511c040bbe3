// Reading back the stored classified snapshot for the financial plan, which uses
// its metadata, totals, spending categories and three of its five groups: the
// one-time income and expense lists, nearly all of the text, are stepped over
// without being parsed.
#pragma once
#include <optional>
#include <string_view>

#include "common/json.h"

namespace kiru::insights {

// The snapshot text's members "metadata", "totals", "spending_categories" and
// "groups" (holding only its "income_streams", "recurring_charges" and
// "subscriptions"), each as json::parse gives it. A text whose outline is not a
// plain object is parsed whole and returned as it is; nothing when that parse,
// or the parse of a member read, fails.
std::optional<json::Value> read_plan_snapshot(std::string_view text);

}  // namespace kiru::insights
