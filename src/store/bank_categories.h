// The category names banks and budgeting apps write in their exports and feeds
// ("Food & Drink", "Gas", "Mortgage & Rent", "Coffee Shops", ...), mapped onto the
// program's category list. One table, read wherever a stored bank category is
// used: the store's reads give it as the category of a row nothing classified.
// Pure; safe from any thread.
#pragma once
#include <optional>
#include <string_view>

namespace kiru::store {

// The program's category for a bank's category name: the table's entry for it
// (each of the program's own names stands for itself), compared ignoring ASCII case,
// blanks around it and a "Category: Sub" or "Category > Sub" tail the table does
// not name (then the leading part is looked up). None for an empty, unknown or
// uncategorised name ("Other", "Uncategorized", "Misc").
std::optional<std::string_view> category_of_bank_category(std::string_view bank_category);

}  // namespace kiru::store
