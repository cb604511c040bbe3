/*
 * Condenses cached transactions and accounts into the numbers and lists of one digest, then hands
 * them to the renderer. A first loop turns the transactions into parallel arrays of amounts,
 * lower-cased descriptions and months, and the spending pass groups these by category and by
 * merchant. The later steps read those groups or walk the arrays again, so the arrays and groups
 * must be filled first. Outliers must also be found before the category changes, which subtract
 * them. Working state is local to the call, and groups keep first-seen order so that equal input
 * gives equal output.
 */
#include "insights/digest.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <unordered_map>

#include "analytics/flow.h"
#include "analytics/month_keys.h"
#include "analytics/orderings.h"
#include "common/numbers.h"
#include "common/text.h"
#include "insights/digest_text.h"
#include "store/accounts.h"
#include "store/own_transfers.h"

namespace kiru::insights {

namespace {

using std::string_view_literals::operator""sv;

// Compared by exact, case-sensitive equality with the shown category. Negative amounts in these
// categories are left out of the spending totals and of the merchant groups built in the same
// pass.
constexpr std::array EXCLUDED_SPENDING_CATEGORIES = {"Transfers & Fees"sv, "Investments"sv, "Loan & Debt"sv,
                                                     "Income"sv, "Uncategorized"sv};

// Keywords here and in the lists below are searched for inside lower-cased descriptions, so an
// entry with a capital letter could not match.
constexpr std::array INSURER_KEYWORDS = {
    "insurance"sv, "geico"sv,    "allstate"sv,    "progressive"sv, "state farm"sv, "usaa"sv,
    "liberty mutual"sv, "nationwide"sv, "farmers"sv, "travelers"sv, "aetna"sv, "cigna"sv,
    "humana"sv, "united health"sv, "anthem"sv, "blue cross"sv, "blue shield"sv, "kaiser"sv,
    "metlife"sv, "prudential"sv, "aflac"sv, "lemonade"sv, "root insurance"sv};

constexpr std::array LOAN_KEYWORDS = {
    "loan"sv,    "mortgage"sv, "lending"sv, "finance"sv, "finserv"sv, "sallie mae"sv, "navient"sv, "nelnet"sv,
    "fedloan"sv, "sofi"sv, "earnest"sv, "commonbond"sv, "prosper"sv, "upstart"sv, "avant"sv, "lightstream"sv,
    "discover personal"sv, "wells fargo auto"sv, "ally auto"sv, "capital one auto"sv, "carmax"sv, "carvana"sv};

constexpr std::array RETAIL_KEYWORDS = {"amazon"sv, "walmart"sv,    "target"sv,  "costco"sv,    "best buy"sv,
                                        "home depot"sv, "lowes"sv, "wayfair"sv, "overstock"sv, "bed bath"sv};

// A trailing space is part of the keyword: "health " matches "city health center" but not "healthy
// foods", and not a description that ends in "health".
constexpr std::array MEDICAL_KEYWORDS = {
    "pharmacy"sv, "cvs"sv, "walgreens"sv, "rite aid"sv, "duane reade"sv, "hospital"sv, "clinic"sv,
    "dental"sv, "dentist"sv, "orthodont"sv, "optometr"sv, "vision center"sv, "urgent care"sv, "doctor"sv,
    "pediatric"sv, "medical "sv, "emergency room"sv, "health "sv, "labcorp"sv, "quest diagn"sv,
    "physical therapy"sv, "chiropract"sv, "one medical"sv, "zocdoc"sv, "goodrx"sv, "planned parenthood"sv};

constexpr std::array PET_KEYWORDS = {
    "chewy"sv, "petco"sv, "petsmart"sv, "veterin"sv, "vet "sv, "pet hospital"sv, "pet clinic"sv,
    "pet insurance"sv, "trupanion"sv, "healthypaws"sv, "embrace pet"sv, "rover.com"sv, "barkbox"sv,
    "pet food"sv, "pet store"sv, "pet supply"sv, "dog grooming"sv, "cat grooming"sv, "animal hospital"sv,
    "pet resort"sv, "dog walker"sv};

constexpr std::array CHARITY_KEYWORDS = {
    "donation"sv, "donate"sv, "church"sv, " charity"sv, "charitab"sv, "nonprofit"sv, "foundation"sv,
    "red cross"sv, "unicef"sv, "goodwill "sv, "salvation army"sv, "tithe"sv, "ymca"sv, "united way"sv,
    "fundraiser"sv, "gofundme"sv, "patreon"sv, "ko-fi"sv, "doctors without"sv, "nature cons"sv,
    "sierra club"sv, "aclu"sv};

// The leading space in " coffee" and " cafe" asks for a preceding word, so "corner cafe" matches
// while "cafeteria" does not.
constexpr std::array COFFEE_KEYWORDS = {"starbucks"sv, "dunkin"sv,   "peet"sv,          "philz"sv,
                                        "blue bottle"sv, " coffee"sv, "espresso"sv,     " cafe"sv,
                                        "caff\u00e8"sv, "caribou"sv,  "coffeehouse"sv};

constexpr std::array DELIVERY_KEYWORDS = {"doordash"sv,  "grubhub"sv,  "uber eats"sv, "ubereats"sv, "postmates"sv,
                                          "seamless"sv, "caviar"sv,   "instacart"sv, "shipt"sv,    "gopuff"sv};

constexpr std::array FAST_FOOD_KEYWORDS = {
    "mcdonald"sv, "burger king"sv, "wendy"sv, "chick-fil"sv, "taco bell"sv, "kfc"sv, "subway"sv,
    "chipotle"sv, "panera"sv, "sweetgreen"sv, "five guys"sv, "in-n-out"sv, "popeye"sv, "jack in the box"sv,
    "arby"sv, "sonic"sv, "dairy queen"sv, "qdoba"sv, "jimmy john"sv, "raising cane"sv};

constexpr std::string_view OUTLIER_NOTE =
    "This is likely a one-time large purchase, NOT typical spending at this merchant";

// Substring search, so a keyword also matches in the middle of a longer word. The cost is one scan
// of the key per keyword until the first hit.
template <size_t N>
bool matches_any(std::string_view key, const std::array<std::string_view, N>& keywords) {
  for (std::string_view k : keywords) {
    if (key.find(k) != std::string_view::npos) return true;
  }
  return false;
}

// Whole-text equality, unlike matches_any: "Income" matches the entry "Income", but "Other Income"
// does not.
template <size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& set) {
  for (std::string_view s : set) {
    if (text == s) return true;
  }
  return false;
}

// The "YYYY-MM" part of a date; empty when the date is shorter or the cut would
// split a character.
std::string_view month_of(std::string_view date) {
  if (date.size() < 7) return {};
  // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would leave half
  // a character. In "2024-05-12" byte 7 is '-', the test fails and "2024-05" is returned. The size
  // check comes first because date[7] exists only in longer texts.
  if (date.size() > 7 && (static_cast<unsigned char>(date[7]) & 0xC0) == 0x80) return {};
  return date.substr(0, 7);
}

// A grouping that walks its entries in the order they were first seen, so the
// digest comes out the same on every run.
template <class V>
class OrderedGroups {
 public:
  // Creates a zeroed entry for a new key. The returned reference lasts until the next call that
  // adds a key, because the vector may then move its entries; finish with it before calling at()
  // again on the same group.
  V& at(std::string_view key) {
    // The current size is the position the new entry is about to take. For a known key try_emplace
    // leaves the stored position alone.
    auto [it, fresh] = index_.try_emplace(std::string(key), entries_.size());
    if (fresh) entries_.emplace_back(std::string(key), V{});
    return entries_[it->second].second;
  }
  // Looks up without creating an entry, and gives null for an unknown key. The pointer has the
  // same lifetime limit as the reference from at().
  const V* find(std::string_view key) const {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const std::vector<std::pair<std::string, V>>& entries() const { return entries_; }

 private:
  // Maps a key to its position in entries_. Positions stay right because entries are appended and
  // not removed or reordered.
  std::unordered_map<std::string, size_t> index_;
  std::vector<std::pair<std::string, V>> entries_;
};

// The flags tell a category that had no spending in a period from one with a sum. The window sum
// includes this month when this month lies in the window.
struct CategorySums {
  bool has_this_month = false;
  double this_month = 0.0;
  bool has_window = false;
  double window = 0.0;
};

struct MonthSums {
  double total = 0.0;
  uint32_t count = 0;
};

// A merchant's charges over all the transactions given, not just the recent window. There is one
// amount per charge, so a mean of them is per charge, not per month.
struct MerchantHistory {
  std::vector<std::string> months;  // distinct, in the order first seen
  std::vector<double> amounts;
  void add(std::string_view month, double a) {
    if (std::find(months.begin(), months.end(), month) == months.end()) months.emplace_back(month);
    amounts.push_back(a);
  }
};

double mean_of(const std::vector<double>& values) {
  // Returns 0 for an empty list, which would otherwise divide by zero.
  if (values.empty()) return 0.0;
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Payee totals by the description as stored, largest first.
std::vector<NamedAmount> payee_totals_desc(const OrderedGroups<double>& groups) {
  std::vector<NamedAmount> out;
  out.reserve(groups.entries().size());
  for (const auto& [name, total] : groups.entries()) out.emplace_back(name, total);
  analytics::sort_pairs_by_total_desc(out);
  return out;
}

// Orders records by a figure read back from its formatted text, so the rounded value decides:
// 10.001 and 10.004 both count as 10.00.
template <class T, class TextOf>
void sort_by_money_text_desc(std::vector<T>& items, TextOf text_of) {
  analytics::stable_sort_by_key_desc(items, [&](const T& item) { return numbers::read_amount(text_of(item)); });
}

}  // namespace

InsightsDigestData compute_insights_digest(const std::vector<store::CachedTransaction>& txs,
                                           const store::TxIntelligenceMap& intel,
                                           const std::vector<json::Value>& accounts, time::SysTime now) {
  InsightsDigestData d;

  // 1. Every date key from the one reading of the clock.
  const auto today = time::local_date(now);
  const std::string this_month_key = analytics::month_key_of(today);
  const std::string last_month_key = analytics::previous_month_key_of(today);
  // 7,776,000 seconds are 90 days, and the result is widened to the whole month it falls in. On 15
  // June the date is 17 March, so the window starts with all of March and can hold four calendar
  // months.
  const std::string window_start_key =
      analytics::month_key_of(time::local_date(now - std::chrono::seconds(7'776'000)));
  const std::string year_prefix = fmt::format("{}-", static_cast<int>(today.year()));
  // Comparing text gives date order because the keys are zero-padded "YYYY-MM". An empty month
  // sorts before the start key and is therefore outside the window.
  auto in_window = [&](std::string_view month) { return month >= std::string_view(window_start_key); };

  const size_t n = txs.size();
  // A zero amount drops the transaction from the steps below, since each one tests for an amount
  // above or below zero.
  std::vector<double> amounts(n);
  std::vector<std::string> keys(n);
  // These are views into the date texts of txs, not copies, so they rely on txs staying unchanged
  // during the call.
  std::vector<std::string_view> months(n);
  for (size_t i = 0; i < n; ++i) {
    // Money between the user's own accounts is neither spending nor income.
    amounts[i] = store::is_transfer(txs[i]) ? 0.0 : numbers::read_amount(txs[i].amount);
    keys[i] = text::to_lower(txs[i].description);
    months[i] = month_of(txs[i].date);
  }

  // 2. Spending pass.
  OrderedGroups<CategorySums> categories;
  std::vector<std::string> window_months;
  OrderedGroups<MonthSums> merchant_this_month;
  OrderedGroups<MerchantHistory> merchant_history;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view month = months[i];
    if (month.empty()) continue;
    const double amount = amounts[i];
    const std::string category(analytics::shown_category(intel, txs[i]));
    if (amount < 0.0) {
      // Skipping here also keeps the charge out of merchant_this_month and merchant_history, so
      // habits, retail, consistent charges and top merchants are built without it.
      if (is_one_of(category, EXCLUDED_SPENDING_CATEGORIES)) continue;
      // Spending arrives as negative amounts and is summed as positive ones from here on.
      const double a = std::fabs(amount);
      if (month == this_month_key) {
        CategorySums& c = categories.at(category);
        c.has_this_month = true;
        c.this_month += a;
        MonthSums& m = merchant_this_month.at(keys[i]);
        m.total += a;
        m.count += 1;
        d.spending_this_month += a;
      }
      if (month == last_month_key) d.spending_last_month += a;
      if (in_window(month)) {
        CategorySums& c = categories.at(category);
        c.has_window = true;
        c.window += a;
        // Months are collected across all categories, giving one shared divisor. A category with a
        // single charge of 120 in a window of four seen months averages 30, not 120.
        if (std::find(window_months.begin(), window_months.end(), month) == window_months.end())
          window_months.emplace_back(month);
      }
      // Recorded without a window test, so that older months also count towards the "seen in at
      // least two months" rules.
      merchant_history.at(keys[i]).add(month, a);
    } else if (amount > 0.0 && month == this_month_key && category != "Transfers & Fees") {
      // Positive amounts this month count in full, a refund included; refunds are not taken off
      // the spending total.
      d.income_this_month += amount;
    }
  }
  // Counts months in which spending was seen, not calendar months. With none the divisor is 1,
  // which avoids dividing by zero.
  const double window_divisor = window_months.empty() ? 1.0 : static_cast<double>(window_months.size());

  // 3. Habits.
  for (const auto& [key, m] : merchant_this_month.entries()) {
    if (m.count < 4) continue;
    const double average = m.total / m.count;
    // Five visits totalling 60 average 12, so the merchant is listed with 60.00 this month and
    // 720.00 a year. A merchant averaging exactly 25 is not listed.
    if (average < 25.0)
      d.habits.push_back({key, m.count, numbers::money_text(m.total), numbers::money_text(average), numbers::money_text(m.total * 12)});
  }
  sort_by_money_text_desc(d.habits, [](const HabitMerchant& h) -> const std::string& { return h.total_this_month; });

  // 4. Insurers.
  for (const auto& [key, h] : merchant_history.entries()) {
    // Two charges within one month are not enough; the months must differ.
    if (h.months.size() < 2 || !matches_any(key, INSURER_KEYWORDS)) continue;
    // The mean charge is taken as the monthly cost: charges of 80 and 100 in two months give 90.00
    // a month and 1080.00 a year.
    const double average = mean_of(h.amounts);
    if (average > 10.0)
      d.insurance_payments.push_back(
          {key, numbers::money_text(average), numbers::money_text(average * 12), static_cast<uint32_t>(h.months.size())});
  }

  // 5. Loans, newest transaction first, one per description.
  for (size_t i = 0; i < n; ++i) {
    const std::string_view month = months[i];
    if (amounts[i] >= 0.0 || month.empty()) continue;
    if (txs[i].category != "Loan & Debt" && !matches_any(keys[i], LOAN_KEYWORDS)) continue;
    if (std::fabs(amounts[i]) <= 50.0 || !in_window(month)) continue;
    const MerchantHistory* h = merchant_history.find(keys[i]);
    // The lookup is null for a description that the spending pass did not record.
    if (h == nullptr || h->months.size() < 2) continue;
    const bool seen = std::any_of(d.loan_payments.begin(), d.loan_payments.end(),
                                  [&](const LoanPayment& p) { return p.merchant == keys[i]; });
    if (seen) continue;
    const double payment = mean_of(h->amounts);
    d.loan_payments.push_back(
        {keys[i], numbers::money_text(payment), numbers::money_text(payment * 12), static_cast<uint32_t>(h->months.size())});
  }

  // 6. Retail.
  for (const auto& [key, m] : merchant_this_month.entries()) {
    if (matches_any(key, RETAIL_KEYWORDS) && m.total > 100.0)
      d.retail_spend.push_back({key, numbers::money_text(m.total), m.count});
  }
  sort_by_money_text_desc(d.retail_spend,
                          [](const RetailSpend& r) -> const std::string& { return r.total_this_month; });

  // 7.-10. Medical, pets, charity and dining, whatever the category.
  OrderedGroups<double> medical_payees;
  OrderedGroups<double> pet_payees;
  OrderedGroups<double> charity_recipients;
  // Reads the transactions directly, not the merchant groups, so charges in categories excluded
  // from spending can still count here. Medical, pets and charity are tested independently: "pet
  // hospital" contains "hospital" and counts under both pets and medical, so these totals must not
  // be added together.
  for (size_t i = 0; i < n; ++i) {
    if (amounts[i] >= 0.0) continue;
    const double a = std::fabs(amounts[i]);
    const std::string_view month = months[i];
    const std::string& key = keys[i];
    const std::string_view description = txs[i].description;
    if (!month.empty()) {
      if (matches_any(key, MEDICAL_KEYWORDS)) {
        if (month == this_month_key) d.medical_this_month += a;
        if (in_window(month)) {
          d.medical_recent += a;
          // Keyed by the description as stored, so names keep their case, and two spellings that
          // differ in case form two payees.
          medical_payees.at(description) += a;
        }
      }
      if (matches_any(key, PET_KEYWORDS)) {
        if (month == this_month_key) d.pet_this_month += a;
        if (in_window(month)) {
          d.pet_recent += a;
          pet_payees.at(description) += a;
        }
      }
    }
    // Tests the date itself, not the month window, so that January still counts late in the year.
    if (std::string_view(txs[i].date).starts_with(year_prefix) && matches_any(key, CHARITY_KEYWORDS)) {
      d.charity_ytd += a;
      charity_recipients.at(description) += a;
    }
    if (month == this_month_key) {
      // The first match wins, so a purchase fits one dining group at most. A description with both
      // a coffee and a delivery keyword counts as coffee.
      if (matches_any(key, COFFEE_KEYWORDS)) {
        d.coffee_total += a;
        d.coffee_count += 1;
      } else if (matches_any(key, DELIVERY_KEYWORDS)) {
        d.delivery_total += a;
        d.delivery_count += 1;
      } else if (matches_any(key, FAST_FOOD_KEYWORDS)) {
        d.fast_food_total += a;
        d.fast_food_count += 1;
      }
    }
  }
  d.medical_merchants = payee_totals_desc(medical_payees);
  d.pet_merchants = payee_totals_desc(pet_payees);
  d.charity_recipients = payee_totals_desc(charity_recipients);

  // 11. Balance sheet and cash-flow figures.
  for (const json::Value& account : accounts) {
    // Gives null when the account is not an object or the field is missing or not a string. An
    // account without readable fields is then treated as non-credit with a balance of 0.
    auto text_of = [&account](const char* key) -> const std::string* {
      if (!account.is_object()) return nullptr;
      auto it = account.find(key);
      return it != account.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* type = text_of("type");
    const std::string* subtype = text_of("subtype");
    const std::string* name = text_of("name");
    const bool credit_like = (type != nullptr && (*type == "credit" || *type == "loan")) ||
                             (subtype != nullptr && *subtype == "credit_card");
    const std::string* ledger = text_of("balance_ledger");
    const std::string* available = text_of("balance_available");
    // Debt prefers the ledger figure and other accounts prefer the available one; the second field
    // is used when the first is absent. A field that is present but unreadable counts as 0 and
    // does not fall through to the other.
    const std::string* chosen = credit_like ? (ledger != nullptr ? ledger : available)
                                            : (available != nullptr ? available : ledger);
    const double balance = chosen != nullptr ? numbers::read_amount(*chosen) : 0.0;
    // The absolute value makes debt positive whichever sign the balance has. A credit account at
    // zero appears in neither total, while other balances keep their sign, so an overdrawn account
    // lowers the liquid total.
    if (credit_like && balance != 0.0) {
      d.credit_balances.emplace_back(name != nullptr ? *name : "Account", std::fabs(balance));
      d.debt_total += std::fabs(balance);
    } else if (!credit_like) {
      d.liquid_total += balance;
    }
  }
  // Uses a fixed 30-day month and the spending so far. With 1500 spent and 6000 liquid the burn is
  // 50 a day and the runway 120 days. Without spending the runway is 0, which then means no figure
  // rather than no money.
  const double daily_burn = d.spending_this_month > 0.0 ? d.spending_this_month / 30.0 : 0.0;
  d.runway_days = daily_burn != 0.0 ? numbers::saturating_i32(d.liquid_total / daily_burn) : 0;
  d.emergency_target_3 = d.spending_this_month * 3;
  d.emergency_target_6 = d.spending_this_month * 6;
  // Clamped at zero once the target is met: 1500 spent and 2000 liquid give a target of 4500 and a
  // gap of 2500, while 6000 liquid gives 0.
  d.emergency_gap = std::max(d.emergency_target_3 - d.liquid_total, 0.0);

  // 12. Income events of this year, newest first.
  std::vector<analytics::LabelValue> events;
  for (size_t i = 0; i < n; ++i) {
    if (amounts[i] > 100.0 && txs[i].category != "Transfers & Fees" &&
        std::string_view(txs[i].date).starts_with(year_prefix))
      events.emplace_back(std::string(txs[i].date), amounts[i]);
  }
  analytics::sort_pairs_by_label_desc(events);
  // Cut after sorting, so that the six kept are the latest ones.
  if (events.size() > 6) events.resize(6);
  d.income_events.assign(events.begin(), events.end());

  // 13. Consistent charges and large bills.
  std::vector<ConsistentCharge> consistent;
  for (const auto& [key, h] : merchant_history.entries()) {
    if (h.months.size() < 2) continue;
    const double m = mean_of(h.amounts);
    double squares = 0.0;
    for (double a : h.amounts) squares += (a - m) * (a - m);
    // Population standard deviation, judged relative to the mean. Charges of 9, 10 and 11 give
    // about 0.82 / 10 = 0.08 and pass; 5 and 15 give 5 / 10 = 0.5 and fail. The m > 1.0 test runs
    // first and keeps the divisor away from zero.
    const double s = std::sqrt(squares / static_cast<double>(h.amounts.size()));
    if (m > 1.0 && s / m < 0.3)
      consistent.push_back({key, numbers::money_text(m), numbers::money_text(m * 12), static_cast<uint32_t>(h.months.size())});
  }
  sort_by_money_text_desc(consistent, [](const ConsistentCharge& c) -> const std::string& { return c.monthly_cost; });
  // Filtering after the sort keeps the order, which large_bills inherits from consistent_charges
  // below. Moved-from records in consistent are not used again.
  for (auto& c : consistent) {
    if (c.months_active >= 3) d.consistent_charges.push_back(std::move(c));
  }
  for (const auto& c : d.consistent_charges) {
    if (numbers::read_amount(c.monthly_cost) > 80.0) d.large_bills.push_back(c);
  }

  // 14. Outliers of this month.
  OrderedGroups<double> outlier_totals;
  for (size_t i = 0; i < n; ++i) {
    if (amounts[i] >= 0.0 || months[i] != this_month_key) continue;
    const double a = std::fabs(amounts[i]);
    const MerchantHistory* h = merchant_history.find(keys[i]);
    if (h == nullptr || h->amounts.size() < 2) continue;
    // Leaves out the purchase itself, along with charges within a cent of it, so it cannot raise
    // its own baseline. For 40, 60 and 300 the others average 50, and 300 exceeds 3 * 50. With 300
    // included the mean would be 133.33 and the purchase would pass as normal.
    std::vector<double> others;
    for (double v : h->amounts) {
      if (std::fabs(v - a) > 0.01) others.push_back(v);
    }
    // When the charges all match, the mean equals the amount, and the threefold test below then
    // fails.
    const double historical = others.empty() ? mean_of(h->amounts) : mean_of(others);
    if (a > 200.0 && a > 3 * historical) {
      const std::string category =
          txs[i].category.empty() ? std::string("Uncategorized") : std::string(txs[i].category);
      d.outliers.push_back({std::string(txs[i].description), numbers::money_text(a), std::string(txs[i].date), category,
                            numbers::money_text(historical), std::string(OUTLIER_NOTE)});
      outlier_totals.at(category) += a;
    }
  }

  // 15.-16. Category changes and totals.
  for (const auto& [category, c] : categories.entries()) {
    if (!c.has_this_month) continue;
    const double* found = outlier_totals.find(category);
    const double outlier = found != nullptr ? *found : 0.0;
    const double adjusted = c.this_month - outlier;
    const double average = c.has_window ? c.window / window_divisor : 0.0;
    const double delta = adjusted - average;
    // Either test is enough. With 900 this month, 300 of it outliers, and an average of 400,
    // adjusted is 600 and delta 200, so it is listed. A rise from 28 to 40 passes on its ratio of
    // 0.43. Both tests imply a positive delta, which is why a fixed "+" can be put in front.
    if (delta > 50.0 || (average > 0.0 && delta / average > 0.3)) {
      d.category_changes.push_back(
          {category, numbers::money_text(adjusted), numbers::money_text(average), "+" + numbers::money_text(delta),
           outlier > 0.0 ? fmt::format("(${} excluded as one-time outlier purchases)", numbers::money_text(outlier))
                         : std::string()});
    }
    // Keeps the unadjusted total beside the outlier part, so the renderer can show both.
    d.category_totals.push_back({category, c.this_month, outlier});
  }
  analytics::stable_sort_by_key_desc(d.category_changes, [](const CategoryChange& c) {
    // Takes off the "+" added above, so that only the number is parsed for sorting.
    std::string_view delta = c.delta;
    while (delta.starts_with('+')) delta.remove_prefix(1);
    return numbers::read_amount(delta);
  });

  // 17. Top merchants.
  std::vector<analytics::MerchantTotal> merchants;
  for (const auto& [key, m] : merchant_this_month.entries()) merchants.push_back({key, m.total, m.count});
  analytics::sort_merchant_totals_desc(merchants);
  for (size_t i = 0; i < merchants.size() && i < 15; ++i)
    d.top_merchants.push_back(
        {merchants[i].merchant, numbers::money_text(merchants[i].total), static_cast<uint32_t>(merchants[i].count)});
  return d;
}

std::string build_insights_digest(const std::vector<store::CachedTransaction>& txs) {
  // One reading is passed on, so a run that crosses midnight at a month's end cannot mix two sets
  // of month keys.
  const time::SysTime now = time::now();
  const store::TxIntelligenceMap intel = store::get_tx_intelligence_map();
  const std::vector<json::Value> accounts = store::get_cached_accounts();
  return render_insights_digest(compute_insights_digest(txs, intel, accounts, now));
}

}  // namespace kiru::insights
