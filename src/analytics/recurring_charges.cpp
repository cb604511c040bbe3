#include "analytics/recurring_charges.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "analytics/distinct_merchant_names.h"
#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "analytics/orderings.h"
#include "analytics/record_fields.h"
#include "analytics/report_helpers.h"
#include "analytics/report_items.h"
#include "analytics/tx_members.h"
#include "common/text.h"
#include "common/text_hash.h"
#include "common/time.h"

namespace kiru::analytics {

// The memo's types have a name of their own: RecurringDescriptions, which callers
// hold, carries one.
namespace recurring_memo {

// What the selection reads of one description: its merchant key, unless its
// phrases rule it out (then the key is empty).
struct DescriptionFacts {
  std::string key;
};

// Descriptions repeat across a history; each distinct one is worked out once per call.
using DescriptionMemo = std::unordered_map<std::string, DescriptionFacts, TextHash, std::equal_to<>>;

}  // namespace recurring_memo

namespace {

using recurring_memo::DescriptionFacts;
using recurring_memo::DescriptionMemo;

using namespace std::string_view_literals;

constexpr std::array INCOME_TAX_PHRASES = {
    "payroll"sv, "direct deposit"sv, "tax payment"sv, "irs "sv, "interest earned"sv, "dividend"sv,
};

constexpr std::array PAYMENT_CONFIRMATION_PHRASES = {
    "bill payment"sv,      "credit card"sv,    "e-payment"sv,
    "epayment"sv,          "payment thank you"sv, "autopay payment"sv,
    "- thank you"sv,       "thank you"sv,      "payment confirmation"sv,
};

constexpr std::array BILL_PAYEE_KEYWORDS = {
    "mortgage"sv,   "loan payment"sv, "car loan"sv,    "student loan"sv, "auto loan"sv,
    "escrow"sv,     "property tax"sv, "hoa "sv,        "insurance"sv,    "geico"sv,
    "state farm"sv, "allstate"sv,     "progressive"sv, "usaa"sv,         "electric"sv,
    "water bill"sv, "gas bill"sv,     "utility"sv,     "pg&e"sv,         "duke energy"sv,
    "dominion"sv,   "at&t"sv,         "verizon"sv,     "t-mobile"sv,     "tmobile"sv,
    "xfinity"sv,    "comcast"sv,      "spectrum"sv,    "rent "sv,        "rental payment"sv,
};

constexpr std::array CARD_PAYMENT_PHRASES = {
    "credit card pmt"sv,    "card payment"sv,    "autopay payment"sv, "e-payment"sv,
    "discover e-payment"sv, "amex epayment"sv,   "chase epay"sv,
};

constexpr std::array EXCLUDED_CATEGORIES = {
    "Tax"sv, "Income"sv, "Business"sv, "Government"sv, "Transfers & Fees"sv,
};

constexpr std::array BILL_CATEGORIES = {
    "Housing"sv, "Insurance"sv, "Loan & Debt"sv, "Accommodation"sv, "Utilities & Phone"sv,
};

constexpr std::array RECURRING_EXCLUDED_TYPES = {
    "fee"sv, "atm"sv, "wire"sv, "check"sv, "deposit"sv, "interest"sv, "transfer"sv, "service_charge"sv,
};

struct Cadence {
  int64_t min_gap;
  int64_t max_gap;
  std::string_view frequency;
  double yearly_multiplier;
  int64_t active_window;
};

constexpr std::array<Cadence, 6> CADENCES = {{
    {5, 9, "weekly", 52, 11},
    {12, 18, "biweekly", 26, 21},
    {25, 45, "monthly", 12, 45},
    {80, 100, "quarterly", 4, 137},
    {170, 200, "semiannual", 2, 275},
    {350, 380, "annual", 1, 548},
}};

// Kinds of merchant and of category whose charges are never a subscription to cancel.
constexpr std::array NOT_CANCELLABLE_TYPES = {
    "utility"sv, "transfer"sv, "insurance"sv, "fee"sv, "loan"sv, "credit"sv, "credit_card_payment"sv,
    "payroll"sv, "income"sv, "mortgage"sv, "auto_loan"sv, "rent"sv, "government"sv, "charity"sv,
};
constexpr std::array NOT_CANCELLABLE_CATEGORIES = {
    "housing"sv, "insurance"sv, "loan & debt"sv, "accommodation"sv, "utilities & phone"sv, "utilities"sv,
    "transfers & fees"sv, "income"sv, "tax"sv, "investments"sv, "government"sv, "charity & gifts"sv,
};
// Words of descriptions (lower case) of such money: money the user moves or is
// paid, and bills.
constexpr std::array MONEY_MOVED_WORDS = {
    "transfer"sv, "xfer"sv,       "thank you"sv, "epayment"sv, "e-payment"sv, "autopay"sv,  "card payment"sv,
    "crd epay"sv, "payroll"sv,    "direct dep"sv, "venmo"sv,   "zelle"sv,     "cash app"sv,
};
constexpr std::array BILL_WORDS = {
    "rent"sv,      "property m"sv, "mortgage"sv, "hoa "sv, "apartments"sv,
    "insurance"sv, "utility"sv,    "loan"sv,     "tuition"sv,
};
// Categories of bills: housing, utilities and phone, insurance, loans.
constexpr std::array BILL_LIKE_CATEGORIES = {
    "housing"sv, "insurance"sv, "loan & debt"sv, "accommodation"sv, "utilities & phone"sv, "utilities"sv,
};
constexpr std::array SUBSCRIPTION_WORDS = {"subscription"sv, "streaming"sv, "membership"sv};

constexpr size_t MIN_OCCURRENCES = 3;
constexpr size_t MIN_OCCURRENCES_WITH_PRODUCT = 2;
constexpr size_t MIN_WEEKLY_OCCURRENCES = 6;
constexpr double MAX_AMOUNT_SPREAD = 0.5;
constexpr double PROFILE_NAME_SHARE = 0.7;

// The texts view the records, which outlive the call.
struct Occurrence {
  std::string_view date;
  std::string_view tx_type;  // as the record has it; compared ignoring ASCII case
  std::string_view category;
  std::string_view description;  // as the record has it; its words are matched ignoring ASCII case
  double amount = 0.0;
};

template <size_t N>
bool is_one_of_ignoring_case(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(),
                     [word](std::string_view item) { return text::ascii_iequals(item, word); });
}

// Whether one of the (lower-case) words is in the lower-case text.
template <size_t N>
bool has_any_word(std::string_view lowered, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [lowered](std::string_view w) { return lowered.find(w) != std::string_view::npos; });
}

// The same in any text, ignoring ASCII case.
template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return has_any_word(text::ascii_lower(text), words);
}

// Whether the description's phrases leave it a merchant key.
bool has_merchant_key(std::string_view raw_description) {
  const std::string lowered = text::ascii_lower(raw_description);
  if (has_any_word(lowered, INCOME_TAX_PHRASES)) return false;
  return !has_any_word(lowered, PAYMENT_CONFIRMATION_PHRASES) || has_any_word(lowered, BILL_PAYEE_KEYWORDS);
}

DescriptionFacts description_facts(std::string_view raw_description) {
  if (!has_merchant_key(raw_description)) return {};
  return {normalize_merchant_name(raw_description)};
}

constexpr uint32_t NO_DESCRIPTION = UINT32_MAX;

// A description's key found before the selection: `known` false when it was not.
// `description`: its index among the kept descriptions it was found in, if any.
struct KnownKey {
  std::string_view key;
  bool known = false;
  uint32_t description = NO_DESCRIPTION;
};

// What a selected record's occurrence is made of: its description's merchant key
// and the amount spent (an empty key: not selected), and the description's index
// as KnownKey has it.
struct Selected {
  std::string_view key;
  double amount = 0.0;
  uint32_t description = NO_DESCRIPTION;
};

}  // namespace

// Whether each distinct description of `source` keeps its cleaned name as its
// merchant key, and a table that finds a description by its text. The texts are
// the source's own: nothing is copied.
struct RecurringDescriptions {
  std::shared_ptr<const CleanedDescriptions> source;
  std::vector<uint8_t> keyed;
  std::vector<uint32_t> slots;  // open addressing, a power of two: 1 + the description's index; 0 free

  KnownKey key_at(size_t d) const {
    return {keyed[d] != 0 ? std::string_view(source->names[d]) : std::string_view(), true, static_cast<uint32_t>(d)};
  }
  KnownKey key_of(std::string_view description) const {
    if (slots.empty()) return {};
    const size_t mask = slots.size() - 1;
    for (size_t i = TextHash{}(description) & mask;; i = (i + 1) & mask) {
      const uint32_t slot = slots[i];
      if (slot == 0) return {};
      if (source->descriptions[slot - 1] == description) return key_at(slot - 1);
    }
  }
};

namespace {

// Rules 1-8 of the selection; nullopt drops the transaction. `ready` (may be
// null) is the key of the record's description, worked out ahead; else `known`
// (may be null) is read before `memo`, which takes the descriptions it lacks.
std::optional<Selected> select_recurring(const RecordFields& tx, DescriptionMemo& memo,
                                         const RecurringDescriptions* known, const KnownKey* ready) {
  if (tx.status == "pending") return std::nullopt;
  const auto amount = is_spending_outflow(tx.flow());
  if (!amount) return std::nullopt;
  const auto date = tx.date;
  if (date.empty()) return std::nullopt;
  const auto category = tx.category;
  if (text::is_one_of(category, EXCLUDED_CATEGORIES)) return std::nullopt;
  if (is_one_of_ignoring_case(tx.tx_type, RECURRING_EXCLUDED_TYPES)) return std::nullopt;
  const auto raw_description = tx.description;
  KnownKey found = ready != nullptr ? *ready : KnownKey{};
  if (!found.known && known != nullptr) found = known->key_of(raw_description);
  if (!found.known) {
    auto remembered = memo.find(raw_description);
    if (remembered == memo.end()) {
      remembered = memo.emplace(std::string(raw_description), description_facts(raw_description)).first;
    }
    found = {remembered->second.key, true};
  }
  if (found.key.empty()) return std::nullopt;
  return Selected{found.key, *amount, found.description};
}

// A selected record's group key and occurrence.
std::pair<std::string_view, Occurrence> occurrence_of(const RecordFields& tx, const Selected& selected) {
  return {selected.key, {tx.date, tx.tx_type, tx.category, tx.description, selected.amount}};
}

// Whether one of the lower-case words starts a word of `text` ("rent" in
// "MONTHLY RENT", not in "PARENTS"), ignoring ASCII case.
bool lower_has_any_word(std::string_view text, std::span<const std::string_view> words) {
  const std::string lowered = text::ascii_lower(text);
  for (std::string_view w : words) {
    for (size_t at = lowered.find(w); at != std::string::npos; at = lowered.find(w, at + 1)) {
      if (at == 0 || !std::isalpha(static_cast<unsigned char>(lowered[at - 1]))) return true;
    }
  }
  return false;
}

// A profile counts only when its display name and the key share a long enough
// start: one is a prefix of the other, or the shared start covers 70 % of the
// longer (lengths in bytes, the shared start in characters).
bool profile_name_fits(std::string_view key, std::string_view display_name) {
  if (display_name.empty()) return false;
  const std::string a = text::ascii_upper(key);
  const std::string b = text::ascii_upper(display_name);
  const size_t shorter = std::min(a.size(), b.size());
  const size_t longer = std::max(a.size(), b.size());
  size_t same = 0;
  while (same < shorter && a[same] == b[same]) ++same;
  while (same > 0 && !text::is_char_boundary(a, same)) --same;
  const size_t p = text::char_count(std::string_view(a).substr(0, same));
  if (p >= shorter) return true;
  return static_cast<double>(p) / static_cast<double>(longer) >= PROFILE_NAME_SHARE;
}

const Cadence* cadence_of_gap(int64_t whole_days) {
  for (const auto& c : CADENCES) {
    if (whole_days >= c.min_gap && whole_days <= c.max_gap) return &c;
  }
  return nullptr;
}

std::vector<int64_t> occurrence_gaps(const std::vector<Occurrence>& occurrences) {
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < occurrences.size(); ++i) {
    const auto a = time::parse_ymd(occurrences[i - 1].date);
    const auto b = time::parse_ymd(occurrences[i].date);
    if (!a || !b) continue;
    const int64_t days = time::days_from_civil(*b) - time::days_from_civil(*a);
    if (days >= 1) gaps.push_back(days);
  }
  return gaps;
}

// Whether the profile's display name names the merchant of `key`: a long shared
// start, or the same first word ("PLANET FIT CLUB FEES" and "Planet Fitness").
bool profile_names_merchant(std::string_view key, std::string_view display_name) {
  if (profile_name_fits(key, display_name)) return true;
  const std::string a = text::ascii_upper(key);
  const std::string b = text::ascii_upper(display_name);
  const std::string_view first_a = std::string_view(a).substr(0, a.find(' '));
  const std::string_view first_b = std::string_view(b).substr(0, b.find(' '));
  return first_a.size() >= 3 && first_a == first_b;
}

// Steps 1-14 for one merchant; nullopt when the merchant is not recurring.
// `named`: the profile that names the merchant, found before (null: not looked
// up yet). The profile is otherwise looked up last: most merchants of a long
// history are seen too seldom or at no steady rhythm, and the tests that need no
// profile drop them.
std::optional<json::Value> evaluate_recurring_group(const std::string& key, std::vector<Occurrence>& occurrences,
                                                    const RecurringProfileLookup& lookup,
                                                    const std::optional<RecurringProfile>* named,
                                                    int64_t today_days) {
  if (occurrences.size() < std::min(MIN_OCCURRENCES, MIN_OCCURRENCES_WITH_PRODUCT)) return std::nullopt;
  sort_charges_by_date(occurrences);

  const auto gaps = occurrence_gaps(occurrences);
  if (gaps.empty()) return std::nullopt;
  double gap_sum = 0.0;
  for (int64_t g : gaps) gap_sum += static_cast<double>(g);
  const double mean_gap = gap_sum / static_cast<double>(gaps.size());
  double spread = 0.0;
  if (gaps.size() > 1) {
    double squares = 0.0;
    for (int64_t g : gaps) squares += (static_cast<double>(g) - mean_gap) * (static_cast<double>(g) - mean_gap);
    spread = std::sqrt(squares / static_cast<double>(gaps.size() - 1));
  }
  if (spread > 5.0 * (1.0 + mean_gap / 30.0)) return std::nullopt;

  const Cadence* cadence = cadence_of_gap(static_cast<int64_t>(std::trunc(mean_gap)));
  if (cadence == nullptr) return std::nullopt;

  const double n = static_cast<double>(occurrences.size());
  double amount_sum = 0.0;
  for (const auto& o : occurrences) amount_sum += o.amount;
  const double mean_amount = amount_sum / n;
  if (mean_amount > 0.0) {
    double squares = 0.0;
    for (const auto& o : occurrences) squares += (o.amount - mean_amount) * (o.amount - mean_amount);
    if (std::sqrt(squares / n) / mean_amount > MAX_AMOUNT_SPREAD) return std::nullopt;
  }

  const std::optional<RecurringProfile> profile = named != nullptr ? *named : naming_profile(key, lookup);
  const bool recurring_product = profile && profile->has_recurring_product;
  if (occurrences.size() < (recurring_product ? MIN_OCCURRENCES_WITH_PRODUCT : MIN_OCCURRENCES)) {
    return std::nullopt;
  }
  if (cadence->frequency == "weekly" && occurrences.size() < MIN_WEEKLY_OCCURRENCES && !recurring_product) {
    return std::nullopt;
  }

  std::string ach_des;
  for (const auto& o : occurrences) {
    if (auto keyword = ach_entry_keyword(o.description)) {
      ach_des = *keyword;
      break;
    }
  }

  const Occurrence& first = occurrences.front();
  std::string category;
  bool essential = false;
  bool cancellable = false;
  if (text::is_one_of(first.category, BILL_CATEGORIES)) {
    essential = true;
    cancellable = false;
    category = profile && text::is_one_of(profile->display_category, BILL_CATEGORIES)
                   ? std::string_view(profile->display_category)
                   : first.category;
  } else if (profile) {
    category = profile->display_category;
    essential = profile->is_essential;
    cancellable = profile->first_product_cancellable.value_or(!profile->is_essential);
  } else {
    essential = text::ascii_iequals(first.tx_type, "loan_payment") ||
                contains_any(first.description, BILL_PAYEE_KEYWORDS) ||
                contains_any(first.description, CARD_PAYMENT_PHRASES);
    cancellable = !essential;
    category = first.category.empty() ? std::string_view("Uncategorized") : first.category;
  }
  cancellable = cancellable && is_cancellable_charge(profile ? &*profile : nullptr, category, first.description);

  const std::string_view last_charged = occurrences.back().date;
  bool active = false;
  if (const auto last = time::parse_ymd(last_charged)) {
    active = today_days - time::days_from_civil(*last) <= cadence->active_window;
  }

  json::Value item = json::Value::object();
  item["ach_des"] = std::move(ach_des);
  item["amount"] = format_dollars(mean_amount);
  item["annual_cost"] = format_dollars(mean_amount * cadence->yearly_multiplier);
  item["cancellable"] = cancellable;
  item["category"] = std::move(category);
  item["frequency"] = std::string(cadence->frequency);
  item["functional_group"] = profile ? profile->functional_group : std::string();
  item["is_active"] = active;
  item["is_essential"] = essential;
  item["last_charged"] = std::string(last_charged);
  item["merchant"] = key;
  item["next_expected"] = next_occurrence_date(last_charged, cadence->frequency);
  item["occurrences"] = static_cast<uint64_t>(occurrences.size());
  return item;
}

// Whether each distinct description of `cleaned` keeps its cleaned name as its
// key, index for index, in slices on threads of their own: one by one they took
// most of the run.
std::vector<uint8_t> keyed_descriptions(const CleanedDescriptions& cleaned) {
  std::vector<uint8_t> keyed(cleaned.descriptions.size());
  in_description_slices(keyed.size(), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) keyed[i] = has_merchant_key(cleaned.descriptions[i]) ? 1 : 0;
  });
  return keyed;
}

// `given` (may be null): the cleaned names of the records' descriptions.
json::Value recurring_report(const RecordFieldsSource& records, const RecurringProfileLookup& lookup,
                             const RecurringDescriptions* known, const CleanedDescriptions* given = nullptr) {
  FirstSeenGroups<Occurrence> groups;
  DescriptionMemo memo;
  // Without keys worked out before, those of every distinct description are
  // worked out at once, and each record finds its own by index.
  CleanedDescriptions own;
  const CleanedDescriptions* cleaned = given != nullptr && given->of_each.size() == records.size() ? given : nullptr;
  if (known == nullptr && cleaned == nullptr) cleaned = &(own = clean_record_descriptions(records));
  // With each record's distinct description at hand, a description's key and its
  // group are found once, not once for each of its records: the key, and so the
  // group, are the description's alone. Without `known` the keys are worked out
  // at once; from it, by index when it was made of these very names.
  constexpr uint32_t NOT_YET = UINT32_MAX;
  std::vector<uint32_t> group_of;
  std::vector<KnownKey> key_of_description;
  if (cleaned != nullptr) {
    group_of.assign(cleaned->descriptions.size(), NOT_YET);
    key_of_description.resize(cleaned->descriptions.size());
    in_description_slices(key_of_description.size(), [&](size_t begin, size_t end) {
      for (size_t d = begin; d < end; ++d) {
        if (known == nullptr) {
          const bool keyed = has_merchant_key(cleaned->descriptions[d]);
          key_of_description[d] = {keyed ? std::string_view(cleaned->names[d]) : std::string_view(), true};
        } else if (known->source.get() == cleaned) {
          key_of_description[d] = known->key_at(d);
        } else {
          key_of_description[d] = known->key_of(cleaned->descriptions[d]);
        }
      }
    });
  }
  std::string key;
  // The occurrence's group, found by its key the first time `group` is asked for.
  const auto add_to_group = [&](uint32_t& group, std::string_view occurrence_key, const Occurrence& occurrence) {
    if (group == NOT_YET) {
      key = recurring_merchant_key(occurrence_key);
      group = static_cast<uint32_t>(groups.index_of(key));
    }
    groups.at(group).push_back(occurrence);
  };
  if (cleaned == nullptr) {
    // A description found among the kept ones finds its group once, by its index.
    std::vector<uint32_t> group_of_known(known->keyed.size(), NOT_YET);
    records.for_each([&](const RecordFields& tx, size_t) {
      const auto selected = select_recurring(tx, memo, known, nullptr);
      if (!selected) return;
      const auto [occurrence_key, occurrence] = occurrence_of(tx, *selected);
      if (selected->description == NO_DESCRIPTION) {
        key = recurring_merchant_key(occurrence_key);
        groups.group(key).push_back(occurrence);
        return;
      }
      add_to_group(group_of_known[selected->description], occurrence_key, occurrence);
    });
  } else {
    // Each record is selected in slices on threads of their own, and the groups
    // then take the occurrences in record order. A description no facts had goes
    // into its slice's own memo, kept while the occurrences view it.
    std::vector<Selected> selected(records.size());
    std::mutex memos_mutex;
    std::list<DescriptionMemo> memos;
    in_description_slices(records.size(), [&](size_t begin, size_t end) {
      DescriptionMemo own_memo;
      records.for_range(begin, end, [&](const RecordFields& tx, size_t i) {
        const uint32_t d = cleaned->of_each[i];
        selected[i] = select_recurring(tx, own_memo, known, &key_of_description[d]).value_or(Selected{});
      });
      if (own_memo.empty()) return;
      std::lock_guard lock(memos_mutex);
      memos.push_back(std::move(own_memo));
    });
    records.for_each([&](const RecordFields& tx, size_t i) {
      if (selected[i].key.empty()) return;
      const auto [occurrence_key, occurrence] = occurrence_of(tx, selected[i]);
      add_to_group(group_of[cleaned->of_each[i]], occurrence_key, occurrence);
    });
  }

  // One merchant written in several ways is one charge.
  auto& all = groups.groups();
  const MerchantGroups merchants =
      join_charge_groups(all, [](const Occurrence& o) { return o.amount; }, lookup);
  const int64_t today_days = time::days_from_civil(time::today());
  ReportItems charges;
  for (size_t g = 0; g < all.size(); ++g) {
    if (merchants.joins[g] != g) continue;
    const auto* named = merchants.looked_up[g] != 0 ? &merchants.profiles[g] : nullptr;
    if (auto item = evaluate_recurring_group(all[g].first, all[g].second, lookup, named, today_days)) {
      charges.push_back(std::move(*item));
    }
  }
  sort_by_annual_cost_desc(charges);

  json::Value report = json::Value::object();
  report["summary"] = recurring_charge_summary(charges);
  report["recurring_charges"] = std::move(charges);
  return report;
}

}  // namespace

json::Value detect_recurring_charges(json::RecordList transactions, const RecurringProfileLookup& lookup) {
  return recurring_report(RecordFieldsSource(transactions), lookup, nullptr);
}

json::Value detect_recurring_charges(std::span<const RecordFields> transactions,
                                     const RecurringProfileLookup& lookup) {
  return recurring_report(RecordFieldsSource(transactions), lookup, nullptr);
}

json::Value detect_recurring_charges(std::span<const RecordFields> transactions, const RecurringProfileLookup& lookup,
                                     const RecurringDescriptions* known, const CleanedDescriptions* cleaned) {
  return recurring_report(RecordFieldsSource(transactions), lookup, known, cleaned);
}

json::Value detect_recurring_charges(std::span<const RecordFields> transactions, const RecurringProfileLookup& lookup,
                                     const CleanedDescriptions& cleaned) {
  return recurring_report(RecordFieldsSource(transactions), lookup, nullptr, &cleaned);
}

std::shared_ptr<const RecurringDescriptions> recurring_descriptions(
    std::shared_ptr<const CleanedDescriptions> cleaned) {
  auto out = std::make_shared<RecurringDescriptions>();
  const size_t count = cleaned->descriptions.size();
  out->keyed = keyed_descriptions(*cleaned);
  if (count > 0) {
    out->slots.assign(std::bit_ceil(2 * count), 0);
    const size_t mask = out->slots.size() - 1;
    for (size_t d = 0; d < count; ++d) {
      size_t i = TextHash{}(cleaned->descriptions[d]) & mask;
      while (out->slots[i] != 0) i = (i + 1) & mask;
      out->slots[i] = static_cast<uint32_t>(d + 1);
    }
  }
  out->source = std::move(cleaned);
  return out;
}

std::shared_ptr<const RecurringDescriptions> recurring_descriptions(const CleanedDescriptions& cleaned) {
  return recurring_descriptions(std::shared_ptr<const CleanedDescriptions>(std::shared_ptr<void>(), &cleaned));
}

std::shared_ptr<const RecurringDescriptions> recurring_descriptions(std::span<const RecordFields> records) {
  std::vector<std::string_view> descriptions;
  descriptions.reserve(records.size());
  for (const RecordFields& record : records) descriptions.push_back(record.description);
  return recurring_descriptions(std::make_shared<const CleanedDescriptions>(clean_distinct_descriptions(descriptions)));
}

size_t recurring_descriptions_bytes(const RecurringDescriptions& descriptions) {
  // The names and descriptions are the source's, kept on their own.
  return sizeof(descriptions) + descriptions.keyed.capacity() + descriptions.slots.capacity() * sizeof(uint32_t);
}

std::string next_occurrence_date(std::string_view date_text, std::string_view frequency) {
  const auto parsed = time::parse_ymd(date_text);
  if (!parsed) return {};
  const date::sys_days day{*parsed};
  const auto plus_days = [&](int days) { return time::format_ymd(date::year_month_day{day + date::days{days}}); };
  if (frequency == "weekly") return plus_days(7);
  if (frequency == "biweekly") return plus_days(14);
  if (frequency == "semimonthly") return plus_days(15);
  if (frequency == "quarterly") return plus_days(91);
  if (frequency == "semiannual") return plus_days(183);
  if (frequency == "monthly") {
    const date::year_month next_month = parsed->year() / parsed->month() + date::months{1};
    if (!next_month.ok()) return plus_days(30);
    date::year_month_day next = next_month / parsed->day();
    if (!next.ok()) next = date::year_month_day{next_month / date::last};
    return time::format_ymd(next);
  }
  if (frequency == "annual") {
    const date::year next_year = parsed->year() + date::years{1};
    if (!next_year.ok()) return plus_days(365);
    date::year_month_day next = next_year / parsed->month() / parsed->day();
    if (!next.ok()) next = next_year / parsed->month() / date::day{28};
    return time::format_ymd(next);
  }
  return plus_days(30);
}

bool is_cancellable_charge(const RecurringProfile* profile, std::string_view category,
                           std::string_view description) {
  const std::string lowered_category = text::ascii_lower(category);
  if (text::is_one_of(std::string_view(lowered_category), NOT_CANCELLABLE_CATEGORIES)) return false;
  if (lower_has_any_word(description, MONEY_MOVED_WORDS) || lower_has_any_word(description, BILL_WORDS)) return false;
  if (profile != nullptr) {
    const std::string type = text::ascii_lower(profile->merchant_type);
    if (text::is_one_of(std::string_view(type), NOT_CANCELLABLE_TYPES)) return false;
    const std::string profile_category = text::ascii_lower(profile->display_category);
    if (text::is_one_of(std::string_view(profile_category), NOT_CANCELLABLE_CATEGORIES)) return false;
    // A product is cancellable by default; only one that recurs makes a subscription.
    if (type == "subscription" || (profile->first_product_cancellable == true && profile->has_recurring_product)) {
      return true;
    }
  }
  return lower_has_any_word(category, SUBSCRIPTION_WORDS);
}

bool is_bill_charge(const json::Value& charge) {
  const std::string_view merchant = tx_text(charge, "merchant");
  if (lower_has_any_word(merchant, MONEY_MOVED_WORDS)) return false;
  // Essential is no test: groceries and fuel are essential and bought often, but
  // are no bills.
  const json::Value* cancellable = json::find(charge, "cancellable");
  if (cancellable != nullptr && cancellable->is_boolean() && cancellable->get<bool>()) return true;
  const std::string category = text::ascii_lower(tx_text(charge, "category"));
  return text::is_one_of(std::string_view(category), BILL_LIKE_CATEGORIES) || lower_has_any_word(merchant, BILL_WORDS);
}

std::string recurring_merchant_key(std::string_view cleaned_name) {
  // Short words with digits ("NO 2", "24") stay: they more often name than number.
  const auto varies = [](std::string_view word) {
    if (word.size() < 4) return false;
    if (std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    if (word.size() < 5) return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
      const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return u >= 'A' && u <= 'Z' && std::string_view("AEIOU").find(u) == std::string_view::npos;
    });
  };
  std::string key;
  bool first = true;
  for (std::string_view word : text::split(cleaned_name, " ")) {
    if (word.empty()) continue;
    if (!first && varies(word)) continue;
    if (!key.empty()) key += ' ';
    key += word;
    first = false;
  }
  return key.empty() ? std::string(cleaned_name) : key;
}

namespace {

// The first four letters and digits of a key: the groups of one merchant written
// in several ways nearly always share them, and only groups that share them with
// another are looked up before their charges are judged.
std::string key_start(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == ' ' || out.size() == 4) break;
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

}  // namespace

MerchantGroups join_merchant_groups(std::span<const std::string> keys, std::span<const GroupCharges> groups,
                                    const RecurringProfileLookup& lookup) {
  MerchantGroups out;
  out.joins.resize(keys.size());
  out.profiles.resize(keys.size());
  out.looked_up.assign(keys.size(), 0);
  for (size_t g = 0; g < keys.size(); ++g) out.joins[g] = g;
  if (!lookup) return out;
  // Only groups that charge one price that another group charges too, of the same
  // start or charged more than once, are looked up: a merchant's spellings bill
  // one price, and most merchants of a long history have no second spelling.
  std::unordered_map<std::string, std::vector<size_t>> alike;
  for (size_t g = 0; g < keys.size(); ++g) {
    if (!groups[g].one_price_cents) continue;
    const std::string price = std::to_string(*groups[g].one_price_cents);
    alike[key_start(keys[g]) + ' ' + price].push_back(g);
    if (groups[g].count >= 2) alike[price].push_back(g);
  }
  for (const auto& [start_and_price, members] : alike) {
    if (members.size() < 2) continue;
    for (size_t g : members) out.looked_up[g] = 1;
  }
  // A profile names a group's merchant, or the group charges the price of a
  // group whose merchant the same profile names (a bank's other spelling of it:
  // "VZWRLSS*APOCC" beside "VERIZON WIRELESS").
  std::vector<std::optional<RecurringProfile>> found(keys.size());
  std::vector<std::string> names(keys.size());
  std::unordered_map<std::string, size_t> largest;  // display name (upper case) -> its largest naming group
  std::set<std::pair<std::string, int64_t>> named_prices;
  for (size_t g = 0; g < keys.size(); ++g) {
    if (out.looked_up[g] == 0) continue;
    found[g] = lookup(keys[g]);
    if (!found[g] || found[g]->display_name.empty()) continue;
    names[g] = text::ascii_upper(found[g]->display_name);
    if (!profile_names_merchant(keys[g], found[g]->display_name)) continue;
    out.profiles[g] = found[g];
    const auto [at, added] = largest.try_emplace(names[g], g);
    if (!added && groups[g].count > groups[at->second].count) at->second = g;
    if (groups[g].one_price_cents) named_prices.emplace(names[g], *groups[g].one_price_cents);
  }
  for (size_t g = 0; g < keys.size(); ++g) {
    if (names[g].empty()) continue;
    const auto target = largest.find(names[g]);
    if (target == largest.end()) continue;
    const bool joins = out.profiles[g] || (groups[g].one_price_cents &&
                                           named_prices.contains({names[g], *groups[g].one_price_cents}));
    if (!joins) continue;
    out.joins[g] = target->second;
    out.profiles[g] = out.profiles[target->second];
  }
  return out;
}

GroupCharges group_charges(std::span<const double> amounts) {
  GroupCharges out{amounts.size(), std::nullopt};
  for (double amount : amounts) {
    if (!std::isfinite(amount)) return {amounts.size(), std::nullopt};
    const auto cents = static_cast<int64_t>(std::llround(amount * 100.0));
    if (out.one_price_cents && *out.one_price_cents != cents) return {amounts.size(), std::nullopt};
    out.one_price_cents = cents;
  }
  return out;
}

std::optional<RecurringProfile> naming_profile(std::string_view key, const RecurringProfileLookup& lookup) {
  if (!lookup) return std::nullopt;
  std::optional<RecurringProfile> profile = lookup(key);
  if (profile && !profile_names_merchant(key, profile->display_name)) profile.reset();
  return profile;
}

std::optional<std::string_view> frequency_of_gap(int64_t whole_days) {
  const Cadence* cadence = cadence_of_gap(whole_days);
  if (cadence == nullptr) return std::nullopt;
  return cadence->frequency;
}

namespace {

// Day `k` of the month `months` after the first of `ym` (k clamped to the month's
// last day), as days since the epoch.
int64_t day_of_month_at(date::year_month ym, int months, unsigned k) {
  const date::year_month at = ym + date::months{months};
  const unsigned last = static_cast<unsigned>(date::year_month_day_last{at.year(), date::month_day_last{at.month()}}.day());
  return time::days_from_civil(date::year_month_day{at.year(), at.month(), date::day{std::min(k, last)}});
}

constexpr int64_t TWICE_MONTHLY_SLACK_DAYS = 3;
constexpr size_t TWICE_MONTHLY_MIN_DATES = 4;

}  // namespace

bool falls_twice_a_month(std::span<const std::string_view> dates) {
  std::vector<date::year_month_day> days;
  for (std::string_view d : dates) {
    if (const auto day = time::parse_ymd(d)) days.push_back(*day);
  }
  if (days.size() < TWICE_MONTHLY_MIN_DATES) return false;
  bool every_gap_14 = true;
  for (size_t i = 1; i < days.size(); ++i) {
    if (time::days_from_civil(days[i]) - time::days_from_civil(days[i - 1]) != 14) every_gap_14 = false;
  }
  if (every_gap_14) return false;
  const date::year_month first{days.front().year(), days.front().month()};
  // Two days of the month (31 meaning the last), 10 to 20 days apart; each date
  // must lie within the slack of one of them, in its own month or a neighbour, and
  // no day of a month may be taken twice.
  for (unsigned k1 = 1; k1 <= 21; ++k1) {
    for (unsigned k2 = k1 + 10; k2 <= std::min(31u, k1 + 20); ++k2) {
      std::vector<int64_t> taken;
      bool fits = true;
      bool used[2] = {false, false};
      for (const auto& day : days) {
        const int64_t at = time::days_from_civil(day);
        const int month = (static_cast<int>(day.year()) - static_cast<int>(first.year())) * 12 +
                          static_cast<int>(static_cast<unsigned>(day.month())) -
                          static_cast<int>(static_cast<unsigned>(first.month()));
        int64_t best_slot = -1;
        int64_t best_off = TWICE_MONTHLY_SLACK_DAYS + 1;
        int which = 0;
        for (int m = month - 1; m <= month + 1; ++m) {
          for (int j = 0; j < 2; ++j) {
            const int64_t off = std::llabs(at - day_of_month_at(first, m, j == 0 ? k1 : k2));
            if (off < best_off) {
              best_off = off;
              best_slot = static_cast<int64_t>(m) * 2 + j;
              which = j;
            }
          }
        }
        if (best_slot < 0 || std::find(taken.begin(), taken.end(), best_slot) != taken.end()) {
          fits = false;
          break;
        }
        taken.push_back(best_slot);
        used[which] = true;
      }
      if (fits && used[0] && used[1]) return true;
    }
  }
  return false;
}

std::optional<std::string_view> ach_entry_keyword(std::string_view description) {
  const std::string upper = text::ascii_upper(description);
  const std::string_view d(upper);
  const auto keywords = ach_keywords();
  if (const size_t des = d.find("DES:"sv); des != std::string_view::npos) {
    const auto rest = d.substr(des + 4);
    const auto word = rest.substr(0, rest.find_first_of(" \t"sv));
    if (!word.empty()) {
      for (auto keyword : keywords) {
        if (word.starts_with(keyword)) return keyword;
      }
    }
  }
  for (auto keyword : keywords) {
    for (size_t p = d.find("DES"sv); p != std::string_view::npos; p = d.find("DES"sv, p + 1)) {
      if (d.substr(p + 3).starts_with(keyword)) return keyword;
    }
  }
  return std::nullopt;
}

}  // namespace kiru::analytics
