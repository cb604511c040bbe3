/*
 * Maps a bank's own category name to one of the program's categories through a fixed table. The
 * name is trimmed, lowered and has its " and " rewritten as " & ", which is the form the table's
 * keys are written in. The whole name is looked up first; if that misses, the part before a
 * separator is tried, one kind of separator after another. The table becomes a hash map on the
 * first lookup and is only read after that, so calls share it without a lock.
 */
#include "store/bank_categories.h"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/text.h"

namespace kiru::store {

namespace {

using namespace std::string_view_literals;

// Lower-case names -> the program's category; the program's own names are among
// them. Spellings with "and" for "&" are found by the lookup itself.
constexpr std::array<std::pair<std::string_view, std::string_view>, 133> BANK_CATEGORIES = {{
    {"food & dining"sv, "Food & Dining"sv},
    {"health & medical"sv, "Health & Medical"sv},
    {"utilities & phone"sv, "Utilities & Phone"sv},
    {"software & subscriptions"sv, "Software & Subscriptions"sv},
    {"loan & debt"sv, "Loan & Debt"sv},
    {"charity & gifts"sv, "Charity & Gifts"sv},
    {"transfers & fees"sv, "Transfers & Fees"sv},
    {"business"sv, "Business"sv},
    {"food & drink"sv, "Food & Dining"sv},
    {"food"sv, "Food & Dining"sv},
    {"dining"sv, "Food & Dining"sv},
    {"restaurants"sv, "Food & Dining"sv},
    {"restaurant"sv, "Food & Dining"sv},
    {"restaurants & dining"sv, "Food & Dining"sv},
    {"fast food"sv, "Food & Dining"sv},
    {"coffee shops"sv, "Food & Dining"sv},
    {"coffee shop"sv, "Food & Dining"sv},
    {"coffee"sv, "Food & Dining"sv},
    {"bars"sv, "Food & Dining"sv},
    {"alcohol & bars"sv, "Food & Dining"sv},
    {"food delivery"sv, "Food & Dining"sv},
    {"takeout"sv, "Food & Dining"sv},
    {"groceries"sv, "Groceries"sv},
    {"grocery"sv, "Groceries"sv},
    {"supermarkets"sv, "Groceries"sv},
    {"supermarkets & groceries"sv, "Groceries"sv},
    {"shopping"sv, "Shopping"sv},
    {"merchandise"sv, "Shopping"sv},
    {"general merchandise"sv, "Shopping"sv},
    {"clothing"sv, "Shopping"sv},
    {"electronics"sv, "Shopping"sv},
    {"electronics & software"sv, "Shopping"sv},
    {"home improvement"sv, "Housing"sv},
    {"home"sv, "Housing"sv},
    {"department stores"sv, "Shopping"sv},
    {"online shopping"sv, "Shopping"sv},
    {"sporting goods"sv, "Shopping"sv},
    {"gifts"sv, "Charity & Gifts"sv},
    {"gifts & donations"sv, "Charity & Gifts"sv},
    {"charity"sv, "Charity & Gifts"sv},
    {"donations"sv, "Charity & Gifts"sv},
    {"charitable donations"sv, "Charity & Gifts"sv},
    {"gas"sv, "Transportation"sv},
    {"gas & fuel"sv, "Transportation"sv},
    {"gasoline"sv, "Transportation"sv},
    {"fuel"sv, "Transportation"sv},
    {"gas stations"sv, "Transportation"sv},
    {"auto & transport"sv, "Transportation"sv},
    {"automotive"sv, "Transportation"sv},
    {"auto"sv, "Transportation"sv},
    {"transportation"sv, "Transportation"sv},
    {"transport"sv, "Transportation"sv},
    {"parking"sv, "Transportation"sv},
    {"tolls"sv, "Transportation"sv},
    {"public transportation"sv, "Transportation"sv},
    {"ride share"sv, "Transportation"sv},
    {"rideshare"sv, "Transportation"sv},
    {"auto insurance"sv, "Insurance"sv},
    {"travel"sv, "Travel"sv},
    {"airlines"sv, "Travel"sv},
    {"air travel"sv, "Travel"sv},
    {"hotels"sv, "Travel"sv},
    {"lodging"sv, "Travel"sv},
    {"travel & vacation"sv, "Travel"sv},
    {"entertainment"sv, "Entertainment"sv},
    {"arts & entertainment"sv, "Entertainment"sv},
    {"movies & dvds"sv, "Entertainment"sv},
    {"music"sv, "Entertainment"sv},
    {"recreation"sv, "Entertainment"sv},
    {"games"sv, "Entertainment"sv},
    {"streaming"sv, "Software & Subscriptions"sv},
    {"subscriptions"sv, "Software & Subscriptions"sv},
    {"software"sv, "Software & Subscriptions"sv},
    {"internet services"sv, "Software & Subscriptions"sv},
    {"health"sv, "Health & Medical"sv},
    {"health & wellness"sv, "Health & Medical"sv},
    {"health & fitness"sv, "Health & Medical"sv},
    {"healthcare"sv, "Health & Medical"sv},
    {"medical"sv, "Health & Medical"sv},
    {"doctor"sv, "Health & Medical"sv},
    {"dentist"sv, "Health & Medical"sv},
    {"pharmacy"sv, "Health & Medical"sv},
    {"pharmacies"sv, "Health & Medical"sv},
    {"gym"sv, "Health & Medical"sv},
    {"gyms"sv, "Health & Medical"sv},
    {"fitness"sv, "Health & Medical"sv},
    {"personal care"sv, "Personal Care"sv},
    {"beauty"sv, "Personal Care"sv},
    {"hair"sv, "Personal Care"sv},
    {"spa & massage"sv, "Personal Care"sv},
    {"bills & utilities"sv, "Utilities & Phone"sv},
    {"utilities"sv, "Utilities & Phone"sv},
    {"utility"sv, "Utilities & Phone"sv},
    {"phone"sv, "Utilities & Phone"sv},
    {"mobile phone"sv, "Utilities & Phone"sv},
    {"internet"sv, "Utilities & Phone"sv},
    {"cable"sv, "Utilities & Phone"sv},
    {"television"sv, "Utilities & Phone"sv},
    {"electric"sv, "Utilities & Phone"sv},
    {"water"sv, "Utilities & Phone"sv},
    {"telecommunication services"sv, "Utilities & Phone"sv},
    {"mortgage & rent"sv, "Housing"sv},
    {"rent"sv, "Housing"sv},
    {"mortgage"sv, "Housing"sv},
    {"housing"sv, "Housing"sv},
    {"home services"sv, "Housing"sv},
    {"insurance"sv, "Insurance"sv},
    {"education"sv, "Education"sv},
    {"tuition"sv, "Education"sv},
    {"books"sv, "Education"sv},
    {"income"sv, "Income"sv},
    {"paycheck"sv, "Income"sv},
    {"payroll"sv, "Income"sv},
    {"salary"sv, "Income"sv},
    {"interest income"sv, "Income"sv},
    {"taxes"sv, "Tax"sv},
    {"tax"sv, "Tax"sv},
    {"loans"sv, "Loan & Debt"sv},
    {"loan payment"sv, "Loan & Debt"sv},
    {"student loan"sv, "Loan & Debt"sv},
    {"investments"sv, "Investments"sv},
    {"transfer"sv, "Transfers & Fees"sv},
    {"transfers"sv, "Transfers & Fees"sv},
    {"fees & adjustments"sv, "Transfers & Fees"sv},
    {"bank fees"sv, "Transfers & Fees"sv},
    {"business services"sv, "Business"sv},
    {"coffee & cafes"sv, "Food & Dining"sv},
    {"accommodation"sv, "Travel"sv},
    {"bar"sv, "Food & Dining"sv},
    {"investment"sv, "Investments"sv},
    {"loan"sv, "Loan & Debt"sv},
    {"office"sv, "Business"sv},
    {"advertising"sv, "Business"sv},
}};

// The table by name, built once: the store's reads look up every row's name.
std::optional<std::string_view> lookup(std::string_view lowered) {
  // A function-local static is initialised once even when threads race to it. Keys and values are
  // views of string literals, so the map copies no text and a result stays valid for the whole
  // run. A key must stand in the table once: with two, it is unspecified which one the map keeps.
  // The array's length is written out, so a new entry needs the count raised as well; a count set
  // too high would leave empty pairs that end up in the map as an empty key.
  static const std::unordered_map<std::string_view, std::string_view> by_name(BANK_CATEGORIES.begin(),
                                                                             BANK_CATEGORIES.end());
  // The match is exact, so the caller must have brought the name into the table's form before.
  const auto it = by_name.find(lowered);
  if (it == by_name.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// The returned view points into the table and not into the argument, so the caller may drop or
// change its string afterwards.
std::optional<std::string_view> category_of_bank_category(std::string_view bank_category) {
  // An owned copy, because the loop below edits it in place.
  std::string lowered = text::ascii_lower(text::trim(bank_category));
  // A name of nothing but blanks is empty after the trim and ends here without a lookup.
  if (lowered.empty()) return std::nullopt;
  // "and" and "&" are written either way.
  for (size_t at = lowered.find(" and "); at != std::string::npos; at = lowered.find(" and ", at + 3)) {
    // Five characters become three, and the search goes on at the first character behind them:
    // "gas and fuel" matches at 3, becomes "gas & fuel" and resumes at 6, on the "f". The blanks
    // belong to the pattern, so the "and" inside "sandals" is left alone.
    lowered.replace(at, 5, " & ");
  }
  // The whole name goes before any cut, so a table entry that contained a separator would win over
  // its own leading part.
  if (auto found = lookup(lowered)) return found;
  // The order of the separators decides, not their place in the name, and a cut that finds nothing
  // moves on to the next one. "auto/gas: shell" is cut at ":" to "auto/gas", which is unknown,
  // then at "/" to "auto", which gives "Transportation". The hyphen needs its blanks, so "e-books"
  // is not split.
  for (const std::string_view cut : {":"sv, ">"sv, " - "sv, "/"sv}) {
    const size_t at = lowered.find(cut);
    // A separator at the very start leaves no leading part to look up.
    if (at == std::string::npos || at == 0) continue;
    // The second trim drops the blank before a separator: "food > lunch" is cut at 5 to "food "
    // and looked up as "food".
    if (auto found = lookup(text::trim(std::string_view(lowered).substr(0, at)))) return found;
  }
  // The part behind a separator is not tried: "other/gas" ends here although "gas" alone is in the
  // table.
  return std::nullopt;
}

}  // namespace kiru::store
