// Month windows and the loose category test of the question answers and the
// insights digest. The month keys read the process clock once per call and take
// the date in the local zone; everything else is pure. Safe from any thread.
#pragma once
#include <string>
#include <string_view>

namespace kiru::questions {

// "YYYY-MM" of today's local date.
std::string current_month_key();
// "YYYY-MM" of the calendar month before today's local month.
std::string previous_month_key();

// Whether a transaction's `category` answers to the `asked` one: after full Unicode
// lower-casing, equal or either containing the other. An empty `category` never
// matches; an empty `asked` matches every other category.
bool category_matches(std::string_view category, std::string_view asked);

}  // namespace kiru::questions
