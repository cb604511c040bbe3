// The loose category test of the question answers (their month keys are in
// analytics/month_keys.h). Pure; safe from any thread.
#pragma once
#include <string_view>

namespace kiru::questions {

// Whether a transaction's `category` answers to the `asked` one: after full Unicode
// lower-casing, equal or either containing the other. An empty `category` never
// matches; an empty `asked` matches every other category.
bool category_matches(std::string_view category, std::string_view asked);

}  // namespace kiru::questions
