/*
 * Turns cached transactions into Markdown answers about merchants and single charges, where a row
 * counts as money out when its flow_value is below zero. The month-bound answers scan the rows
 * once, collect pointers or totals, sort them and print a capped table. Duplicate detection goes
 * further: number_debit_keys gives debits of equal merchant key and cents one group number,
 * duplicate_charges gathers the groups with at least two rows, and group_pairs counts and lists
 * their close pairs. For a kept list, the numbering and the finished bills text are held in
 * function-local statics and reused by later questions.
 */
#include "questions/merchant_answers.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/analysis_record.h"
#include "analysis/kept_descriptions.h"
#include "analytics/merchant_key.h"
#include "analytics/money_text.h"
#include "analytics/record_fields.h"
#include "analytics/recurring_charges.h"
#include "analytics/month_keys.h"
#include "analytics/orderings.h"
#include "common/numbers.h"
#include "common/time.h"
#include "merchants/merchant_store.h"
#include "merchants/recurring_lookup.h"
#include "questions/answer_rows.h"
#include "store/kept_reads.h"

namespace kiru::questions {

namespace {

constexpr size_t TOP_MERCHANT_ROWS = 15;
constexpr size_t SMALL_CHARGE_ROWS = 30;
constexpr size_t LARGEST_PURCHASE_ROWS = 10;
// Caps both the table and the sum under it, so a 21st bill appears in neither.
constexpr size_t BILL_ROWS = 20;
constexpr size_t DUPLICATE_ROWS = 15;
// Inclusive: the 1st and the 4th pair, the 1st and the 5th do not. The closing sentence of
// duplicate_charges spells out the same number in words of its own, so the two change together.
constexpr int64_t DUPLICATE_DAYS = 3;

// A row with its positive magnitude. The pointer borrows from the caller's rows, so a Charge must
// not outlive them.
struct Charge {
  const store::CachedTransaction* tx;
  double charge;
};

// Prints rows in the order given, numbering them from 1, so the caller sorts first. Rows past
// `limit` are left out silently; saying how many is up to the caller.
void append_charge_table(std::string& out, const std::vector<Charge>& rows, size_t limit) {
  out += "| # | Date | Description | Amount | Category |\n";
  out += "|---|------|-------------|--------|----------|\n";
  for (size_t i = 0; i < rows.size() && i < limit; ++i) {
    const auto& tx = *rows[i].tx;
    out += fmt::format("| {} | {} | {} | {} | {} |\n", i + 1, tx.date.view(), tx.description.view(),
                       dollars(rows[i].charge), category_cell(tx.category));
  }
}

// `first` is the row nearer the front of the list, not the one with the earlier date; in a
// newest-first list it usually has the later date.
struct DuplicatePair {
  const store::CachedTransaction* first;
  const store::CachedTransaction* second;
};

// Counts, over positions processed from the last, the inserted days inside a range.
class DayCounter {
 public:
  // `days` must be sorted and distinct, as the ranks come from binary search. The tree is a
  // Fenwick tree with slots from 1, hence the extra element. Its size is read from days_ after the
  // move, which works because days_ is declared first.
  explicit DayCounter(std::vector<int64_t> days) : days_(std::move(days)), tree_(days_.size() + 1, 0) {}
  void insert(int64_t day) {
    // i & (~i + 1) is the lowest set bit of i, so rank 6 updates slots 6, 8, 16 and so on. The day
    // must be one of those given to the constructor: a day below them all has rank 0, from which
    // the loop would not advance.
    for (size_t i = rank_after(day); i <= days_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  // Inserted days d with low <= d <= high.
  size_t count(int64_t low, int64_t high) const { return prefix(rank_after(high)) - prefix(rank_after(low - 1)); }

 private:
  // The number of distinct days <= day.
  size_t rank_after(int64_t day) const {
    // For a day in the list this is also its slot in the tree, counted from 1.
    return static_cast<size_t>(std::upper_bound(days_.begin(), days_.end(), day) - days_.begin());
  }
  // Drops the lowest set bit at each step: for i = 6 it adds slot 6 (ranks 5 and 6) and slot 4
  // (ranks 1 to 4), so the cost is logarithmic in the number of days.
  size_t prefix(size_t i) const {
    size_t sum = 0;
    for (; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }
  std::vector<int64_t> days_;  // sorted, distinct
  // Slot i counts the insertions for as many ranks ending at i as its lowest set bit says; slot 0
  // stays unused.
  std::vector<size_t> tree_;
};

// One group's pairs (i before j, dates at most 3 days apart): all counted, the first
// ones in (i, j) order appended until `pairs` holds `limit`.
size_t group_pairs(const std::vector<const store::CachedTransaction*>& group, std::vector<DuplicatePair>& pairs,
                   size_t limit) {
  // Indexed like the group. A date that does not parse stays empty here and is left out of by_day,
  // so its row joins no pair.
  std::vector<std::optional<int64_t>> days;
  days.reserve(group.size());
  std::vector<std::pair<int64_t, size_t>> by_day;  // (day, position in the group)
  for (size_t i = 0; i < group.size(); ++i) {
    const auto day = time::parse_ymd(group[i]->date.view());
    days.push_back(day ? std::optional<int64_t>(time::days_from_civil(*day)) : std::nullopt);
    if (days.back()) by_day.emplace_back(*days.back(), i);
  }
  // Day order serves the binary search below and puts equal days side by side for the distinct
  // list.
  std::sort(by_day.begin(), by_day.end());

  std::vector<int64_t> distinct;
  for (const auto& [day, i] : by_day) {
    if (distinct.empty() || distinct.back() != day) distinct.push_back(day);
  }
  DayCounter later(std::move(distinct));
  size_t count = 0;
  // Going backwards, `later` holds just the rows behind i, so a pair is counted once, at its
  // earlier position. Counting before inserting keeps a row from pairing with itself. Days 10, 12,
  // 14: the row of 14 finds none, 12 finds 14, 10 finds 12 but not 14, giving 2.
  for (size_t i = group.size(); i-- > 0;) {
    if (!days[i]) continue;
    count += later.count(*days[i] - DUPLICATE_DAYS, *days[i] + DUPLICATE_DAYS);
    later.insert(*days[i]);
  }

  std::vector<size_t> partners;
  // Lists pairs separately from the count, which is already complete. `pairs` is shared between
  // groups, so the limit holds for the whole answer, and once it is full this loop does no work.
  for (size_t i = 0; i < group.size() && pairs.size() < limit; ++i) {
    if (!days[i]) continue;
    // Position 0 makes the probe the smallest possible entry of that day, so no row of the lowest
    // day is skipped.
    const auto low = std::lower_bound(by_day.begin(), by_day.end(), std::pair<int64_t, size_t>{*days[i] - DUPLICATE_DAYS, 0});
    partners.clear();
    for (auto it = low; it != by_day.end() && it->first <= *days[i] + DUPLICATE_DAYS; ++it) {
      // Earlier positions have already listed their pair with i, and i itself is excluded too.
      if (it->second > i) partners.push_back(it->second);
    }
    // The scan delivers partners by day; sorting by position restores the (i, j) order before the
    // limit cuts the list.
    std::sort(partners.begin(), partners.end());
    for (size_t j : partners) {
      if (pairs.size() == limit) break;
      pairs.push_back({group[i], group[j]});
    }
  }
  return count;
}

}  // namespace

// Adds up this month's debits per merchant key in one pass; `index` maps a key to its place in
// `totals`, which keeps the order of first appearance until it is sorted.
std::string top_merchants(std::span<const store::CachedTransaction> transactions) {
  const std::string month = analytics::current_month_key();
  std::vector<analytics::MerchantTotal> totals;
  std::unordered_map<std::string, size_t> index;
  for (const auto& tx : transactions) {
    if (!tx.date.view().starts_with(month)) continue;
    const double amount = flow_value(tx);
    // Written as a negation so that a NaN amount is skipped along with zero and money in.
    if (!(amount < 0)) continue;
    // totals.size() is the place a new merchant is about to take; for a known key try_emplace
    // ignores it and returns the stored place.
    auto [it, inserted] = index.try_emplace(analytics::normalize_merchant_key(tx.description), totals.size());
    // The name shown is the description of the first row met for the key, not the key itself. With
    // newest rows first, that is the merchant's latest wording.
    if (inserted) totals.push_back({.merchant = tx.description.str(), .total = 0.0, .count = 0});
    totals[it->second].total += std::fabs(amount);
    ++totals[it->second].count;
  }
  if (totals.empty()) return "No spending data found for this month.";

  analytics::sort_merchant_totals_desc(totals);
  std::string out = "**Top Merchants** (This Month)\n\n";
  out += "| # | Merchant | Total | Transactions |\n";
  out += "|---|----------|-------|--------------|\n";
  for (size_t i = 0; i < totals.size() && i < TOP_MERCHANT_ROWS; ++i) {
    out += fmt::format("| {} | {} | {} | {} |\n", i + 1, totals[i].merchant, dollars(totals[i].total), totals[i].count);
  }
  return out;
}

// The bound is strict: with a threshold of 10, a charge of 9.99 is in and one of 10.00 is out.
// Count and total cover all matching rows, also those beyond the 30 listed.
std::string small_charges(std::span<const store::CachedTransaction> transactions, double threshold) {
  const std::string month = analytics::current_month_key();
  std::vector<Charge> rows;
  double total = 0.0;
  for (const auto& tx : transactions) {
    if (!tx.date.view().starts_with(month)) continue;
    const double amount = flow_value(tx);
    if (amount < 0 && std::fabs(amount) < threshold) {
      rows.push_back({&tx, std::fabs(amount)});
      total += std::fabs(amount);
    }
  }
  if (rows.empty()) return fmt::format("No charges under {} found this month.", dollars(threshold));

  // Stable, so equal charges keep their list order.
  std::stable_sort(rows.begin(), rows.end(), [](const Charge& a, const Charge& b) { return a.charge < b.charge; });
  std::string out = fmt::format("**Small Charges Under {}** (This Month)\n\n", dollars(threshold));
  append_charge_table(out, rows, SMALL_CHARGE_ROWS);
  // With 42 matches the table ends in "+12 more".
  if (rows.size() > SMALL_CHARGE_ROWS) out += fmt::format("| | | ... +{} more | | |\n", rows.size() - SMALL_CHARGE_ROWS);
  out += fmt::format("\n**Total:** {} across {} small charges", dollars(total), rows.size());
  return out;
}

// Ranks debits by magnitude. Without `all_time` the month prefix of the date decides which rows
// take part; with it the date is not looked at.
std::string largest_purchases(std::span<const store::CachedTransaction> transactions, bool all_time) {
  const std::string month = analytics::current_month_key();
  std::vector<Charge> rows;
  for (const auto& tx : transactions) {
    if (!all_time && !tx.date.view().starts_with(month)) continue;
    const double amount = flow_value(tx);
    if (amount < 0) rows.push_back({&tx, std::fabs(amount)});
  }
  const std::string_view label = all_time ? "All Time" : "This Month";
  if (rows.empty()) return fmt::format("No purchases found ({}).", all_time ? "all time" : "this month");

  std::stable_sort(rows.begin(), rows.end(), [](const Charge& a, const Charge& b) { return a.charge > b.charge; });
  std::string out = fmt::format("**Largest Purchases** ({})\n\n", label);
  append_charge_table(out, rows, LARGEST_PURCHASE_ROWS);
  return out;
}

namespace {

// The merchant key of every debit (analytics::normalize_merchant_key of its
// description) as a number, numbered as the keys first appear in the rows.
// Likewise the charge groups: a merchant key with an amount in cents.
struct DebitKeys {
  static constexpr uint32_t NONE = UINT32_MAX;  // not a debit
  // Runs parallel to the rows: element i belongs to transaction i, and rows that are not debits
  // hold NONE. charge_of_row is laid out the same way.
  std::vector<uint32_t> key_of_row;
  size_t key_count = 0;
  std::vector<uint32_t> charge_of_row;
  size_t charge_count = 0;
};

// Ties the members that own heap storage; the plain counts are left out.
auto kept_members(const DebitKeys& keys) { return std::tie(keys.key_of_row, keys.charge_of_row); }

// Numbers (merchant key, cents) pairs as they first appear, by open addressing
// over one array: most debits are a pair of their own, and a node each was most
// of the numbering's time.
class ChargeIndex {
 public:
  // The slot count is a power of two, so that a mask can replace the modulo, and at least twice
  // the expected pairs: 100 expected gives 256 slots. The minimum of 16 covers an empty list.
  explicit ChargeIndex(size_t expected) {
    pairs_.reserve(expected);
    slots_.assign(std::bit_ceil(std::max<size_t>(16, expected * 2)), 0);
  }
  // Returns the number of an equal pair already held, or stores the pair under the next number.
  // Numbers run from 0 without gaps, so they can index vectors of size() elements.
  uint32_t insert(uint32_t key, int64_t cents) {
    const size_t mask = slots_.size() - 1;
    size_t at = hash(key, cents) & mask;
    // Linear probing: a free slot proves the pair is new. The search ends because at least half of
    // the slots are kept free.
    for (; slots_[at] != 0; at = (at + 1) & mask) {
      const Pair& p = pairs_[slots_[at] - 1];
      if (p.key == key && p.cents == cents) return slots_[at] - 1;
    }
    const auto number = static_cast<uint32_t>(pairs_.size());
    pairs_.push_back({key, cents});
    slots_[at] = number + 1;
    // Growing after the ninth pair in 16 slots keeps the table at most half full, which the
    // probing above relies on.
    if (pairs_.size() * 2 > slots_.size()) grow();
    return number;
  }
  size_t size() const { return pairs_.size(); }

 private:
  struct Pair {
    uint32_t key;
    int64_t cents;
  };
  // The mask keeps only the low bits of the result, so the shifts and multiplications work the
  // high bits down into them and nearby amounts spread over the slots.
  static uint64_t hash(uint32_t key, int64_t cents) {
    uint64_t x = (uint64_t{key} * 0x9E3779B97F4A7C15ULL) ^ static_cast<uint64_t>(cents);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  }
  // Refills the slots from pairs_. The stored pairs are distinct, so finding a free slot needs no
  // comparison, and the numbers already handed out stay valid.
  void grow() {
    slots_.assign(slots_.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    for (size_t i = 0; i < pairs_.size(); ++i) {
      size_t at = hash(pairs_[i].key, pairs_[i].cents) & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = static_cast<uint32_t>(i + 1);
    }
  }

  std::vector<Pair> pairs_;
  std::vector<uint32_t> slots_;  // 0 free, else the pair's number + 1
};

// Gives each debit a merchant number and a charge number in one pass. Positions in both vectors
// match the rows, so the result fits only the list it was made from.
DebitKeys number_debit_keys(std::span<const store::CachedTransaction> transactions) {
  DebitKeys out;
  out.key_of_row.assign(transactions.size(), DebitKeys::NONE);
  out.charge_of_row.assign(transactions.size(), DebitKeys::NONE);
  TextIndex index(transactions.size());
  ChargeIndex charges(transactions.size());
  for (size_t i = 0; i < transactions.size(); ++i) {
    const store::CachedTransaction& tx = transactions[i];
    const double amount = flow_value(tx);
    if (!(amount < 0)) continue;
    const auto key = static_cast<uint32_t>(index.insert(analytics::normalize_merchant_key(tx.description)).first);
    out.key_of_row[i] = key;
    // Rounding to whole cents lets amounts match exactly despite binary fractions: 19.99 * 100
    // comes out just below 1999 and still becomes 1999.
    const int64_t cents = numbers::saturating_i64(std::round(amount * 100));
    out.charge_of_row[i] = charges.insert(key, cents);
  }
  out.key_count = index.size();
  out.charge_count = charges.size();
  return out;
}

// The keys of `transactions`: kept with the list when it is a kept list, else
// numbered afresh.
std::shared_ptr<const DebitKeys> debit_keys_of(const QuestionRows& transactions) {
  if (transactions.kept) {
    // One store shared by all calls; without a kept list the keys are numbered again for each
    // question.
    static store::KeptDerived<DebitKeys> kept;
    return kept.get(transactions.kept,
                    [](const std::vector<store::CachedTransaction>& rows) { return number_debit_keys(rows); });
  }
  return std::make_shared<const DebitKeys>(number_debit_keys(transactions.rows));
}

// The bills answer over a kept list, for the merchant set and the day it was
// worked out on: the recurring detector reads every row, too slow to run again
// on each question.
struct KeptBillsAnswer {
  // The merchant revision and day number the text was made under; recurring_bills compares both
  // before it reuses the text.
  std::string merchants;
  int64_t day = 0;
  std::string text;
};
auto kept_members(const KeptBillsAnswer& answer) { return std::tie(answer.merchants, answer.text); }

}  // namespace

std::string recurring_bills(const QuestionRows& rows) {
  if (!rows.kept) return recurring_bills_with(rows, merchants::recurring_profile_lookup());
  static store::KeptDerived<KeptBillsAnswer> kept;
  // Read before the answer is built. If the merchants change meanwhile, the text is filed under
  // the older revision and the next question rebuilds it, instead of taking it for current.
  const std::string merchant_set = merchants::merchant_revision();
  const int64_t day = time::days_from_civil(time::today());
  const auto build = [&](const std::vector<store::CachedTransaction>&) {
    return KeptBillsAnswer{merchant_set, day, recurring_bills_with(rows, merchants::recurring_profile_lookup())};
  };
  std::shared_ptr<const KeptBillsAnswer> answer = kept.get(rows.kept, build);
  // get is handed only the list, so it can return a text made under another revision or on an
  // earlier day. Such a text is dropped and built once more with the values read above.
  if (answer->merchants != merchant_set || answer->day != day) {
    kept.drop();
    answer = kept.get(rows.kept, build);
  }
  return answer->text;
}

std::string recurring_bills_with(const QuestionRows& rows, const analytics::RecurringProfileLookup& lookup) {
  // A bill comes back at a steady cadence and amount, and is a bill: what the
  // recurring detector finds, less what is no bill. The answers judge money out by
  // its sign, as a deposit account's.
  std::vector<analytics::RecordFields> fields(rows.rows.size());
  analysis::fill_analysis_fields(rows.rows, {}, analysis::DEPOSITORY_ACCOUNT_TYPE, fields);
  // Stays null for a list that is not kept. The detector gets the bare pointer, so `known` has to
  // live until the call returns.
  const auto known = rows.kept ? analysis::kept_recurring_descriptions(rows.kept) : nullptr;
  const json::Value report = analytics::detect_recurring_charges(fields, lookup, known.get());
  struct Bill {
    std::string name;
    double amount = 0.0;
    std::string last_date;
  };
  std::vector<Bill> bills;
  for (const json::Value& charge : report["recurring_charges"]) {
    // The flag's presence and type are checked before it is read, so a charge without a boolean
    // is_active is passed over like an inactive one.
    const json::Value* active = json::find(charge, "is_active");
    if (active == nullptr || !active->is_boolean() || !active->get<bool>() || !analytics::is_bill_charge(charge)) {
      continue;
    }
    const std::string merchant = json::get_string(charge, "merchant");
    const auto profile = analytics::naming_profile(merchant, lookup);
    bills.push_back({profile ? profile->display_name : merchant,
                     analytics::parse_money_text(json::get_string(charge, "amount")),
                     json::get_string(charge, "last_charged")});
  }
  if (bills.empty()) return "No recurring bills detected in your transaction history.";

  // Must come before the table, since the cut at BILL_ROWS should drop the smallest amounts.
  analytics::stable_sort_by_key_desc(bills, [](const Bill& b) { return b.amount; });
  std::string out = "**Recurring Bills & Charges**\n\n";
  out += "| Bill | Est. Amount | Last Charged |\n";
  out += "|------|------------|-------------|\n";
  double monthly = 0.0;
  for (size_t i = 0; i < bills.size() && i < BILL_ROWS; ++i) {
    out += fmt::format("| {} | {} | {} |\n", bills[i].name, dollars(bills[i].amount), bills[i].last_date);
    monthly += bills[i].amount;
  }
  out += "\n**Estimated monthly total:** " + dollars(monthly);
  return out;
}

// Works in three steps: size the charge groups, collect the rows of those with company, then count
// and list the pairs in each. Charges that stand alone cost no vector of their own.
std::string duplicate_charges(const QuestionRows& rows) {
  const auto keys = debit_keys_of(rows);
  const std::span<const store::CachedTransaction> transactions = rows.rows;
  // Only charges that share their group with another can pair.
  std::vector<uint32_t> group_size(keys->charge_count, 0);
  for (const uint32_t g : keys->charge_of_row) {
    if (g != DebitKeys::NONE) ++group_size[g];
  }
  // Maps a charge number to its place in `groups`; NONE marks a charge that occurs once.
  std::vector<uint32_t> shared_index(keys->charge_count, DebitKeys::NONE);
  std::vector<std::vector<const store::CachedTransaction*>> groups;
  for (size_t g = 0; g < group_size.size(); ++g) {
    if (group_size[g] < 2) continue;
    shared_index[g] = static_cast<uint32_t>(groups.size());
    groups.emplace_back().reserve(group_size[g]);
  }
  // Filling in list order gives the groups the ordering that group_pairs uses to decide which row
  // of a pair comes first.
  for (size_t i = 0; i < transactions.size(); ++i) {
    const uint32_t g = keys->charge_of_row[i];
    if (g != DebitKeys::NONE && shared_index[g] != DebitKeys::NONE) groups[shared_index[g]].push_back(&transactions[i]);
  }
  // `listed` stops at 15 pairs across all groups while `found` goes on counting, so the heading
  // shows the full number.
  std::vector<DuplicatePair> listed;
  size_t found = 0;
  for (const auto& group : groups) {
    if (group.size() >= 2) found += group_pairs(group, listed, DUPLICATE_ROWS);
  }
  if (found == 0) return "No potential duplicate charges detected.";

  std::string out = fmt::format("**Potential Duplicate Charges** ({} found)\n\n", found);
  out += "| # | Date 1 | Date 2 | Description | Amount |\n";
  out += "|---|--------|--------|-------------|--------|\n";
  for (size_t i = 0; i < listed.size(); ++i) {
    const auto& first = *listed[i].first;
    out += fmt::format("| {} | {} | {} | {} | {} |\n", i + 1, first.date.view(), listed[i].second->date.view(),
                       first.description.view(), dollars(std::fabs(amount_value(first))));
  }
  // With 18 pairs found, 15 are listed and this row reports "+3 more".
  if (found > DUPLICATE_ROWS) out += fmt::format("| | | | ... +{} more | |\n", found - DUPLICATE_ROWS);
  out += "\n*Review these charges \u2014 same merchant and amount within 3 days may indicate duplicates.*";
  return out;
}

}  // namespace kiru::questions
