/*
 * Turns cached transactions into bill candidates, one JSON object for each merchant that charges
 * on a steady schedule. Rows are filtered by status, date, category, keyword or merchant profile,
 * then by direction of money, and those left are grouped by cleaned merchant key. candidate_of
 * then tests each group for enough charges, regular gaps, steady amounts and a recent last charge.
 * Profiles and description facts are kept in maps local to the run, so repeated rows cost little.
 * The entry point without a lookup also keeps its finished result under a key of account types,
 * merchant revision and day.
 */
#include "analysis/recurring_bills.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/text_hash.h"
#include "common/time.h"
#include "merchants/merchant_store.h"
#include "store/accounts.h"
#include "store/cached_transactions.h"
#include "store/kept_reads.h"

namespace kiru::analysis {
namespace {

// Longer than a year so that an annual charge can be seen twice: two charges 365 days apart both
// fit only while the newer is at most 35 days old.
constexpr int64_t BILL_WINDOW_DAYS = 400;

// A row in one of these categories is taken without asking for a profile. Names are compared
// whole, ignoring ASCII case.
constexpr std::string_view BILL_CATEGORIES[] = {"Housing",     "Insurance",         "Loan & Debt",
                                                "Investments", "Utilities & Phone", "Software & Subscriptions"};

// Must stay in upper case, because they are searched for in the upper-cased description. They
// match anywhere in it, so "SUBSCRI" finds both "Subscription" and "subscribe".
constexpr std::string_view BILL_KEYWORDS[] = {"SUBSCRI",    "MORTGAGE", "DES:INSURANCE", "AUTOPAY",
                                              "AUTO PAY",   "RECURRING", "MEMBERSHIP",   "MONTHLY",
                                              "ANNUAL",     "LOAN PMT",  "CRCARDPMT"};

// Everyday-spending categories in which only a confident profile makes a bill.
constexpr std::string_view DISCRETIONARY_CATEGORIES[] = {
    "Travel",        "Shopping",      "Business",       "Groceries",
    "Food & Dining", "Personal Care", "Transportation", "Charity & Gifts"};

bool category_in(std::string_view category, std::span<const std::string_view> list) {
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view c) { return text::ascii_iequals(category, c); });
}

bool has_bill_keyword(std::string_view description) {
  const std::string upper = text::ascii_upper(description);
  return std::any_of(std::begin(BILL_KEYWORDS), std::end(BILL_KEYWORDS),
                     [&](std::string_view k) { return upper.find(k) != std::string::npos; });
}

// 0..1; a value that is not a number counts as 0.
double clamp_unit(double v) {
  // Tested first so that the result does not depend on how min and max treat a NaN in either
  // argument position.
  if (std::isnan(v)) return 0.0;
  return std::min(1.0, std::max(0.0, v));
}

// None, for a missing or irregular frequency, makes candidate_of measure the period from the
// charge dates instead.
std::optional<int64_t> frequency_days_of(const merchants::MerchantProfile& profile) {
  if (!profile.billing_frequency) return std::nullopt;
  switch (*profile.billing_frequency) {
    case merchants::BillingFrequency::Daily: return 1;
    case merchants::BillingFrequency::Weekly: return 7;
    case merchants::BillingFrequency::BiWeekly: return 14;
    case merchants::BillingFrequency::Monthly: return 30;
    case merchants::BillingFrequency::Quarterly: return 91;
    case merchants::BillingFrequency::Annual: return 365;
    case merchants::BillingFrequency::Irregular: return std::nullopt;
  }
  return std::nullopt;
}

// Needs at least one recurring product. After that a confidence of 0.85 or more is enough in any
// category, while a lower or NaN one counts only outside the discretionary list: 0.8 is refused
// under "Shopping" but accepted under "Uncategorized".
bool admitted_by_profile(const merchants::MerchantProfile& profile, std::string_view category) {
  const bool recurring = std::any_of(profile.products.begin(), profile.products.end(),
                                     [](const auto& p) { return p.second.is_recurring; });
  if (!recurring) return false;
  const double confidence = profile.confidence;
  if (!std::isnan(confidence) && clamp_unit(confidence) >= 0.85) return true;
  return !category_in(category, DISCRETIONARY_CATEGORIES);
}

// What one merchant key gathers during a run. The charges stand in row order until candidate_of
// sorts them, and the category is that of the first row accepted, which later decides how much the
// amounts may vary.
struct BillGroup {
  std::string merchant_key;
  std::optional<int64_t> frequency;
  std::string title;
  std::string category;
  std::vector<BillCharge> charges;
  double confidence = 0.0;
};

std::vector<date::sys_days> dates_of(std::span<const BillCharge> charges) {
  std::vector<date::sys_days> dates;
  dates.reserve(charges.size());
  for (const BillCharge& c : charges) dates.push_back(c.date);
  return dates;
}

// Numbers months without a break across years, so each calendar month has its own key: December
// 2023 gives 24287 and January 2024 gives 24288.
int64_t month_index(date::sys_days day) {
  const date::year_month_day ymd(day);
  return static_cast<int64_t>(static_cast<int>(ymd.year())) * 12 +
         static_cast<unsigned>(ymd.month()) - 1;
}

// The largest allowed ratio of standard deviation to mean. Samples under four get 0.1 more room,
// as one odd amount weighs more in them: three "Housing" charges may reach about 0.65, four only
// 0.55.
double amount_limit(std::string_view category, size_t sample_size) {
  double limit = 0.4;
  if (text::ascii_iequals(category, "Software & Subscriptions") ||
      text::ascii_iequals(category, "Investments")) {
    limit = 0.7;
  } else if (text::ascii_iequals(category, "Housing") ||
             text::ascii_iequals(category, "Insurance") ||
             text::ascii_iequals(category, "Loan & Debt") ||
             text::ascii_iequals(category, "Utilities & Phone")) {
    limit = 0.55;
  }
  if (sample_size < 4) limit += 0.1;
  return std::min(limit, 0.8);
}

// Whether the newest amounts vary little enough for the category.
bool amounts_are_stable(std::span<const BillCharge> working, std::string_view category) {
  // Reads from the end of the list, so `working` must be sorted oldest first. Zero amounts drop
  // out, and fewer than two left over counts as unstable.
  const std::vector<double> sample = recent_nonzero_amounts(working);
  if (sample.size() < 2) return false;
  double sum = 0.0;
  for (double a : sample) sum += a;
  const double mean = sum / static_cast<double>(sample.size());
  if (!(mean > 0.0)) return false;
  double squares = 0.0;
  for (double a : sample) squares += (a - mean) * (a - mean);
  // For 10, 10 and 16 the mean is 12, the deviation about 2.83 and the ratio about 0.24, well
  // within the 0.5 that three amounts get in an unlisted category.
  const double variation = std::sqrt(squares / static_cast<double>(sample.size())) / mean;
  // Reached with an infinite amount, where infinity minus infinity gives NaN.
  if (std::isnan(variation)) return false;
  return variation <= amount_limit(category, sample.size());
}

// Gives none as soon as one test fails. Sorts the group's charges in place; the gaps, the newest
// charge and the final mean all rely on that order.
std::optional<json::Value> candidate_of(BillGroup& group, date::sys_days today) {
  std::stable_sort(group.charges.begin(), group.charges.end(),
                   [](const BillCharge& a, const BillCharge& b) { return a.date < b.date; });
  const std::vector<date::sys_days> charge_dates = dates_of(group.charges);
  // The profile's frequency wins over the measured median gap; 30 stands in when all charges fall
  // on one day and there is no gap to measure.
  const int64_t first_period =
      group.frequency.value_or(median_day_gap(charge_dates).value_or(30));

  std::vector<BillCharge> working;
  int64_t period = first_period;
  // From 20 days up, each calendar month is folded into one charge, so that extra charges within a
  // month do not break the rhythm. Shorter periods skip this, since several charges a month are
  // normal for them.
  if (first_period >= 20) {
    MonthCharges months;
    for (const BillCharge& c : group.charges) {
      auto [it, added] = months.try_emplace(month_index(c.date), c);
      if (!added) {
        // Day and amount are raised separately, so the representative may mix two charges: 10 on
        // the 5th and 8 on the 20th become 10 on the 20th.
        it->second.date = std::max(it->second.date, c.date);
        it->second.amount = std::max(it->second.amount, c.amount);
      }
    }
    working = collect_month_representatives(std::move(months));
    std::stable_sort(working.begin(), working.end(),
                     [](const BillCharge& a, const BillCharge& b) { return a.date < b.date; });
    // Measured again because folding removed the gaps inside a month, which may have pulled the
    // first median down.
    period = group.frequency.value_or(median_day_gap(dates_of(working)).value_or(first_period));
  } else {
    working = group.charges;
  }

  // Weekly and two-weekly bills need four charges, monthly ones three, quarterly and annual ones
  // two, as the window holds fewer of the rarer kinds.
  const size_t minimum = period < 15 ? 4 : (period <= 45 ? 3 : 2);
  if (working.size() < minimum) return std::nullopt;

  const std::vector<int64_t> gaps = consecutive_day_gaps(dates_of(working));
  if (gaps.empty()) return std::nullopt;
  // Thirty per cent of the period, held between 2 and 20 days: 7 gives 2, 30 gives 9, and both 91
  // and 365 give 20.
  const int64_t tolerance =
      std::clamp<int64_t>(static_cast<int64_t>(std::round(static_cast<double>(period) * 0.3)), 2, 20);
  const auto hits = std::count_if(gaps.begin(), gaps.end(), [&](int64_t g) {
    const int64_t off = g > period ? g - period : period - g;
    return off <= tolerance;
  });
  // Three fitting gaps out of five are just enough. A monthly bill with only three charges has two
  // gaps, so both must fit, since one of two is 0.5.
  if (static_cast<double>(hits) / static_cast<double>(gaps.size()) < 0.6) return std::nullopt;

  // Only periods over 45 days can get here with two charges, and those pass without a comparison
  // of amounts.
  if (working.size() > 2 && !amounts_are_stable(working, group.category)) return std::nullopt;

  const int64_t age = (today - working.back().date).count();
  // Two periods without a charge end a bill, within limits: a weekly one lasts 60 days rather than
  // 14, a quarterly one 182. A charge dated after today has a negative age and passes.
  const int64_t stale_after = std::clamp<int64_t>(2 * period, 60, 500);
  if (age > stale_after) return std::nullopt;

  // The mean is taken over the newest original charges, not the monthly representatives. Folding
  // never adds charges, so k cannot exceed the group's size, and the minimum above keeps it at 2
  // or 3.
  const size_t k = std::min<size_t>(3, working.size());
  double sum = 0.0;
  for (size_t i = group.charges.size() - k; i < group.charges.size(); ++i) {
    sum += group.charges[i].amount;
  }
  const double expected = sum / static_cast<double>(k);
  // Infinity and NaN get past this test and are written as null below.
  if (expected <= 0.0) return std::nullopt;

  json::Value candidate = json::Value::object();
  candidate["merchant_key"] = group.merchant_key;
  candidate["title"] = group.title;
  // Money to the cent: a mean of three charges is no amount a bill is ever for.
  candidate["expected_amount"] = std::isfinite(expected) ? json::Value(numbers::round_cents(expected)) : json::Value();
  candidate["last_date"] = time::format_ymd(date::year_month_day(working.back().date));
  candidate["frequency_days"] = static_cast<uint64_t>(period);
  // A group confidence of 0, as from a profile with a NaN or negative one, is reported as 0.7.
  candidate["confidence"] = group.confidence > 0.0 ? group.confidence : 0.7;
  return candidate;
}

}  // namespace

std::vector<int64_t> consecutive_day_gaps(std::span<const date::sys_days> dates) {
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < dates.size(); ++i) {
    const int64_t days = (dates[i] - dates[i - 1]).count();
    // Same-day pairs and steps backwards are dropped, so the result can be shorter than the list
    // of dates less one, and duplicates do not drag the median towards zero.
    if (days >= 1) gaps.push_back(days);
  }
  return gaps;
}

std::optional<int64_t> median_day_gap(std::span<const date::sys_days> dates) {
  std::vector<int64_t> gaps = consecutive_day_gaps(dates);
  if (gaps.empty()) return std::nullopt;
  // Only the middle value has to be in place, so a full sort is not needed. For 28, 30, 31 and 33
  // the index is 2 and the result 31.
  const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
  std::nth_element(gaps.begin(), middle, gaps.end());
  return *middle;
}

// Expects the charges oldest first. For 8, 9, 0, 10, 11 the result is 11, 10, 9: the zero uses up
// one of the four places and 8 is not fetched in its stead.
std::vector<double> recent_nonzero_amounts(std::span<const BillCharge> charges) {
  std::vector<double> out;
  const size_t n = std::min<size_t>(charges.size(), 4);
  for (size_t i = 0; i < n; ++i) {
    const double amount = charges[charges.size() - 1 - i].amount;
    if (std::isnan(amount) || amount == 0.0) continue;
    out.push_back(std::fabs(amount));
  }
  return out;
}

std::vector<BillCharge> collect_month_representatives(MonthCharges&& months) {
  std::vector<BillCharge> out;
  out.reserve(months.size());
  for (auto& [month, charge] : months) out.push_back(charge);
  // Taking an rvalue reference moves nothing by itself; this is what leaves the caller's map
  // empty.
  months.clear();
  return out;
}

std::string capitalize_word(std::string_view word) {
  if (word.empty()) return {};
  // Kept between one byte and the whole word, so that the second substr cannot start past the end,
  // which would throw, even if a multi-byte character is cut short.
  const size_t first = std::max<size_t>(1, std::min(text::char_len_at(word, 0), word.size()));
  return text::to_upper(word.substr(0, first)) + text::to_lower(word.substr(first));
}

std::string title_case(std::string_view input) {
  std::string out;
  for (std::string_view word : text::split_whitespace(input)) {
    if (!out.empty()) out += ' ';
    out += capitalize_word(word);
  }
  return out;
}

std::vector<json::Value> detect_recurring_bills_in(
    std::span<const store::CachedTransaction> transactions,
    const std::unordered_map<std::string, std::string>& account_types,
    const BillProfileLookup& lookup, date::sys_days today) {
  // The empty prefetch tests as false, so the pass that gathers keys is skipped.
  return detect_recurring_bills_in(transactions, account_types, lookup, {}, today);
}

std::vector<json::Value> detect_recurring_bills_in(
    std::span<const store::CachedTransaction> transactions,
    const std::unordered_map<std::string, std::string>& account_types,
    const BillProfileLookup& lookup, const BillProfilePrefetch& prefetch, date::sys_days today) {
  std::vector<json::Value> candidates;
  if (transactions.empty()) return candidates;
  const date::sys_days window_start = today - date::days(BILL_WINDOW_DAYS);

  // Each key is looked up once per run, a miss included.
  std::unordered_map<std::string, std::optional<merchants::MerchantProfile>> profiles;
  // The returned reference stays good while more keys are added, because an unordered_map does not
  // move its elements when it rehashes.
  auto profile_of = [&](const std::string& key) -> const std::optional<merchants::MerchantProfile>& {
    auto it = profiles.find(key);
    if (it == profiles.end()) it = profiles.emplace(key, lookup(key)).first;
    return it->second;
  };
  std::unordered_map<std::string, BillGroup> groups;
  // Cleaning and the keyword test depend on the description alone, and a
  // merchant's descriptions repeat: each distinct one is worked out once.
  struct DescriptionFacts {
    std::string merchant_key;
    bool bill_keyword = false;
  };
  // The transparent hash and equality let find take the row's text as a view, so a string is built
  // only for a new description.
  std::unordered_map<std::string, DescriptionFacts, TextHash, std::equal_to<>> descriptions;
  static const analytics::IncomeTokens NO_TOKENS;
  // One object serves all rows, so the loop must overwrite every member it uses for each row, or a
  // value from the row before would remain.
  json::Value flow = json::Value::object();
  // The day of a row the run reads, none for one it passes over.
  const auto day_of = [window_start](const store::CachedTransaction& tx) -> std::optional<date::sys_days> {
    if (tx.status == "pending" || tx.excluded) return std::nullopt;
    const auto parsed = time::parse_ymd(tx.date.view());
    if (!parsed) return std::nullopt;
    const date::sys_days day(*parsed);
    if (day < window_start) return std::nullopt;
    return day;
  };
  // The returned iterator holds only until the next new description, whose insertion may rehash
  // the map; both loops finish with it before asking again.
  const auto facts_of = [&descriptions](const store::CachedTransaction& tx) {
    auto facts = descriptions.find(tx.description.view());
    if (facts == descriptions.end()) {
      facts = descriptions
                  .emplace(tx.description.str(),
                           DescriptionFacts{analytics::normalize_merchant_name(tx.description.view()),
                                            has_bill_keyword(tx.description.view())})
                  .first;
    }
    return facts;
  };
  // Most keys are looked up below, one by one: they are matched together first,
  // in parallel, where that is on offer.
  if (prefetch) {
    // These views point into strings owned by `descriptions`, which keeps its elements in place
    // and drops none during the run.
    std::vector<std::string_view> keys;
    std::unordered_set<std::string_view> seen;
    for (const store::CachedTransaction& tx : transactions) {
      if (!day_of(tx)) continue;
      const size_t before = descriptions.size();
      const auto facts = facts_of(tx);
      const std::string& key = facts->second.merchant_key;
      // A description met before cannot bring a new key, so only a grown map leads to the set. The
      // set is still needed, as different descriptions can clean to the same key.
      if (descriptions.size() != before && !key.empty() && seen.insert(key).second) keys.push_back(key);
    }
    prefetch(keys);
  }

  for (const store::CachedTransaction& tx : transactions) {
    const auto row_day = day_of(tx);
    if (!row_day) continue;
    const date::sys_days day = *row_day;
    const auto facts = facts_of(tx);
    if (facts->second.merchant_key.empty()) continue;
    // A copy, because it is moved into `groups` below while later rows still need the one in
    // `descriptions`.
    std::string key = facts->second.merchant_key;
    // The loader joins each transaction's intelligence category ("Uncategorized"
    // when it has none), the category the intelligence map would give.
    std::string category = tx.category.empty() ? std::string("Uncategorized") : tx.category.str();

    const bool bill_category = category_in(category, BILL_CATEGORIES);
    // Judged row by row: a bill category or a keyword is enough alone, and only the other rows
    // need the profile's consent.
    if (!bill_category && !facts->second.bill_keyword) {
      const auto& profile = profile_of(key);
      if (!profile || !admitted_by_profile(*profile, category)) continue;
    }

    flow["amount"] = tx.amount.str();
    flow["tx_type"] = tx.tx_type.str();
    const auto type = account_types.find(tx.account_id.str());
    flow["account_type"] = type == account_types.end() ? std::string() : type->second;
    if (analytics::is_income_inflow(flow, NO_TOKENS)) continue;
    const auto spent = analytics::is_spending_outflow(flow);
    if (!spent) continue;

    // The group is made only once a row has passed every test, so no group is ever without a
    // charge.
    auto group = groups.find(key);
    if (group == groups.end()) {
      const auto& profile = profile_of(key);
      BillGroup fresh;
      fresh.merchant_key = key;
      fresh.category = std::move(category);
      if (profile) {
        fresh.frequency = frequency_days_of(*profile);
        fresh.title = text::trim(profile->display_name).empty() ? title_case(key)
                                                                : profile->display_name;
        fresh.confidence = clamp_unit(profile->confidence);
      } else {
        fresh.title = title_case(key);
        // Used when there is no profile, which happens only for merchants let in by category or
        // keyword.
        fresh.confidence = 0.75;
      }
      group = groups.emplace(std::move(key), std::move(fresh)).first;
    }
    // A key's profile is fixed within the run, so the group's frequency, title
    // and confidence are set once; later charges only add themselves.
    group->second.charges.push_back({day, std::fabs(*spent)});
  }

  for (auto& [key, group] : groups) {
    if (auto candidate = candidate_of(group, today)) candidates.push_back(std::move(*candidate));
  }
  return candidates;
}

namespace {

std::vector<json::Value> bills_of_rows(const std::unordered_map<std::string, std::string>& account_types,
                                       const BillProfileLookup& lookup, const BillProfilePrefetch& prefetch,
                                       date::sys_days today) {
  // Holds the shared rows for as long as the reference below is in use.
  const auto kept = store::ensure_cached_shared();
  const std::vector<store::CachedTransaction>& transactions = *kept;
  if (transactions.empty()) return {};
  return detect_recurring_bills_in(transactions, account_types, lookup, prefetch, today);
}

// What the bills of the process-wide merchant store depend on besides the rows.
struct StoreBillsKey {
  std::unordered_map<std::string, std::string> account_types;
  std::string merchant_revision;
  // Part of the key because both the 400-day window and the staleness test count back from it.
  date::year_month_day today;
  bool operator==(const StoreBillsKey&) const = default;
};

// The dashboard refreshes the bills on every load: in a long-lived process the
// candidates stay while the rows, the accounts, the merchant store and the day do.
store::KeptRead<std::vector<json::Value>, StoreBillsKey> g_kept_bills(store::KeptFollows::transactions);


}  // namespace

std::vector<json::Value> detect_recurring_bills(const BillProfileLookup& lookup) {
  // Worked out afresh on each call, since the result depends on a caller's function that cannot be
  // compared as part of a key.
  return bills_of_rows(store::collect_account_types_by_id(store::get_cached_accounts()), lookup, {},
                       date::sys_days(time::today()));
}

std::vector<json::Value> detect_recurring_bills() {
  // The revision is read before the look-ups, so a result is never filed under a revision newer
  // than the profiles it began with.
  StoreBillsKey key{store::collect_account_types_by_id(store::get_cached_accounts()),
                    merchants::merchant_revision(), time::today()};
  const auto bills = g_kept_bills.get(
      key,
      [&key] {
        // The day comes from the key rather than a second look at the clock, so the two agree even
        // if midnight passes in between.
        return bills_of_rows(
            key.account_types, [](std::string_view k) { return merchants::lookup_merchant(k); },
            [](std::span<const std::string_view> keys) { merchants::prefetch_merchant_lookups(keys); },
            date::sys_days(key.today));
      });
  // Copies the list, so a caller may change its own without touching the kept one.
  return *bills;
}

}  // namespace kiru::analysis
