// For tests only: what name_cleaning.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "analytics/name_cleaning.h"

namespace kiru::analytics {

// Each word's first character upper-cased by the full Unicode rule ("ß" -> "SS"),
// the rest of the word kept as it is; words split on Unicode white space and joined
// by single blanks.
std::string capitalize_words(std::string_view text);

}  // namespace kiru::analytics
