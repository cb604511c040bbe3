// For tests only: what rule_learning.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "categorize/rule_learning.h"

namespace kiru::categorize {

// Learns from one corrected transaction. Needs a key (the counterparty as given
// when not empty, else the first three words of two or more letters of the
// description) and a non-empty category. Reports nothing; every failure ends the
// learning silently.
void auto_learn_category_rule(std::string_view description, std::string_view counterparty,
                              std::string_view category, std::string_view subcategory);

}  // namespace kiru::categorize
