// Subcategory inference: a fixed keyword table that places a transaction inside its
// category ("Coffee & Tea" inside "Food & Dining"). Pure; safe from any thread.
#pragma once
#include <string>
#include <string_view>

namespace kiru::analytics {

// Returns the subcategory for `category` from keywords found in `description` or,
// when not empty, in `counterparty`; the category's default when none matches; the
// empty text for a category without a table (names compare byte for byte).
std::string infer_subcategory(std::string_view category, std::string_view description,
                              std::string_view counterparty);

}  // namespace kiru::analytics
