// Price hikes: merchants that charge at a regular rhythm whose latest charge is
// clearly above their first ones. A pure function without state; safe from any
// thread.
#pragma once
#include <initializer_list>
#include <span>

#include "common/json.h"

namespace kiru::analytics {

struct RecordFields;
struct CleanedDescriptions;

// {"count": the number of items, "price_hikes": one item per merchant ("frequency",
// "increase_pct", "merchant", "new_amount", "old_amount"), largest percentage first}.
// A merchant counts with at least 3 posted charges whose mean gap in calendar days
// matches a billing rhythm, and a last charge at least $1.00 and 5 % above the mean
// of its first three. Never fails.
json::Value detect_price_hikes(std::span<const json::Value> transactions);
// The same over records' fields.
json::Value detect_price_hikes(std::span<const RecordFields> transactions);
// The same with the cleaned names of the records' descriptions worked out before
// (`cleaned` made from them, in record order).
json::Value detect_price_hikes(std::span<const RecordFields> transactions, const CleanedDescriptions& cleaned);
// So that a braced list, {} included, picks the JSON form.
inline json::Value detect_price_hikes(std::initializer_list<json::Value> transactions) {
  return detect_price_hikes(std::span<const json::Value>(transactions.begin(), transactions.size()));
}

}  // namespace kiru::analytics
