/*
 * Places a transaction inside its category by looking for fixed keywords in its lower-cased
 * description and counterparty. The category picks one table, whose groups are tried in their
 * written order, and the first group with a keyword in either text gives the answer. When no group
 * matches, the table's own fallback is returned, so an empty result means that the category has no
 * table. The tables stay constant once built, and a call keeps no other state.
 */
#include "analytics/subcategory.h"

#include <vector>

#include "common/text.h"

namespace kiru::analytics {

namespace {

// Keywords are lower case; a trailing blank is part of the keyword ("uber " must not
// match "UBER EATS" as rideshare, "delta " must not match a bare "DELTA").
struct Group {
  std::string_view subcategory;
  // Order within this list does not affect the result, as a hit on any entry gives the same
  // subcategory. An entry matches anywhere in the text, also inside a longer word: "macy" finds
  // "macys".
  std::vector<std::string_view> keywords;
};

struct Table {
  // Must equal the caller's category exactly; respelling it here sends that category to the empty
  // result.
  std::string_view category;
  // Order matters: a text that fits two groups gets the earlier one. In Transportation, "metro
  // parking" contains both "parking" and "metro" and becomes Parking, since that group precedes
  // Public Transit.
  std::vector<Group> groups;
  std::string_view fallback;
};

// Builds the tables on the first call and hands out the same object afterwards; the language runs
// that initialisation once even with concurrent callers. The views point at string literals, which
// live as long as the program, so a new entry must not view a temporary string.
const std::vector<Table>& tables() {
  static const std::vector<Table> TABLES = {
      {"Income",
       {
           {"Payroll", {"payroll", "direct dep", "salary", "wages"}},
           {"Interest", {"interest earned", "interest payment", "apy"}},
           {"Dividends", {"dividend"}},
           {"Tax Refund", {"tax refund", "irs treas"}},
           {"Freelance", {"freelance", "consulting", "1099", "invoice"}},
       },
       "Other Income"},
      {"Travel",
       {
           {"Flights",
            {"delta ", "united", "american air", "southwest", "jetblue", "airline", "flight"}},
           {"Lodging", {"hotel", "marriott", "hilton", "airbnb"}},
           {"Car Rental", {"hertz", "enterprise", "rental car"}},
       },
       "Travel Other"},
      {"Housing",
       {
           {"Mortgage", {"mortgage"}},
           {"Rent", {"rent ", "rental payment"}},
           {"HOA", {"hoa "}},
           {"Property Tax", {"property tax"}},
       },
       "Housing Other"},
      {"Shopping",
       {
           {"Online Shopping", {"amazon", "amzn", "ebay", "etsy", "wayfair"}},
           {"Clothing & Apparel",
            {"clothing", "macy", "nordstrom", "nike ", "adidas", "gap ", "old navy", "marshalls",
             "tj maxx", "h&m", "zara"}},
           {"Electronics", {"best buy", "electronics", "apple store", "apple.com"}},
           {"Home Improvement", {"home depot", "lowes", "lowe's", "ikea", "ace hardware"}},
           {"Pet Supplies", {"petsmart", "petco", "chewy"}},
       },
       "General Shopping"},
      {"Groceries",
       {
           {"Wholesale Club", {"costco", "sam's club", "bj's"}},
           {"Specialty Grocery", {"whole foods", "trader joe", "sprouts", "organic"}},
       },
       "General Grocery"},
      {"Insurance",
       {
           {"Auto Insurance", {"auto ", "car "}},
           {"Health Insurance", {"health", "medical", "dental"}},
           {"Home Insurance", {"home", "renter", "property"}},
           {"Life Insurance", {"life "}},
       },
       "Insurance Other"},
      {"Investments",
       {
           {"Retirement", {"401k", "retirement", "ira "}},
           {"Brokerage", {"robinhood", "coinbase", "crypto"}},
       },
       "Investment"},
      {"Food & Dining",
       {
           {"Delivery", {"doordash", "uber eat", "grubhub", "postmates", "seamless", "instacart"}},
           {"Coffee & Tea", {"starbucks", "dunkin", "dutch bros", "coffee", "cafe ", "peet"}},
           {"Fast Food",
            {"mcdonald", "taco bell", "burger king", "wendy", "chick-fil", "popeye", "five guys",
             "panda express", "chipotle", "subway"}},
           {"Restaurants",
            {"restaurant", "steakhouse", "sushi", "grill", "bistro", "diner", "applebee",
             "olive garden", "ihop", "waffle house", "panera"}},
           {"Bars & Alcohol", {"bar ", "brewery", "tavern", "pub ", "wine", "liquor"}},
       },
       "Dining Other"},
      {"Entertainment",
       {
           {"Streaming Video",
            {"netflix", "hulu", "disney", "hbo", "apple tv", "paramount", "youtube premium",
             "peacock", "crunchyroll"}},
           {"Streaming Music", {"spotify", "apple music", "tidal", "pandora"}},
           {"Gaming", {"steam", "playstation", "xbox", "nintendo", "epic games"}},
           {"Events & Movies", {"ticketmaster", "stubhub", "fandango", "movie", "cinema", "amc "}},
       },
       "Entertainment Other"},
      {"Transportation",
       {
           {"Rideshare", {"uber ", "lyft"}},
           {"Gas & Fuel",
            {"shell ", "chevron", "exxon", "bp ", "sunoco", "mobil", "speedway", "circle k",
             "valero", "arco ", "fuel", "gas "}},
           {"Parking", {"parking", "meter"}},
           {"Tolls", {"toll ", "e-zpass", "ezpass", "fastrak"}},
           {"Public Transit", {"transit", "metro", "subway", "bus "}},
       },
       "Transportation Other"},
      {"Health & Medical",
       {
           {"Pharmacy", {"pharmacy", "cvs ", "walgreens", "rite aid"}},
           {"Dental", {"dental", "dentist"}},
           {"Medical", {"doctor", "clinic", "medical", "hospital", "kaiser"}},
       },
       "Health Other"},
      {"Transfers & Fees",
       {
           {"P2P Transfer", {"zelle", "venmo", "paypal", "cashapp"}},
           {"Bank Fees", {"bank fee", "service fee", "overdraft", "nsf"}},
           {"ATM", {"atm"}},
       },
       "Transfer"},
      {"Utilities & Phone",
       {
           {"Phone", {"at&t", "verizon", "t-mobile", "tmobile", "phone", "wireless"}},
           {"Internet", {"xfinity", "comcast", "spectrum", "internet", "broadband"}},
           {"Electric", {"electric", "pg&e", "duke energy", "dominion energy", "power"}},
           {"Water", {"water bill", "water utility", "sewer"}},
           {"Gas", {"gas bill", "natural gas"}},
       },
       "Utilities Other"},
      {"Software & Subscriptions",
       {
           {"Creative Tools", {"adobe", "figma", "canva"}},
           {"Developer Tools", {"github", "cloudflare", "aws ", "heroku", "digitalocean"}},
           {"Productivity", {"microsoft", "msft", "google one", "icloud", "apple one", "dropbox"}},
           {"AI Services", {"chatgpt", "openai", "claude"}},
       },
       "Software Other"},
  };
  return TABLES;
}

}  // namespace

std::string infer_subcategory(std::string_view category, std::string_view description,
                              std::string_view counterparty) {
  const Table* table = nullptr;
  for (const auto& t : tables()) {
    if (t.category == category) {
      table = &t;
      break;
    }
  }
  // Leaves before the two texts are copied and lowered, as without a table there is nothing to
  // search for.
  if (table == nullptr) return {};
  // Only the texts are lowered, not the keywords, so a keyword holding an upper-case letter could
  // never match.
  const std::string desc = text::ascii_lower(description);
  const std::string party = text::ascii_lower(counterparty);
  // Group order outranks the source of the hit: a counterparty match in an earlier group beats a
  // description match in a later one.
  for (const auto& group : table->groups) {
    for (auto keyword : group.keywords) {
      // The two texts are searched apart, so a keyword cannot span both. A trailing blank in a
      // keyword needs a blank in the text: "SHELL OIL" hits "shell ", a description of just
      // "SHELL" does not. The empty test only saves a search, as no keyword is empty.
      if (desc.find(keyword) != std::string::npos ||
          (!party.empty() && party.find(keyword) != std::string::npos)) {
        return std::string(group.subcategory);
      }
    }
  }
  return std::string(table->fallback);
}

}  // namespace kiru::analytics
