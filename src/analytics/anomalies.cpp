/*
 * Finds noteworthy spending in the latest month of a transaction list and words it as scored
 * findings. Rows are first read into compact spend records with merchant and category indexes;
 * these become category totals by month, the latest month's records and the visit history of its
 * merchants. The detectors read those inputs and append to one list, fallback findings join when
 * the list is short, and the list is sorted, stripped of repeated titles and cut to the limit. The
 * reading step does not depend on the limit, so its result can be shared between calls. Views link
 * the stages: transactions must outlive the spend records, and these the inputs.
 */
#include "analytics/anomalies.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "analytics/distinct_merchant_names.h"
#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "analytics/recurring_charges.h"
#include "analytics/report_helpers.h"
#include "common/numbers.h"
#include "store/kept_reads.h"

namespace kiru::analytics {

namespace {

using namespace std::string_view_literals;

// Rows in these categories give no spend records, but their months still count as months with
// data.
constexpr std::array NON_SPENDING_CATEGORIES = {
    "Transfers & Fees"sv, "Investments"sv, "Loan & Debt"sv, "Income"sv, "Uncategorized"sv,
};

// (riser, rival): the riser overtaking its rival is news.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> FLIP_PAIRS = {{
    {"Food & Dining", "Groceries"},
    {"Shopping", "Groceries"},
    {"Entertainment", "Food & Dining"},
}};

// Used in titles, while the details keep the full name. A category not listed here is shown as it
// is.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> SHORT_NAMES = {{
    {"Food & Dining", "Dining"},
    {"Charity & Gifts", "Charity"},
    {"Health & Medical", "Health"},
    {"Transfers & Fees", "Transfers"},
    {"Utilities & Phone", "Utilities"},
    {"Software & Subscriptions", "Subscriptions"},
}};

// Category -> total of one month; ordered, so the detectors visit categories the
// same way on every run.
using CategoryTotals = std::map<std::string, double, std::less<>>;

bool is_non_spending(std::string_view category) {
  return std::find(NON_SPENDING_CATEGORIES.begin(), NON_SPENDING_CATEGORIES.end(), category) !=
         NON_SPENDING_CATEGORIES.end();
}

std::string dollars(double amount, int decimals) { return numbers::format_fixed(amount, decimals); }

// A month without totals and a category absent from a month both read as 0, so callers can compare
// months without checking first.
double total_of(const CategoryTotals* totals, std::string_view category) {
  if (totals == nullptr) return 0.0;
  auto it = totals->find(category);
  return it == totals->end() ? 0.0 : it->second;
}

// Every merchant key seen, with what the detectors need of it.
struct MerchantHistory {
  std::string_view display;  // the merchant of its first record (in the SpendRows)
  bool this_month = false;
  std::vector<MerchantVisit> visits;  // kept only for merchants seen this month
};

// Everything one call works on. Only the latest month keeps its records whole and
// only the months the detectors compare keep category totals.
struct AnomalyInputs {
  std::vector<std::string> months;  // ascending
  std::string current;              // the latest data month
  std::map<std::string, CategoryTotals, std::less<>> month_totals;
  std::vector<MerchantHistory> merchants;
  std::vector<SpendRecord> current_records;  // in record order
  std::vector<uint32_t> current_merchants;   // index into `merchants`, per current record
  // Points into month_totals, and is null when the current month has no spend. Moving the struct
  // keeps the map's nodes in place, but a copy would still point into the original.
  const CategoryTotals* current_totals = nullptr;
};

}  // namespace

// The record and name types of what the rows give (SpendRows, below).
namespace spend_rows {

// One spend record; its date is a view into the row it was read from.
struct PendingSpend {
  std::string_view date;  // at least "YYYY-MM"
  uint32_t name = 0;      // index into the merchant texts
  uint32_t category = 0;  // index into the categories
  double amount = 0.0;

  std::string_view month() const { return date.substr(0, 7); }
};

// Merchant texts, their keys and the category names, each stored once.
class SpendNames {
 public:
  // A counterparty wins over the description and is used as written, while a description goes
  // through cleaning. Both end in add_text, so a counterparty and a description that lead to one
  // key share one merchant history.
  uint32_t merchant_of(const store::CachedTransaction& tx) {
    if (!tx.counterparty.empty()) {
      auto [it, added] = by_counterparty_.try_emplace(tx.counterparty.view(), 0);
      if (added) it->second = add_text(tx.counterparty.view());
      return it->second;
    }
    // Bank descriptions repeat; each is cleaned once, as a rule beforehand. A
    // name is filed when its description's first record asks for it.
    auto [it, added] = slot_of_description_.try_emplace(tx.description.view(), cleaned_.size());
    if (added) {
      cleaned_.push_back(normalize_merchant_name(tx.description));
      name_of_slot_.push_back(NO_NAME);
    }
    // add_text leaves name_of_slot_ alone, so this reference stays valid while the name is filed.
    uint32_t& name = name_of_slot_[it->second];
    if (name == NO_NAME) name = add_text(cleaned_[it->second]);
    return name;
  }
  // Cleans at once, on threads of their own, the distinct descriptions of the
  // rows whose merchant merchant_of would clean.
  void clean_descriptions(std::span<const store::CachedTransaction> transactions) {
    // The slot stored for a description is its place in this list. So the cleaned names have to
    // come back in the same order, and the slot map has to be empty when this starts.
    std::vector<std::string_view> distinct;
    for (const auto& tx : transactions) {
      // The same choice merchant_of makes. Excluded rows do not reach merchant_of, so cleaning
      // their descriptions would be wasted work.
      if (tx.excluded || !tx.counterparty.empty()) continue;
      if (slot_of_description_.try_emplace(tx.description.view(), distinct.size()).second) {
        distinct.push_back(tx.description.view());
      }
    }
    cleaned_ = normalize_merchant_names(distinct);
    name_of_slot_.assign(cleaned_.size(), NO_NAME);
  }
  uint32_t category_of(std::string category) {
    // The text is moved in just when it is new; a repeated category gets the index it already has.
    auto [it, added] = category_index_.try_emplace(std::move(category), categories_.size());
    if (added) categories_.push_back(it->first);
    return it->second;
  }
  // The lookups only the reading needs.
  void done_reading() {
    // merchant_of must not be called after this: with the key lookup gone, it would file known
    // merchants a second time under new keys.
    by_counterparty_ = {};
    slot_of_description_ = {};
    cleaned_ = {};
    name_of_slot_ = {};
    key_index_ = {};
    texts_.shrink_to_fit();
    keys_.shrink_to_fit();
    text_bytes_.shrink_to_fit();
    key_bytes_.shrink_to_fit();
  }

  std::string_view text(uint32_t name) const { return texts_[name].in(text_bytes_); }
  uint32_t key_of(uint32_t name) const { return texts_[name].other; }
  std::string_view key_text(uint32_t key) const { return keys_[key].in(key_bytes_); }
  // The merchant of the first record with the key.
  std::string_view key_display(uint32_t key) const { return text(keys_[key].other); }
  size_t key_count() const { return keys_.size(); }
  const std::string& category(uint32_t index) const { return categories_[index]; }
  size_t category_count() const { return categories_.size(); }

  size_t heap_bytes() const {
    return (texts_.capacity() + keys_.capacity()) * sizeof(Packed) + text_bytes_.capacity() + key_bytes_.capacity();
  }

 private:
  // A text in one of the two byte runs, and the index that goes with it: a
  // name's key, or a key's first name. Tens of thousands of merchants would
  // otherwise cost a string and a heap block each.
  struct Packed {
    // An offset and not a view, because the byte run can move in memory as it grows. "Cafe" and
    // "Bakery" packed in turn get offsets 0 and 4 and sizes 4 and 6. With 32 bits, a run has to
    // stay below 4 GiB.
    uint32_t offset;
    uint32_t size;
    uint32_t other;
    std::string_view in(const std::string& bytes) const { return {bytes.data() + offset, size}; }
  };
  static Packed pack(std::string& bytes, std::string_view text, uint32_t other) {
    // The run's size before the append is the new text's offset, so it has to be read first.
    const Packed packed{static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(text.size()), other};
    bytes += text;
    return packed;
  }

  // A merchant text first met on the current record, whose key it may found.
  uint32_t add_text(std::string_view merchant) {
    // The key leaves out the reference codes a bank writes anew on each charge, so
    // that a bill paid every month is one merchant.
    std::string key;
    // Keys that differ just in the case of ASCII letters become one merchant.
    push_ascii_lowercase(recurring_merchant_key(merchant), key);
    // The index the text gets if it is pushed below. A new key stores it before the text exists,
    // so nothing else may be added to texts_ in between.
    const auto name = static_cast<uint32_t>(texts_.size());
    auto [it, added] = key_index_.try_emplace(key, keys_.size());
    // Three outcomes: a new key founds a merchant with this text as its display name; a known key
    // whose first text is the same returns that text's index; a known key with another spelling
    // adds a text that shares the key.
    if (added) {
      keys_.push_back(pack(key_bytes_, key, name));
    } else if (const uint32_t first = keys_[it->second].other; text(first) == merchant) {
      // Many descriptions clean to one name: its text is held once.
      return first;
    }
    texts_.push_back(pack(text_bytes_, merchant, it->second));
    return name;
  }

  // Keyed by views into the transactions, so the counterparty texts are not copied, and the rows
  // have to stay alive until done_reading.
  std::unordered_map<std::string_view, uint32_t> by_counterparty_;
  static constexpr uint32_t NO_NAME = UINT32_MAX;
  std::unordered_map<std::string_view, uint32_t> slot_of_description_;  // its place in cleaned_
  std::vector<std::string> cleaned_;
  std::vector<uint32_t> name_of_slot_;  // NO_NAME until its first record asks
  std::vector<Packed> texts_;  // (merchant, key)
  std::string text_bytes_;
  std::unordered_map<std::string, uint32_t> key_index_;
  std::vector<Packed> keys_;  // (key, its first text)
  std::string key_bytes_;
  std::unordered_map<std::string, uint32_t> category_index_;
  std::vector<std::string> categories_;
};

// What kept names hold (store/kept_bytes.h).
static size_t kept_heap_bytes(const SpendNames& names) { return names.heap_bytes(); }

}  // namespace spend_rows

using spend_rows::PendingSpend;
using spend_rows::SpendNames;

// What the rows give the detectors, whatever the call: the months and the spend
// records with their merchant and category.
struct SpendRows {
  std::vector<std::string> months;  // ascending
  SpendNames names;
  std::vector<PendingSpend> spends;  // in row order
};

// What kept rows hold (store/kept_bytes.h).
static auto kept_members(const SpendRows& rows) { return std::tie(rows.months, rows.names, rows.spends); }

namespace {

// `category_of(tx)` gives a row's category text.
template <class CategoryOf>
SpendRows read_spend_rows(std::span<const store::CachedTransaction> transactions, const CategoryOf& category_of) {
  SpendRows out;
  SpendNames& names = out.names;
  std::vector<PendingSpend>& spends = out.spends;
  spends.reserve(transactions.size());
  // Has to come before the loop, whose merchant_of calls then find their descriptions already
  // cleaned.
  names.clean_descriptions(transactions);
  std::unordered_map<std::string_view, bool> seen_months;
  std::string_view last_month;
  for (const auto& tx : transactions) {
    if (tx.excluded) continue;
    // Numerals only, so no "inf" or "nan" amount reaches the averages.
    const double amount = numbers::read_numeral_amount(tx.amount);
    if (amount == 0.0) continue;
    const std::string_view date = tx.date;
    // A shorter date has no full "YYYY-MM", and PendingSpend::month() relies on these seven
    // characters.
    if (date.size() < 7) continue;
    const std::string_view month = date.substr(0, 7);
    // Comparing with the last month spares a map lookup for runs of rows in one month. The month
    // is filed before the category filter, so a latest month holding nothing but transfers is
    // still the current month, and the call then finds nothing.
    if (month != last_month) {
      if (seen_months.try_emplace(month, true).second) out.months.emplace_back(month);
      last_month = month;
    }
    std::string category(category_of(tx));
    if (is_non_spending(category)) continue;
    // Records hold the size without the sign. Sizes under a cent are dropped, so they do not count
    // as visits.
    const double size = std::fabs(amount);
    if (size < 0.01) continue;
    const uint32_t name = names.merchant_of(tx);
    spends.push_back({date, name, names.category_of(std::move(category)), size});
  }
  // "YYYY-MM" texts sort in time order, which makes the last one the latest month.
  std::sort(out.months.begin(), out.months.end());
  names.done_reading();
  return out;
}

// Passes over the spends three times: for the category totals of the compared months, for the
// current month's records, and for the visits of the merchants those records name. The display
// names it stores are views into `rows`, which must stay alive while the result is used.
AnomalyInputs collect_anomaly_inputs(const SpendRows& rows) {
  AnomalyInputs in;
  const SpendNames& names = rows.names;
  const std::vector<PendingSpend>& spends = rows.spends;
  in.months = rows.months;
  if (in.months.empty()) return in;
  // The latest month found in the data, whatever today's date is.
  in.current = in.months.back();
  in.merchants.resize(names.key_count());
  for (uint32_t key = 0; key < in.merchants.size(); ++key) in.merchants[key].display = names.key_display(key);

  // Category totals of the months compared: this one and up to six before it.
  std::vector<std::string> compared = previous_months(in.months, in.current, 6);
  compared.insert(compared.begin(), in.current);
  const size_t category_count = names.category_count();
  // One flat table with a row per compared month and a column per category; row 0 is the current
  // month. With 10 categories, row 2 and category 3 meet in cell 2 * 10 + 3 = 23.
  std::vector<double> totals(compared.size() * category_count, 0.0);
  std::vector<bool> present(totals.size(), false);
  std::string_view cached_month;
  // A row equal to compared.size() means the month is not compared. The empty cached_month equals
  // no seven-character month, so the first spend sets both.
  size_t cached_row = compared.size();
  for (const PendingSpend& spend : spends) {
    if (spend.month() != cached_month) {
      cached_month = spend.month();
      cached_row = std::find(compared.begin(), compared.end(), spend.month()) - compared.begin();
    }
    if (cached_row == compared.size()) continue;
    const size_t cell = cached_row * category_count + spend.category;
    totals[cell] += spend.amount;
    present[cell] = true;
  }
  // Back to maps, with entries just for categories that had a record. A month without spend gets
  // no map, which leaves current_totals null if it is the current one.
  for (size_t row = 0; row < compared.size(); ++row) {
    CategoryTotals month_totals;
    for (size_t c = 0; c < category_count; ++c) {
      if (present[row * category_count + c]) {
        month_totals.emplace(names.category(static_cast<uint32_t>(c)), totals[row * category_count + c]);
      }
    }
    if (!month_totals.empty()) in.month_totals.emplace(compared[row], std::move(month_totals));
  }
  if (auto it = in.month_totals.find(in.current); it != in.month_totals.end()) {
    in.current_totals = &it->second;
  }

  // The current records whole; the visits of the merchants among them.
  for (const PendingSpend& spend : spends) {
    if (spend.month() != in.current) continue;
    const uint32_t key = names.key_of(spend.name);
    // current_merchants and current_records grow together, so entry i of both belongs to the same
    // record. detect_first_time_large relies on this.
    in.merchants[key].this_month = true;
    in.current_merchants.push_back(key);
    in.current_records.push_back({.date = std::string(spend.date),
                                  .month = std::string(spend.month()),
                                  .merchant_key = std::string(names.key_text(key)),
                                  .merchant = std::string(names.text(spend.name)),
                                  .category = names.category(spend.category),
                                  .amount = spend.amount});
  }
  // A pass of its own, because a merchant's older spends may come earlier in row order than the
  // record that sets this_month.
  for (const PendingSpend& spend : spends) {
    MerchantHistory& merchant = in.merchants[names.key_of(spend.name)];
    if (merchant.this_month) {
      merchant.visits.push_back({std::string(spend.month()), spend.amount, std::string(spend.date)});
    }
  }
  return in;
}

// Reports a pair when the riser is above its rival now and was not above it in any of the earlier
// months examined. With 240 against 200 and six earlier months, the finding says $40 more and
// scores 0.75 + 0.12 = 0.87.
void detect_category_flips(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  if (in.current_totals == nullptr) return;
  for (const auto& [riser, rival] : FLIP_PAIRS) {
    auto rival_it = in.current_totals->find(rival);
    if (rival_it == in.current_totals->end()) continue;
    const double rise = total_of(in.current_totals, riser);
    const double rival_total = rival_it->second;
    // The rival needs a total of at least 50, so passing a barely used category is no news. A tie
    // is not overtaking.
    if (rival_total < 50.0 || !(rise > rival_total)) continue;
    const auto prior = previous_months(in.months, in.current, 6);
    if (prior.empty()) continue;
    bool ahead_before = false;
    for (const auto& month : prior) {
      auto it = in.month_totals.find(month);
      const CategoryTotals* totals = it == in.month_totals.end() ? nullptr : &it->second;
      // A month without totals compares 0 with 0, which is not ahead. It does not stop the finding
      // and still counts among the months examined.
      if (total_of(totals, riser) > total_of(totals, rival)) {
        ahead_before = true;
        break;
      }
    }
    if (ahead_before) continue;
    const size_t examined = prior.size();
    out.push_back({
        .title = fmt::format("{} overtook {}", short_category_name(riser),
                             short_category_name(rival)),
        .detail = fmt::format(
            "{} hit ${} this month \u2014 ${} more than {} (${}). First time in {} months.", riser,
            dollars(rise, 0), dollars(rise - rival_total, 0), rival, dollars(rival_total, 0),
            examined),
        .kind = "category_flip",
        .amount = rise,
        .score = 0.75 + std::min(0.02 * static_cast<double>(examined), 0.15),
    });
  }
}

// Compares the current month's categories with their mean over up to three earlier months. With
// fewer than two of these there is no mean worth comparing with.
void detect_month_spikes(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  if (in.current_totals == nullptr) return;
  const auto prior = previous_months(in.months, in.current, 3);
  if (prior.size() < 2) return;
  for (const auto& [category, total] : *in.current_totals) {
    if (total < 40.0) continue;
    double sum = 0.0;
    for (const auto& month : prior) {
      auto it = in.month_totals.find(month);
      sum += total_of(it == in.month_totals.end() ? nullptr : &it->second, category);
    }
    // Earlier months without the category count as 0: 30, 0 and 60 average 30, so 90 this month is
    // a ratio of 3.0 and scores 0.55 + 0.12 = 0.67. The score reaches its cap of 0.9 at a ratio of
    // 5.3.
    const double average = sum / static_cast<double>(prior.size());
    if (average < 20.0) continue;
    const double ratio = total / average;
    if (ratio < 1.8) continue;
    const auto top = top_merchants_in_category(in.current_records, in.current, category, 2);
    std::string suffix;
    if (!top.empty()) suffix = fmt::format(" \u2014 {}", fmt::join(top, ", "));
    out.push_back({
        .title = fmt::format("{} up {}\u00d7 vs 3-mo avg", short_category_name(category),
                             numbers::format_fixed(ratio, 1)),
        .detail = fmt::format("{} hit ${} this month, vs ${} average over the prior {} months{}.",
                              category, dollars(total, 0), dollars(average, 0), prior.size(),
                              suffix),
        .kind = "mom_spike",
        .amount = total,
        .score = std::min(0.55 + 0.1 * (ratio - 1.8), 0.9),
    });
  }
}

// Reports merchants charged this month after at least three whole months without a record. As the
// current month is the latest in the data, visits outside it are earlier ones.
void detect_dormant_returns(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  const auto current_month = parse_year_month(in.current);
  std::vector<bool> visited(in.merchants.size(), false);
  // Only merchants seen this month can be back; visited in record order.
  for (const uint32_t key : in.current_merchants) {
    // current_merchants has an entry per record. Without this check a merchant charged three times
    // would be reported three times, and those repeats would keep the fallback findings from
    // running.
    if (visited[key]) continue;
    visited[key] = true;
    const MerchantHistory& merchant = in.merchants[key];
    const auto& visits = merchant.visits;
    const auto now = visits_in_month(visits, in.current);
    const auto earlier = visits_not_in_month(visits, in.current);
    if (now.empty() || earlier.empty()) continue;
    std::vector<std::string> earlier_months;
    earlier_months.reserve(earlier.size());
    for (const auto& visit : earlier) earlier_months.push_back(visit.month);
    // The greatest month text is the merchant's last month before this one. If either month does
    // not parse, no gap can be counted and the merchant is passed over.
    const auto last_month = parse_year_month(max_text("", earlier_months));
    if (!current_month || !last_month) continue;
    // Counts the months strictly between the two visits: from 2023-11 to 2024-03 it is 12 * 1 + (3
    // - 11) - 1 = 3, the smallest gap reported, which scores 0.69.
    const int64_t gap = 12 * (int64_t{current_month->first} - last_month->first) +
                        (int64_t{current_month->second} - last_month->second) - 1;
    if (gap < 3) continue;
    double total = 0.0;
    for (const auto& visit : now) total += visit.amount;
    if (total < 5.0) continue;
    out.push_back({
        .title = fmt::format("{} is back", merchant.display),
        .detail = fmt::format(
            "${} charge this month after {} months of no activity. Check if this was an annual "
            "renewal or a re-enabled subscription.",
            dollars(total, 2), gap),
        .kind = "dormant_return",
        .amount = total,
        .score = std::min(0.6 + 0.03 * static_cast<double>(gap), 0.85),
    });
  }
}

// The index of the current record with the largest amount, the later one on
// equal amounts; the record count when there is none.
size_t largest_current_record(const AnomalyInputs& in) {
  // The record count doubles as "none found yet", so the first record is taken whatever its
  // amount, and callers test for the same value.
  size_t best = in.current_records.size();
  for (size_t i = 0; i < in.current_records.size(); ++i) {
    if (best == in.current_records.size() ||
        in.current_records[i].amount >= in.current_records[best].amount) {
      best = i;
    }
  }
  return best;
}

// Examines just the month's largest charge and reports it if its merchant has no visit in an
// earlier month. A new merchant whose charge is smaller than that is not reported here.
void detect_first_time_large(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  // In the first month of the data every merchant appears for the first time.
  if (in.months.empty() || in.months.front() >= in.current) return;
  const size_t index = largest_current_record(in);
  if (index == in.current_records.size()) return;
  const SpendRecord* largest = &in.current_records[index];
  if (largest->amount < 150.0) return;
  // The visits cover the merchant's whole history, because it has a record this month. Several
  // charges within this month still count as a first appearance.
  const auto& visits = in.merchants[in.current_merchants[index]].visits;
  if (!visits_not_in_month(visits, in.current).empty()) return;
  // The score grows with the amount: 150 gives 0.725, and from 500 on it stays at 0.9.
  out.push_back({
      .title = fmt::format("First charge: {}", largest->merchant),
      .detail = fmt::format(
          "${} on {} \u2014 first time this merchant appears and the largest single charge this "
          "month ({}).",
          dollars(largest->amount, 2), largest->date, largest->category),
      .kind = "first_time_large",
      .amount = largest->amount,
      .score = 0.65 + std::min(largest->amount / 2000.0, 0.25),
  });
}

// The charges of one merchant key on one date, named as the first of them is.
struct DayCluster {
  std::string merchant;
  std::string date;
  std::vector<double> amounts;
};

void detect_same_day_clusters(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  // Maps a date and merchant key to a place in `clusters`, which keeps the order of first records.
  // The keys are views into current_records, which does not change here.
  std::map<std::pair<std::string_view, std::string_view>, size_t> index;
  std::vector<DayCluster> clusters;
  for (const SpendRecord& record : in.current_records) {
    auto [it, added] = index.try_emplace({record.date, record.merchant_key}, clusters.size());
    if (added) clusters.push_back({record.merchant, record.date, {}});
    clusters[it->second].amounts.push_back(record.amount);
  }
  for (const auto& cluster : clusters) {
    const size_t count = cluster.amounts.size();
    double total = 0.0;
    for (double amount : cluster.amounts) total += amount;
    // Both bounds must be met. Three charges totalling 90 pass and score 0.55 + 0.12 + 0.09 =
    // 0.76; three totalling 45 do not.
    if (count < 3 || total < 60.0) continue;
    out.push_back({
        .title = fmt::format("{} charges in one day: {}", count, cluster.merchant),
        .detail = fmt::format(
            "{} separate charges on {} totalling ${}. Worth double-checking for splits or "
            "duplicates.",
            count, cluster.date, dollars(total, 2)),
        .kind = "same_day_cluster",
        .amount = total,
        .score = std::min(0.55 + 0.04 * static_cast<double>(count) + std::min(total / 1000.0, 0.15),
                          0.85),
    });
  }
}

// Fallback finding for the merchant with the most records this month, from four records on. Four
// visits score 0.54, ten or more 0.6.
void fill_top_visits(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  struct Visits {
    std::string_view merchant;
    size_t count = 0;
    double sum = 0.0;
  };
  std::unordered_map<std::string_view, size_t> index;
  std::vector<Visits> groups;
  for (const SpendRecord& record : in.current_records) {
    auto [it, added] = index.try_emplace(record.merchant_key, groups.size());
    if (added) groups.push_back({record.merchant});
    ++groups[it->second].count;
    groups[it->second].sum += record.amount;
  }
  // Taken once `groups` is complete, as growth could move its entries. The strict comparison
  // leaves a tie to the merchant met first.
  const Visits* most = nullptr;
  for (const auto& group : groups) {
    if (most == nullptr || group.count > most->count) most = &group;
  }
  if (most == nullptr || most->count < 4) return;
  const double count = static_cast<double>(most->count);
  out.push_back({
      .title = fmt::format("Most-visited: {} ({}\u00d7)", most->merchant, most->count),
      .detail = fmt::format("{} visits to {} this month totalling ${} \u2014 about ${} per visit.",
                            most->count, most->merchant, dollars(most->sum, 2),
                            dollars(most->sum / count, 2)),
      .kind = "top_visits",
      .amount = most->sum,
      .score = 0.5 + std::min(0.01 * count, 0.1),
  });
}

// Fallback finding on the same record detect_first_time_large examines. The titles differ, so one
// charge can give both findings. The score runs from 0.49 at an amount of 50 to 0.6 at 600 and
// above.
void fill_biggest_charge(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  const size_t index = largest_current_record(in);
  if (index == in.current_records.size()) return;
  const SpendRecord* largest = &in.current_records[index];
  if (largest->amount < 50.0) return;
  out.push_back({
      .title = fmt::format("Biggest charge: {}", largest->merchant),
      .detail = fmt::format("${} at {} on {} \u2014 largest single transaction this month ({}).",
                            dollars(largest->amount, 2), largest->merchant, largest->date,
                            largest->category),
      .kind = "biggest_charge",
      .amount = largest->amount,
      .score = 0.48 + std::min(largest->amount / 5000.0, 0.12),
  });
}

void fill_top_category(const AnomalyInputs& in, std::vector<Anomaly>& out) {
  if (in.current_totals == nullptr) return;
  const std::pair<const std::string, double>* top = nullptr;
  for (const auto& entry : *in.current_totals) {
    // The map is ordered by category name, so on equal totals the strict comparison keeps the name
    // that sorts first.
    if (top == nullptr || entry.second > top->second) top = &entry;
  }
  if (top == nullptr || top->second < 100.0) return;
  const auto& [category, total] = *top;
  const auto leaders = top_merchants_in_category(in.current_records, in.current, category, 1);
  // The second wording covers both an empty list of leaders and a leader without a name.
  std::string detail =
      !leaders.empty() && !leaders.front().empty()
          ? fmt::format("{} hit ${} this month, led by {} \u2014 your largest category.", category,
                        dollars(total, 0), leaders.front())
          : fmt::format("{} hit ${} this month \u2014 your largest spending category.", category,
                        dollars(total, 0));
  // The fixed 0.45 is below the lowest score the other findings can have, so this one ranks last.
  out.push_back({
      .title = fmt::format("Top category: {}", short_category_name(category)),
      .detail = std::move(detail),
      .kind = "top_category",
      .amount = total,
      .score = 0.45,
  });
}

// JSON has no number for NaN or infinity.
json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

std::vector<Anomaly> anomalies_of(const AnomalyInputs& in, size_t limit) {
  if (in.months.empty()) return {};

  std::vector<Anomaly> findings;
  detect_category_flips(in, findings);
  detect_month_spikes(in, findings);
  detect_dormant_returns(in, findings);
  detect_first_time_large(in, findings);
  detect_same_day_clusters(in, findings);
  // Counted once, before repeated titles are dropped. With two findings or fewer the three
  // fallbacks run together, so the list may grow past three.
  if (findings.size() < 3) {
    fill_top_visits(in, findings);
    fill_biggest_charge(in, findings);
    fill_top_category(in, findings);
  }
  // Sorting comes first so that, of several findings with one title, the most confident is kept.
  // The limit comes last so that repeated titles do not use it up.
  sort_findings_by_confidence(findings);
  keep_first_per_title(findings);
  if (findings.size() > limit) findings.resize(limit);
  return findings;
}

}  // namespace

std::vector<Anomaly> detect_anomalies(std::span<const store::CachedTransaction> transactions,
                                      const store::TxIntelligenceMap& intelligence, size_t limit) {
  // Categories come from `intelligence` by transaction id, not from the row. The spend rows are a
  // temporary that lives to the end of this statement, which is as long as the inputs need them.
  return anomalies_of(collect_anomaly_inputs(read_spend_rows(
                          transactions,
                          [&intelligence](const store::CachedTransaction& tx) {
                            return tx_intel_category_view(intelligence, tx.id);
                          })),
                      limit);
}

std::vector<Anomaly> detect_anomalies(std::span<const store::CachedTransaction> transactions, size_t limit) {
  return detect_anomalies(read_spend_rows_of(transactions), limit);
}

std::shared_ptr<const SpendRows> read_spend_rows_of(std::span<const store::CachedTransaction> transactions) {
  // The records hold views of the dates, so the transactions must outlive the result, however long
  // the pointer is shared.
  return std::make_shared<const SpendRows>(
      read_spend_rows(transactions, [](const store::CachedTransaction& tx) { return tx.category.view(); }));
}

std::shared_ptr<const SpendRows> kept_spend_rows(
    const std::shared_ptr<const std::vector<store::CachedTransaction>>& transactions) {
  // One instance for the whole process, initialized once even if threads arrive together. The rows
  // are read with their own category, as in read_spend_rows_of, so both results suit the same
  // detect_anomalies overload.
  static store::KeptDerived<SpendRows> kept;
  return kept.get(
      transactions,
      [](const std::vector<store::CachedTransaction>& rows) {
        return read_spend_rows(rows, [](const store::CachedTransaction& tx) { return tx.category.view(); });
      });
}

std::vector<Anomaly> detect_anomalies(const std::shared_ptr<const SpendRows>& rows, size_t limit) {
  // `rows` must not be null. It is read and left unchanged, so one reading serves calls with
  // different limits.
  return anomalies_of(collect_anomaly_inputs(*rows), limit);
}

std::string_view short_category_name(std::string_view category) {
  // The result views either the table, which lives as long as the program, or the argument, so it
  // must not outlive the text passed in.
  for (const auto& [full, short_name] : SHORT_NAMES) {
    if (full == category) return short_name;
  }
  return category;
}

std::optional<std::pair<int32_t, int32_t>> parse_year_month(std::string_view text) {
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(first + 1);
  // Cuts at a second dash if there is one, so "2024-03" and "2024-03-15" both give {2024, 3}.
  // Without one, find returns npos and substr keeps the whole rest.
  rest = rest.substr(0, rest.find('-'));
  const auto year = numbers::parse_i32(text.substr(0, first));
  const auto month = numbers::parse_i32(rest);
  if (!year || !month) return std::nullopt;
  return std::pair{*year, *month};
}

std::vector<std::string> top_merchants_in_category(std::span<const SpendRecord> records,
                                                   std::string_view month,
                                                   std::string_view category, size_t count) {
  // Adds up by merchant key and shows the name of the key's first matching record, so several
  // spellings of one merchant make one total.
  std::unordered_map<std::string_view, size_t> index;
  std::vector<TotalPair> totals;
  for (const auto& record : records) {
    if (record.month != month || record.category != category) continue;
    auto [it, added] = index.try_emplace(record.merchant_key, totals.size());
    if (added) totals.emplace_back(record.merchant, 0.0);
    totals[it->second].second += record.amount;
  }
  return top_merchant_names(std::move(totals), count);
}

json::Value anomaly_to_insight_items(std::vector<Anomaly> findings) {
  json::Value items = json::Value::array();
  for (auto& finding : findings) {
    json::Value item = json::Value::object();
    item["amount_involved"] = finite_or_null(numbers::round_cents(finding.amount));
    item["category"] = "";
    // A category flip scores at least 0.77 and is high. A month spike gets there at a ratio of
    // about 3.8, where 0.55 + 0.1 * 2.0 = 0.75. The three fallbacks end at 0.6 and stay medium.
    item["confidence"] = finding.score >= 0.75 ? "high" : "medium";
    // Has to be copied before the next line moves the text away; both fields carry the same words.
    item["description"] = finding.detail;
    item["detail"] = std::move(finding.detail);
    // The findings carry no estimate of savings, so both fields are 0 in every item.
    item["potential_savings_annual"] = 0;
    item["potential_savings_monthly"] = 0;
    item["severity"] = finite_or_null(finding.score);
    item["title"] = std::move(finding.title);
    item["type"] = std::move(finding.kind);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace kiru::analytics
