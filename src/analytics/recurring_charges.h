// Recurring-charge detection: outgoing charges that repeat at a regular cadence
// (subscriptions, memberships, utility, phone, insurance and loan bills), each with
// its cadence, typical amount, yearly cost, next expected date and whether it still
// runs. Pure functions: the only outside readings are the merchant profiles, through
// the lookup the caller passes, and the local date of the process clock. Safe from
// any thread as long as the lookup is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/distinct_merchant_names.h"
#include "common/json.h"
#include "common/json_records.h"

namespace kiru::analytics {

struct RecordFields;

// What the detection reads of a stored merchant profile.
struct RecurringProfile {
  std::string display_name;
  std::string display_category;
  std::string functional_group;
  bool is_essential = false;
  // At least one product is billed on a schedule.
  bool has_recurring_product = false;
  // The `cancellable` flag of the profile's first product; none without products.
  std::optional<bool> first_product_cancellable;
  std::string merchant_type;  // "subscription", "utility", "transfer", ...
};

// Whether a recurring charge may be offered for cancelling: something says it is a
// subscription (a profile of merchant type "subscription" or with a cancellable
// first product and a recurring one, or a category or subcategory that names
// subscriptions) and
// nothing says it is money the user cannot just cancel (a transfer or card payment,
// rent or housing, a utility, insurance, a loan, a peer payment, pay, a fee, by
// the profile's type, the category or the description's words). `profile` may be
// null. ASCII case is ignored.
bool is_cancellable_charge(const RecurringProfile* profile, std::string_view category,
                           std::string_view description);

// Whether a charge of detect_recurring_charges is a bill to expect: a subscription
// (cancellable), or one whose category is a bill's (housing,
// utilities and phone, insurance, loans) or whose merchant names rent, a mortgage,
// HOA dues, insurance, a utility, a loan or tuition; never money the user moves
// (transfers, card payments, peer payments). Everyday spending at a shop or a
// restaurant that merely comes back often is none.
bool is_bill_charge(const json::Value& charge);

// The profile of a merchant key (a cleaned merchant name), or none. The program's
// lookup goes to the merchant store (merchants::recurring_profile_lookup).
using RecurringProfileLookup = std::function<std::optional<RecurringProfile>(std::string_view)>;

// The key one merchant's charges are grouped by, from a cleaned merchant name
// (normalize_merchant_name): the name without the words a bank writes anew on each
// charge (reference codes, phone and store numbers), that is each word after the
// first of four or more characters that holds a digit, or of five or more letters
// none of which is A, E, I, O or U.
// "HULU 8BPQ48 HULU.COM/BILLCA" and "HULU LV8QV4 HULU.COM/BILLCA" give one key.
std::string recurring_merchant_key(std::string_view cleaned_name);

// The profile the lookup gives `key` when it names the merchant: its display name
// and the key share a long start (one is a prefix of the other, or the shared
// start covers 70 % of the longer), or their first words agree. None otherwise.
std::optional<RecurringProfile> naming_profile(std::string_view key, const RecurringProfileLookup& lookup);

// Groups of charges that are one merchant written in several ways: `keys` are the
// groups' recurring_merchant_key texts and `groups` their charges. A group whose
// charges are all of one price that another group charges too (one of the same
// key start, four letters or digits, or one charged more than once, as this one
// is) is looked up. Groups that naming_profile gives a profile join the others
// given the same display name, and so does a group the lookup gives that profile
// that charges the price of one of them.
struct GroupCharges {
  size_t count = 0;
  std::optional<int64_t> one_price_cents;  // the price when every charge has it
};
// The charges' count and their one price (to the cent), if they have one.
GroupCharges group_charges(std::span<const double> amounts);
struct MerchantGroups {
  // joins[i]: the group whose charges group i's go with: the largest of the groups
  // that joined (the first seen among equals), else i itself.
  std::vector<size_t> joins;
  // profiles[i]: naming_profile of group i's key (that of the group it joins);
  // read only where looked_up[i] is 1.
  std::vector<std::optional<RecurringProfile>> profiles;
  std::vector<uint8_t> looked_up;
};
MerchantGroups join_merchant_groups(std::span<const std::string> keys, std::span<const GroupCharges> groups,
                                    const RecurringProfileLookup& lookup);

// join_merchant_groups over (key, charges) groups, whose charges then move into the
// group they join (a joined group is left empty). `amount_of(charge)`: its amount.
template <class Charge, class AmountOf>
MerchantGroups join_charge_groups(std::vector<std::pair<std::string, std::vector<Charge>>>& all, AmountOf amount_of,
                                  const RecurringProfileLookup& lookup) {
  std::vector<std::string> keys;
  std::vector<GroupCharges> charged;
  keys.reserve(all.size());
  charged.reserve(all.size());
  for (const auto& [key, charges] : all) {
    keys.push_back(key);
    std::vector<double> amounts;
    amounts.reserve(charges.size());
    for (const Charge& charge : charges) amounts.push_back(amount_of(charge));
    charged.push_back(group_charges(amounts));
  }
  MerchantGroups merchants = join_merchant_groups(keys, charged, lookup);
  for (size_t g = 0; g < all.size(); ++g) {
    const size_t into = merchants.joins[g];
    if (into == g) continue;
    auto& from = all[g].second;
    all[into].second.insert(all[into].second.end(), from.begin(), from.end());
    from.clear();
  }
  return merchants;
}

// {"recurring_charges": one item per recurring merchant, largest "annual_cost"
// first; "summary": {"count", "total_active", "total_all", "total_annual_cost",
// "total_monthly_cost"}}. An empty lookup function means no merchant has a profile.
// Never fails: unusable input gives an empty list, zero counts and $0.00 totals.
json::Value detect_recurring_charges(json::RecordList transactions,
                                     const RecurringProfileLookup& lookup);
// The same over records' fields.
json::Value detect_recurring_charges(std::span<const RecordFields> transactions,
                                     const RecurringProfileLookup& lookup);

// What the detector works out of each distinct description of some records, for
// a caller that runs it again and again over those descriptions (the rows a
// long-lived process keeps): handed to it, it is read instead of worked out anew.
// Made from the distinct descriptions already cleaned, whose texts it reads (and
// so holds), and which may serve as `cleaned` below.
struct RecurringDescriptions;
std::shared_ptr<const RecurringDescriptions> recurring_descriptions(std::shared_ptr<const CleanedDescriptions> cleaned);
// The same of cleaned descriptions, or of records, that outlive it.
std::shared_ptr<const RecurringDescriptions> recurring_descriptions(const CleanedDescriptions& cleaned);
std::shared_ptr<const RecurringDescriptions> recurring_descriptions(std::span<const RecordFields> records);
size_t recurring_descriptions_bytes(const RecurringDescriptions& descriptions);
// detect_recurring_charges with `known` (null: none) read first: the same report.
// `cleaned` (may be null): the cleaned names of the records' descriptions, made
// from them in record order, by which each distinct description is looked up once.
json::Value detect_recurring_charges(std::span<const RecordFields> transactions, const RecurringProfileLookup& lookup,
                                     const RecurringDescriptions* known, const CleanedDescriptions* cleaned = nullptr);
// detect_recurring_charges with the cleaned names of the records' descriptions
// worked out before (`cleaned` made from them, in record order): the same report.
json::Value detect_recurring_charges(std::span<const RecordFields> transactions, const RecurringProfileLookup& lookup,
                                     const CleanedDescriptions& cleaned);
// So that a braced list, {} included, picks the JSON form.
inline json::Value detect_recurring_charges(std::initializer_list<json::Value> transactions,
                                            const RecurringProfileLookup& lookup) {
  return detect_recurring_charges(std::span<const json::Value>(transactions.begin(), transactions.size()), lookup);
}

// The next expected charge after `date` ("%Y-%m-%d") at `frequency`: "weekly" +7
// days, "biweekly" +14, "monthly" the same day next month (clamped to its last day),
// "quarterly" +91, "semiannual" +183, "annual" the same day next year (29 February
// gives the 28th), anything else +30. The empty text when `date` does not read.
std::string next_occurrence_date(std::string_view date, std::string_view frequency);

// The cadence label of an average gap between occurrences in whole days (bounds
// included): 5-9 "weekly", 12-18 "biweekly", 25-45 "monthly", 80-100 "quarterly",
// 170-200 "semiannual", 350-380 "annual"; none for any other gap.
std::optional<std::string_view> frequency_of_gap(int64_t whole_days);

// Whether dates ("%Y-%m-%d", oldest first) whose gaps put them in the "biweekly"
// band fall twice a month on two fixed days of the month ("semimonthly": the 15th
// and the last day, each moved up to three days for weekends and holidays), each
// day of each month met at most once. A true every-two-weeks rhythm (every gap 14
// days) and fewer than four dates are not. Unreadable dates are left out.
bool falls_twice_a_month(std::span<const std::string_view> dates);

// The ACH entry keyword of `description`: the first keyword the word after "DES:"
// begins with, else the first keyword that directly follows "DES" (no colon). None
// when neither holds. ASCII case is ignored.
std::optional<std::string_view> ach_entry_keyword(std::string_view description);

}  // namespace kiru::analytics
