// The transaction categoriser: one category per transaction of a batch, from
// merchant intelligence, then the category rules, then the payee category cache,
// and one model request for whatever is left. Thread-safe: runs share only the
// payee cache, which each copies at its start and replaces at its end.
#pragma once
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::categorize {

// The twenty category names, in the order the prompt lists them.
inline constexpr std::array<std::string_view, 20> CATEGORIES = {
    "Food & Dining",   "Groceries",   "Shopping",
    "Transportation",  "Travel",      "Entertainment",
    "Health & Medical", "Utilities & Phone", "Housing",
    "Income",          "Insurance",   "Education",
    "Software & Subscriptions", "Tax", "Loan & Debt",
    "Investments",     "Charity & Gifts", "Transfers & Fees",
    "Personal Care",   "Business",
};

// What no source decided.
inline constexpr std::string_view UNCATEGORIZED = "Uncategorized";

// Recorded by the analyses that cache categoriser results.
inline std::string_view categorizer_version() { return "v2-sign-aware"; }

// True when `name` is one of CATEGORIES exactly.
bool is_known_category(std::string_view name);

// One transaction as the categoriser receives it.
struct CategorizerInput {
  std::string description;
  std::string counterparty;  // may be empty
  std::string category;      // carried along, not read
  std::string tx_type;       // carried along, not read
  std::string account_type;  // "" when unknown
  double amount = 0;         // signed, as the bank gave it
  // The bank's own category ("" when none): it decides, as given, when it is one
  // of CATEGORIES and neither the merchant, a rule nor the payee cache does.
  std::string bank_category;
  // The description's cleaned name (analytics::normalize_merchant_name) when the
  // caller has it already; a view of the caller's, alive through the call.
  std::optional<std::string_view> merchant_name = std::nullopt;

  bool operator==(const CategorizerInput&) const = default;
};

// One category per input, in input order; "Uncategorized" where nothing decided.
// Saves the payee cache at the end of every run. Blocks for the model request
// when one is needed. Never fails: problems are logged and decide less.
std::vector<std::string> categorize_transactions(const std::vector<CategorizerInput>& inputs);

// "N. payee" per key, in the given order, N counted from first_number + 1. A key
// missing from `payees` shows an empty payee.
std::vector<std::string> number_payees_for_prompt(const std::vector<std::string>& ordered_keys,
                                                  size_t first_number,
                                                  const std::map<std::string, std::string>& payees);

// The whole prompt for the numbered payee lines.
std::string build_categorization_prompt(const std::vector<std::string>& payee_lines);

// Payee key -> category from the model's reply: a JSON object (code fences
// allowed) mapping numbers 1..ordered_keys.size() to names of CATEGORIES; other
// members are skipped. A reply that is not JSON is logged and gives an empty map.
std::map<std::string, std::string> parse_categorization_reply(
    std::string_view reply, const std::vector<std::string>& ordered_keys);

}  // namespace kiru::categorize
