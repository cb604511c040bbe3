#include "analytics/suspicious_charges.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analytics/bank_descriptor.h"
#include "analytics/distinct_merchant_names.h"
#include "analytics/flow.h"
#include "analytics/money_text.h"
#include "analytics/record_fields.h"
#include "common/numbers.h"
#include "common/text.h"

namespace kiru::analytics {

namespace {

using namespace std::string_view_literals;

constexpr std::array SUSPICIOUS_EXCLUSION_KEYWORDS = {
    "online banking transfer"sv, "transfer to"sv,  "transfer from"sv,    "mortgage"sv,
    "loan"sv,                    "escrow"sv,       "credit card"sv,      "card payment"sv,
    "e-payment"sv,               "epayment"sv,     "autopay"sv,          "payroll"sv,
    "direct deposit"sv,          "salary"sv,       "wages"sv,            "insurance"sv,
    "geico"sv,                   "state farm"sv,   "allstate"sv,         "progressive"sv,
    "capital one"sv,             "american express"sv, "amex"sv,         "discover"sv,
    "citi card"sv,               "chase"sv,        "wells fargo"sv,      "bank of america"sv,
    "irs "sv,                    "tax "sv,
};

// Outflows of these types count only towards the duplicate keys.
constexpr std::array STATISTICS_EXCLUDED_TYPES = {
    "fee"sv, "deposit"sv, "interest"sv, "loan_payment"sv, "service_charge"sv,
};

constexpr std::array NEVER_FLAGGED_TYPES = {
    "fee"sv,      "atm"sv,      "wire"sv,         "check"sv,          "deposit"sv,
    "interest"sv, "transfer"sv, "loan_payment"sv, "service_charge"sv,
};

constexpr std::array NEW_MERCHANT_TYPES = {"card_payment"sv, "digital_payment"sv, "pos"sv};

constexpr double LARGE_FACTOR = 5.0;
constexpr double LARGE_MINIMUM = 100.0;
constexpr double NEW_MERCHANT_MINIMUM = 500.0;

template <size_t N>
bool suspicious_type_in(std::string_view tx_type, const std::array<std::string_view, N>& types) {
  return std::find(types.begin(), types.end(), tx_type) != types.end();
}

bool excluded_by_keyword(std::string_view description) {
  const std::string lower = text::ascii_lower(description);
  for (auto keyword : SUSPICIOUS_EXCLUSION_KEYWORDS) {
    if (lower.find(keyword) != std::string::npos) return true;
  }
  return false;
}

// An amount as the duplicate check compares it: two amounts are one when their
// money texts are. Below 1e15 the text's digits give a whole number of cents (and
// its sign); from there on each double has a text of its own, so its bits serve.
struct MoneyKey {
  uint64_t value = 0;
  uint8_t kind = 0;  // 0: the cents of a text without a sign, 1: with "-", 2: the bits
  auto operator<=>(const MoneyKey&) const = default;
};

MoneyKey money_key(double amount) {
  if (!(std::fabs(amount) < 1e15)) return {std::bit_cast<uint64_t>(amount), 2};
  const std::string text = numbers::money_text(amount);
  uint64_t cents = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') cents = cents * 10 + static_cast<uint64_t>(c - '0');
  }
  return {cents, static_cast<uint8_t>(!text.empty() && text.front() == '-' ? 1 : 0)};
}

// One spending record as a charge: its amount, its cleaned name's id and its date.
struct SpendingCharge {
  MoneyKey money;
  uint32_t name = 0;
  uint32_t record = 0;
  std::string_view date;  // views the record
};

// Whether each record of `charges` shares its charge with another: the same
// amount from the same name on the same day. Sorted rather than hashed: no
// block per charge.
std::vector<char> duplicated_charges(std::vector<SpendingCharge>& charges, size_t record_count) {
  std::vector<char> duplicated(record_count, 0);
  const auto key = [](const SpendingCharge& c) { return std::tie(c.money, c.name, c.date); };
  std::sort(charges.begin(), charges.end(),
            [&key](const SpendingCharge& a, const SpendingCharge& b) { return key(a) < key(b); });
  for (size_t begin = 0; begin < charges.size();) {
    size_t end = begin + 1;
    while (end < charges.size() && key(charges[end]) == key(charges[begin])) ++end;
    if (end - begin >= 2) {
      for (size_t k = begin; k < end; ++k) duplicated[charges[k].record] = 1;
    }
    begin = end;
  }
  return duplicated;
}

// Whether each distinct description of `cleaned` is excluded by a keyword,
// index for index: worked out once per text, in slices on threads of their own.
std::vector<char> keyword_exclusions(const CleanedDescriptions& cleaned) {
  std::vector<char> excluded(cleaned.descriptions.size());
  in_description_slices(excluded.size(), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) excluded[i] = excluded_by_keyword(cleaned.descriptions[i]);
  });
  return excluded;
}

struct AccountAmounts {
  double sum = 0.0;
  size_t count = 0;
};

json::Value suspicious_item(const RecordFields& tx, const std::string& cleaned, double amount,
                            json::Value reasons) {
  const ParsedDescriptor descriptor = parse_bank_descriptor(tx.description);
  json::Value item = json::Value::object();
  std::string account(tx.account_name);
  account.append(" ...").append(tx.account_last_four);
  item["account"] = std::move(account);
  item["account_id"] = std::string(tx.account_id);
  item["amount"] = format_dollars(amount);
  item["category"] = std::string(tx.category);
  item["clean_description"] = descriptor.display;
  item["counterparty_name"] = std::string(tx.counterparty_name);
  item["date"] = std::string(tx.date);
  item["description"] = std::string(tx.description);
  item["id"] = std::string(tx.id);
  item["institution"] = std::string(tx.institution);
  item["parsed_merchant"] = descriptor.originator.empty() ? cleaned : descriptor.originator;
  item["reasons"] = std::move(reasons);
  item["tx_type"] = std::string(tx.tx_type);
  return item;
}

json::Value suspicious_report(const RecordFieldsSource& records, const CleanedDescriptions* given) {
  std::unordered_map<std::string_view, AccountAmounts> accounts;  // keys view the records

  CleanedDescriptions own;
  const CleanedDescriptions& cleaned_names = given != nullptr ? *given : (own = clean_record_descriptions(records));
  const std::vector<char> keyword_excluded = keyword_exclusions(cleaned_names);
  const auto excluded = [&](size_t i) { return keyword_excluded[cleaned_names.of_each[i]] != 0; };
  // How often each name comes, by its id.
  std::vector<uint32_t> merchant_counts(cleaned_names.first_of_name.size(), 0);
  std::vector<SpendingCharge> charges;
  charges.reserve(records.size());
  // Each record's spending, read once for both passes.
  std::vector<std::optional<double>> spent(records.size());
  records.for_each([&](const RecordFields& tx, size_t i) {
    const bool statistics_excluded = suspicious_type_in(tx.tx_type, STATISTICS_EXCLUDED_TYPES);
    const uint32_t name = cleaned_names.name_id_of(i);
    const auto amount = is_spending_outflow(tx.flow());
    if (!amount) return;
    spent[i] = amount;
    charges.push_back({money_key(*amount), name, static_cast<uint32_t>(i), tx.date});
    if (statistics_excluded) return;
    if (name != CleanedDescriptions::NO_NAME) ++merchant_counts[name];
    if (tx.status == "pending") return;
    if (excluded(i)) return;
    auto& account = accounts[tx.account_id];
    account.sum += *amount;
    ++account.count;
  });
  const std::vector<char> duplicated = duplicated_charges(charges, records.size());
  std::vector<SpendingCharge>().swap(charges);

  std::unordered_set<std::string_view> reported_ids;
  ReportItems flagged;
  records.for_each([&](const RecordFields& tx, size_t i) {
    if (tx.status == "pending") return;
    if (!spent[i]) return;
    if (reported_ids.contains(tx.id)) return;
    if (suspicious_type_in(tx.tx_type, NEVER_FLAGGED_TYPES)) return;
    if (excluded(i)) return;

    const std::string& cleaned = cleaned_names.name_of(i);
    const double a = *spent[i];
    // Most records have no reason: the list is made only for those that do.
    std::vector<std::string> reasons;
    if (auto account = accounts.find(tx.account_id); account != accounts.end()) {
      const double mean = account->second.sum / static_cast<double>(account->second.count);
      if (a > LARGE_FACTOR * mean && a > LARGE_MINIMUM) {
        reasons.push_back("Unusually large -- " + format_dollars(a) + " vs your typical " + format_dollars(mean));
      }
    }
    const uint32_t name = cleaned_names.name_id_of(i);
    if (suspicious_type_in(tx.tx_type, NEW_MERCHANT_TYPES) && name != CleanedDescriptions::NO_NAME &&
        a > NEW_MERCHANT_MINIMUM && merchant_counts[name] == 1) {
      reasons.push_back("Large charge (" + format_dollars(a) + ") from a merchant not seen before");
    }
    if (duplicated[i] != 0) {
      reasons.push_back("Possible duplicate -- same amount (" + format_dollars(a) + ") same day");
    }
    if (reasons.empty()) return;
    reported_ids.emplace(tx.id);
    flagged.push_back(suspicious_item(tx, cleaned, a, json::Value(std::move(reasons))));
  });
  sort_by_date_desc(flagged);

  ReportItems clusters = cluster_suspicious_items(flagged);
  json::Value result = json::Value::object();
  result["cluster_count"] = static_cast<uint64_t>(clusters.size());
  result["clusters"] = std::move(clusters);
  result["count"] = static_cast<uint64_t>(flagged.size());
  result["suspicious_transactions"] = std::move(flagged);
  return result;
}

}  // namespace

json::Value detect_suspicious_charges(std::span<const json::Value> transactions) {
  return suspicious_report(RecordFieldsSource(transactions), nullptr);
}

json::Value detect_suspicious_charges(std::span<const RecordFields> transactions) {
  return suspicious_report(RecordFieldsSource(transactions), nullptr);
}

json::Value detect_suspicious_charges(std::span<const RecordFields> transactions,
                                      const CleanedDescriptions& cleaned) {
  return suspicious_report(RecordFieldsSource(transactions), &cleaned);
}

}  // namespace kiru::analytics
