/*
 * Finds steady income by sifting records into deposits, grouping the deposits by cleaned payer
 * name and judging each group by its dates and amounts. The public functions differ in the form of
 * the records and in where profiles come from, but all feed one scan record by record and then ask
 * it for the streams. The scan holds the state of a run: the deposits already seen, the groups and
 * the remembered profile answers. Adding must be finished before the streams are taken, since a
 * group's cadence, median and last date depend on all its deposits.
 */
#include "analysis/income_streams.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "analytics/orderings.h"
#include "analytics/recurring_charges.h"
#include "analytics/report_helpers.h"
#include "common/numbers.h"
#include "common/time.h"
#include "merchants/merchant_store.h"

namespace kiru::analysis {

namespace {

// Inclusive: a deposit of exactly 100.00 counts, one of 99.99 is dropped before its name is
// cleaned.
constexpr double MIN_INCOME_DEPOSIT = 100.0;

struct IncomeDeposit {
  double amount = 0.0;
  std::string_view date;  // the record's own text
};

// Whether a depositor's profile marks it as moving the user's own money or
// charging fees rather than paying income. Each name is looked up once per call.
class NonIncomeMerchants {
 public:
  // Keeps only a reference, so the lookup must outlive this object.
  explicit NonIncomeMerchants(const MerchantProfileLookup& lookup) : lookup_(lookup) {}

  // Negative answers are remembered too, so a payer without a profile costs one lookup however
  // many deposits it makes.
  bool contains(const std::string& name) {
    auto it = known_.find(name);
    if (it == known_.end()) it = known_.emplace(name, look_up(name)).first;
    return it->second;
  }

 private:
  bool look_up(const std::string& name) const {
    // An empty lookup or a missing profile rules nobody out: only a known fee or transfer product
    // does.
    if (!lookup_) return false;
    const auto profile = lookup_(name);
    if (!profile) return false;
    // One such product is enough, even when the profile's other products are of different classes.
    return std::any_of(profile->products.begin(), profile->products.end(), [](const auto& product) {
      const auto c = product.second.classification;
      return c == merchants::MerchantClassification::Fee || c == merchants::MerchantClassification::Transfer;
    });
  }

  const MerchantProfileLookup& lookup_;
  std::unordered_map<std::string, bool> known_;
};

// Name, date and whole cents: one deposit however often the bank lists it.
std::string deposit_key(const std::string& name, std::string_view date, double amount) {
  // Rounding makes amounts that differ below a cent equal: 1500.004 and 1500.00 both give 150000.
  // The saturating conversion keeps a huge amount from overflowing the integer.
  const int64_t cents = numbers::saturating_i64(std::round(amount * 100.0));
  std::string key = name;
  key.push_back('\0');
  key.append(date);
  key.push_back('\0');
  key.append(std::to_string(cents));
  return key;
}

// Counts the deposits per day of month. Slot 0 stays at zero because days start at 1, so a best of
// 0 means that no date could be read.
std::optional<uint32_t> most_common_day(const std::vector<IncomeDeposit>& deposits) {
  std::array<uint32_t, 32> counts{};
  for (const auto& d : deposits) {
    if (const auto day = time::parse_ymd(d.date)) ++counts[static_cast<unsigned>(day->day())];
  }
  uint32_t best = 0;
  // The strict comparison lets a later day win only with more deposits: one on the 1st and one on
  // the 15th give 1.
  for (uint32_t day = 1; day < counts.size(); ++day) {
    if (counts[day] > counts[best]) best = day;
  }
  if (best == 0) return std::nullopt;
  return best;
}

// Turns one payer's deposits into a stream, or nothing when they are fewer than two or their
// average gap matches no known frequency. Sorts the deposits in place; the gaps and the last date
// both rely on that order.
std::optional<IncomeStream> evaluate_income_group(const std::string& name, std::vector<IncomeDeposit>& deposits) {
  if (deposits.size() < 2) return std::nullopt;
  analytics::sort_charges_by_date(deposits);

  double gap_sum = 0.0;
  size_t gap_count = 0;
  for (size_t i = 1; i < deposits.size(); ++i) {
    const auto a = time::parse_ymd(deposits[i - 1].date);
    const auto b = time::parse_ymd(deposits[i].date);
    if (!a || !b) continue;
    const int64_t days = time::days_from_civil(*b) - time::days_from_civil(*a);
    // Deposits on the same day say nothing about cadence and would pull the average down: the 1st,
    // the 1st and the 15th give one gap of 14 days, not an average of 7.
    if (days < 1) continue;
    gap_sum += static_cast<double>(days);
    ++gap_count;
  }
  if (gap_count == 0) return std::nullopt;
  // Cut to whole days, not rounded: gaps of 14, 15 and 15 average 14.67 and are classed as 14.
  const auto average_gap = static_cast<int64_t>(std::trunc(gap_sum / static_cast<double>(gap_count)));
  auto frequency = analytics::frequency_of_gap(average_gap);
  if (!frequency) return std::nullopt;
  // Every two weeks and twice a month have nearly the same average gap, so the dates themselves
  // decide. This has to be settled before the next date is worked out from the frequency.
  if (*frequency == "biweekly") {
    std::vector<std::string_view> dates;
    dates.reserve(deposits.size());
    for (const auto& d : deposits) dates.push_back(d.date);
    if (analytics::falls_twice_a_month(dates)) frequency = "semimonthly";
  }

  // Sorted as a copy, so that the deposits stay in date order for the last date below.
  std::vector<double> amounts;
  amounts.reserve(deposits.size());
  double sum = 0.0;
  for (const auto& d : deposits) {
    amounts.push_back(d.amount);
    sum += d.amount;
  }
  std::sort(amounts.begin(), amounts.end());
  const double mean = sum / static_cast<double>(amounts.size());
  double widest = 0.0;
  for (double a : amounts) {
    const double deviation = std::fabs((a - mean) / mean);
    if (deviation > widest) widest = deviation;  // a NaN deviation is passed over
  }

  IncomeStream stream;
  stream.name = name;
  stream.frequency = std::string(*frequency);
  // For 1000, 1000, 1200 and 1500 this is index 2, so 1200.
  stream.amount = amounts[amounts.size() / 2];
  stream.last_date = std::string(deposits.back().date);
  stream.next_date = analytics::next_occurrence_date(stream.last_date, stream.frequency);
  if (stream.frequency == "monthly") stream.typical_day = most_common_day(deposits);
  // Graded by the deposit farthest from the mean: 1000, 1000 and 1150 have a mean of 1050 and a
  // widest deviation of about 0.095, giving 0.95; 900, 1000 and 1250 reach about 0.19, giving 0.8.
  stream.confidence = widest < 0.1 ? 0.95f : widest < 0.2 ? 0.8f : 0.6f;
  return stream;
}

// The detector, fed one record at a time. The deposits view the records' texts:
// the records must outlive it.
class IncomeStreamScan {
 public:
  IncomeStreamScan(const analytics::IncomeTokens& income_tokens, const MerchantProfileLookup& lookup)
      : income_tokens_(income_tokens), non_income_(lookup) {}

  void add(const analytics::RecordFields& tx) {
    const auto amount = analytics::is_income_inflow(tx.flow(), income_tokens_);
    if (!amount || *amount < MIN_INCOME_DEPOSIT) return;
    // Dropping unreadable dates here means every grouped deposit can be placed in time.
    if (!time::parse_ymd(tx.date)) return;
    std::string name = analytics::normalize_merchant_name(tx.description);
    // An empty name would throw unrelated payers into one group.
    if (name.empty() || non_income_.contains(name)) return;
    // A credit filed as a transfer or an investment is the user's own money moving (a
    // card payment in a card export, whose account has no known type; a move from
    // savings), unless the user named it as income.
    if (analytics::is_transfer_or_investment_category(tx.category) && !income_tokens_.contains(name)) return;
    // A deposit listed three times enters its group once, so it can't pass for a recurring one by
    // itself.
    if (!seen_.insert(deposit_key(name, tx.date, *amount)).second) return;
    groups_.group(name).push_back({*amount, tx.date});
  }

  // Judges each group on its own and leaves out those without a cadence.
  std::vector<IncomeStream> streams() {
    std::vector<IncomeStream> streams;
    for (auto& [name, deposits] : groups_.groups()) {
      if (auto stream = evaluate_income_group(name, deposits)) streams.push_back(std::move(*stream));
    }
    std::stable_sort(streams.begin(), streams.end(), [](const IncomeStream& a, const IncomeStream& b) {
      if (a.amount != b.amount) return a.amount > b.amount;
      return a.name < b.name;
    });
    return streams;
  }

 private:
  const analytics::IncomeTokens& income_tokens_;
  NonIncomeMerchants non_income_;
  std::unordered_set<std::string> seen_;
  analytics::FirstSeenGroups<IncomeDeposit> groups_;
};

// JSON records are read a slice at a time, so that their members are read side by side.
constexpr size_t INCOME_SLICE = 64;

}  // namespace

std::vector<IncomeStream> detect_income_streams(json::RecordList transactions,
                                                const analytics::IncomeTokens& income_tokens) {
  // The function object made for this call lives until the call returns, which covers the scan's
  // reference to it.
  return detect_income_streams(transactions, income_tokens, merchants::lookup_merchant);
}

std::vector<IncomeStream> detect_income_streams(json::RecordList transactions,
                                                const analytics::IncomeTokens& income_tokens,
                                                const MerchantProfileLookup& lookup) {
  IncomeStreamScan scan(income_tokens, lookup);
  // These slots are overwritten with each slice. The deposits kept from earlier slices view the
  // date texts of the records, not the slots.
  std::array<analytics::RecordFields, INCOME_SLICE> fields;
  for (size_t first = 0; first < transactions.size(); first += INCOME_SLICE) {
    // The last slice may be short: 130 records are read as 64, 64 and 2.
    const size_t count = std::min(INCOME_SLICE, transactions.size() - first);
    analytics::read_record_fields(transactions, first, std::span(fields).first(count));
    for (size_t k = 0; k < count; ++k) scan.add(fields[k]);
  }
  return scan.streams();
}

std::vector<IncomeStream> detect_income_streams(std::span<const analytics::RecordFields> transactions,
                                                const analytics::IncomeTokens& income_tokens) {
  return detect_income_streams(transactions, income_tokens, merchants::lookup_merchant);
}

std::vector<IncomeStream> detect_income_streams(std::span<const analytics::RecordFields> transactions,
                                                const analytics::IncomeTokens& income_tokens,
                                                const MerchantProfileLookup& lookup) {
  IncomeStreamScan scan(income_tokens, lookup);
  for (const analytics::RecordFields& tx : transactions) scan.add(tx);
  return scan.streams();
}

}  // namespace kiru::analysis
