// Reading the members of an analysis transaction object (a flat JSON object of
// texts). One reader per rule, shared by the flow tests, the detectors and the
// analysis builders. Pure functions over borrowed values; safe from any thread.
#pragma once
#include <optional>
#include <string_view>

#include "common/json.h"

namespace kiru::analytics {

// The text of member `key`; a member that is missing or not a JSON text reads as
// the empty text. The view borrows from `tx`.
std::string_view tx_text(const json::Value& tx, std::string_view key);

// The "amount" member as the flow tests read it: a JSON text holding a whole
// decimal number. nullopt when missing, not a text, or not a number.
std::optional<double> tx_amount(const json::Value& tx);

// The "amount" member as the categoriser inputs read it: the text as tx_amount
// reads it, else a JSON number (integer or floating point), else 0.
double tx_amount_or_number(const json::Value& tx);

}  // namespace kiru::analytics
