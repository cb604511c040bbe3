// Money and percent texts of the analytics reports, and the numeric keys that the
// report orderings read back from them. Pure functions; safe from any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kiru::analytics {

// "$" and the number with exactly two decimals from its exact binary value, the
// minus sign after the "$" ("$1234.50", "$-3.00"); no group separators.
std::string format_dollars(double amount);

// Reads a money text back: every leading "$" removed, the rest read as a whole
// decimal number (sign, digits, fraction, exponent, inf/infinity/nan). No text is
// read as "0"; a rest that does not read gives 0.
double parse_money_text(std::optional<std::string_view> text);

// The value an ordering compares for `v`: not-a-number counts as 0 (the value of an
// unreadable key), so every numeric ordering is a strict weak order; -0 equals 0.
double sort_key_value(double v);

// The money key of `item[member]`: parse_money_text of the member when it is a JSON
// text, of "0" otherwise (a JSON number included). Passed through sort_key_value.
double money_sort_key(const json::Value& item, std::string_view member);

// The percent key of `item[member]`: the text without its trailing "%" characters,
// read as a decimal number; missing, not a text or unreadable counts as 0. Passed
// through sort_key_value.
double percent_sort_key(const json::Value& item, std::string_view member);

}  // namespace kiru::analytics
