/*
 * Decides which way a transaction's money flows and which category it is shown under. The sign is
 * read by account: on a credit account a positive amount is spending, on others a negative one is.
 * The spending, income and flow-kind rules are templates over a small reader, so the JSON and the
 * plain-field forms cannot drift apart. The category lookups fall back to "Uncategorized" for a
 * missing or empty entry, and the frequency helpers scale an amount to a year or a month.
 */
#include "analytics/flow.h"
#include "analytics/flow_testing.h"

#include <array>
#include <cmath>

#include "analytics/name_cleaning.h"
#include "analytics/tx_members.h"
#include "common/text.h"

namespace kiru::analytics {

namespace {

using namespace std::string_view_literals;

// Compared byte for byte, so a category in another letter case is not an expense category. "Tax"
// and "Uncategorized" are not in the list; sign_aware_category tests them by name.
constexpr std::array EXPENSE_CATEGORIES = {
    "Food & Dining"sv,   "Groceries"sv,     "Shopping"sv,         "Transportation"sv,
    "Travel"sv,          "Entertainment"sv, "Health & Medical"sv, "Utilities & Phone"sv,
    "Housing"sv,         "Insurance"sv,     "Education"sv,        "Software & Subscriptions"sv,
    "Charity & Gifts"sv, "Personal Care"sv, "Business"sv,
};

// Written in upper case because they are searched in upper-cased text; a phrase with lower-case
// letters would never match.
constexpr std::array TRANSFER_PHRASES = {"ONLINE BANKING TRANSFER"sv, "TRANSFER TO ACCT"sv,
                                         "TRANSFER FROM ACCT"sv, "TRANSFER TO CHK"sv,
                                         "TRANSFER FROM CHK"sv};

// Phrases of loan and card payments, searched in the upper-cased description. The
// counterparty's "COLLECTION" test sits between the second and third of these.
constexpr std::array LOAN_PHRASES_BEFORE = {"DES:COLLECTION"sv, "DESCOLLECTION"sv};
constexpr std::array LOAN_PHRASES_AFTER = {
    "LOAN PMT"sv,
    "LOAN PMTS"sv,
    "CRCARDPMT"sv,
    "CARD PAYMENT"sv,
    "DES:PAYMENT"sv,
    "E-PAYMENT"sv,
    "CARD ONLINE DES:PAYMENT"sv,
    "PAYMENT TO CRD"sv,
    "BILL PAYMENT"sv,
    "ACH PMT"sv,
};

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// A merchant's refund or return: "REFUND" or "RETURN" as a word of the
// upper-cased description.
bool reads_as_refund(std::string_view upper_description) {
  return text::contains_whole_words(upper_description, "REFUND"sv) ||
         text::contains_whole_words(upper_description, "RETURN"sv);
}

// Both texts must be upper-cased by the caller, since the search is case-sensitive.
bool looks_like_loan_payment(std::string_view description, std::string_view counterparty) {
  for (auto phrase : LOAN_PHRASES_BEFORE) {
    if (contains(description, phrase)) return true;
  }
  if (contains(counterparty, "COLLECTION"sv)) return true;
  for (auto phrase : LOAN_PHRASES_AFTER) {
    if (contains(description, phrase)) return true;
  }
  return false;
}

// Payments per year, the one scale behind both the yearly and the monthly figures.
double frequency_factor(std::string_view frequency) {
  if (frequency == "weekly") return 52.0;
  if (frequency == "biweekly") return 26.0;
  if (frequency == "semimonthly") return 24.0;
  if (frequency == "quarterly") return 4.0;
  if (frequency == "semiannual") return 2.0;
  if (frequency == "annual") return 1.0;
  return 12.0;  // "monthly" and every unknown spelling
}

// The flow rules, written once over a reader of the members they need: the JSON
// reader looks each member up only when the rule gets to it.
struct JsonFlowReader {
  // The readers hold a reference and are built for a single call, so the transaction only has to
  // outlive that call.
  const json::Value& tx;
  std::optional<double> amount() const { return tx_amount(tx); }
  std::string_view account_type() const { return tx_text(tx, "account_type"); }
  std::string_view tx_type() const { return tx_text(tx, "tx_type"); }
  std::string_view description() const { return tx_text(tx, "description"); }
};

struct FieldsFlowReader {
  const FlowFields& tx;
  std::optional<double> amount() const { return tx.amount; }
  std::string_view account_type() const { return tx.account_type; }
  std::string_view tx_type() const { return tx.tx_type; }
  std::string_view description() const { return tx.description; }
};

template <class Reader>
std::optional<double> spending_outflow_rule(const Reader& tx) {
  const auto amount = tx.amount();
  if (!amount) return std::nullopt;
  const auto tx_type = tx.tx_type();
  // Fees and transfers are not spending, whichever sign they have.
  if (tx_type == "fee" || tx_type == "transfer") return std::nullopt;
  // On a credit account 25.00 gives 25.00 and -25.00 gives nothing; on any other type, empty
  // included, -25.00 gives 25.00 and 25.00 gives nothing. Zero is never spending.
  if (tx.account_type() == "credit") {
    if (*amount > 0.0) return *amount;
  } else if (*amount < 0.0) {
    return -*amount;
  }
  return std::nullopt;
}

template <class Reader>
std::optional<double> income_inflow_rule(const Reader& tx, const IncomeTokens& tokens) {
  const auto amount = tx.amount();
  if (!amount) return std::nullopt;
  // An account of no known type (an imported file's, one without a cached
  // record) is judged as a deposit account; a known type keeps its rule.
  const auto account_type = tx.account_type();
  if (account_type != "checking" && account_type != "savings" && account_type != "depository" &&
      !account_type.empty() && account_type != "unknown") {
    return std::nullopt;
  }
  // Written as a negated comparison so that NaN is turned away together with zero and negative
  // amounts.
  if (!(*amount > 0.0)) return std::nullopt;
  // The tokens are tried before the transaction type, so a deposit typed "transfer" still counts
  // as income when its cleaned name is a token. With no tokens the cost of cleaning the name is
  // saved.
  if (!tokens.empty()) {
    // The cleaned name is upper case already; the set holds upper-case tokens.
    const std::string name = normalize_merchant_name(tx.description());
    if (tokens.contains(name)) return *amount;
  }
  const auto tx_type = tx.tx_type();
  if (tx_type == "fee" || tx_type == "refund" || tx_type == "transfer") return std::nullopt;
  return *amount;
}

template <class Reader>
FlowKind flow_kind_rule(std::string_view category, const Reader& tx) {
  // The category decides before the sign does: 500.00 leaving a checking account under "Loan &
  // Debt" is a transfer, not an expense.
  if (text::ascii_iequals(category, "Investments") || category == "Loan & Debt" ||
      text::ascii_iequals(category, "Transfers & Fees")) {
    return FlowKind::Transfer;
  }
  // With an empty token set, income rests on the amount, the account type and the transaction type
  // alone.
  static const IncomeTokens NO_TOKENS;
  if (income_inflow_rule(tx, NO_TOKENS)) return FlowKind::Income;
  if (spending_outflow_rule(tx)) return FlowKind::Expense;
  // What is left moves no income or spending: a missing or zero amount, a fee, a typed transfer,
  // or a payment into a credit account.
  return FlowKind::Transfer;
}

}  // namespace

std::string_view flow_kind_text(FlowKind kind) {
  switch (kind) {
    case FlowKind::Income:
      return "income";
    case FlowKind::Expense:
      return "expense";
    case FlowKind::Transfer:
      // Leaves the switch for the shared last return, which also covers a value outside the
      // enumeration.
      break;
  }
  return "transfer";
}

// Corrects a category that contradicts the direction of the money, testing in this order: no
// direction, own transfer, inflow, outflow. On a checking account 20.00 under "Groceries" becomes
// "Income", but stays "Groceries" when the description has the word "REFUND"; -200.00 under
// "Income" becomes "Loan & Debt" or "Transfers & Fees".
std::string sign_aware_category(std::string_view category, double amount,
                                std::string_view account_type, std::string_view description,
                                std::string_view counterparty) {
  // Zero, NaN and infinity give no usable direction, so the category stays as it is.
  if (amount == 0.0 || !std::isfinite(amount)) return std::string(category);
  // Any account type with "credit" in it counts, in any letter case.
  const bool credit_account = contains(text::ascii_lower(account_type), "credit"sv);
  const std::string desc = text::ascii_upper(description);
  // Comes before the direction is looked at, so a transfer phrase overrides every category, for
  // money in and money out.
  if (has_own_transfer_phrase(desc)) return "Transfers & Fees";
  const bool inflow = credit_account ? amount < 0.0 : amount > 0.0;
  if (inflow) {
    // Money a merchant gives back is a credit to what was bought there.
    if (is_expense_category(category) && reads_as_refund(desc)) return std::string(category);
    // The refund test above has to run first, or money back for groceries would turn into income
    // here. Other categories, such as "Investments", keep their name on an inflow.
    if (is_expense_category(category) || category == "Tax" || category == "Uncategorized") {
      return "Income";
    }
    return std::string(category);
  }
  // Only "Income" contradicts money going out; every other category is kept.
  if (category != "Income") return std::string(category);
  return looks_like_loan_payment(desc, text::ascii_upper(counterparty)) ? "Loan & Debt"
                                                                        : "Transfers & Fees";
}

// The caller upper-cases the text; this function does not.
bool has_own_transfer_phrase(std::string_view upper_text) {
  for (auto phrase : TRANSFER_PHRASES) {
    if (contains(upper_text, phrase)) return true;
  }
  return false;
}

bool is_expense_category(std::string_view category) {
  for (auto name : EXPENSE_CATEGORIES) {
    if (name == category) return true;
  }
  return false;
}

std::optional<double> is_spending_outflow(const json::Value& tx) {
  return spending_outflow_rule(JsonFlowReader{tx});
}

std::optional<double> is_spending_outflow(const FlowFields& tx) {
  return spending_outflow_rule(FieldsFlowReader{tx});
}

std::optional<double> is_income_inflow(const json::Value& tx, const IncomeTokens& tokens) {
  return income_inflow_rule(JsonFlowReader{tx}, tokens);
}

std::optional<double> is_income_inflow(const FlowFields& tx, const IncomeTokens& tokens) {
  return income_inflow_rule(FieldsFlowReader{tx}, tokens);
}

FlowKind classify_flow_kind(std::string_view category, const json::Value& tx) {
  return flow_kind_rule(category, JsonFlowReader{tx});
}

FlowKind classify_flow_kind(std::string_view category, const FlowFields& tx) {
  return flow_kind_rule(category, FieldsFlowReader{tx});
}

bool is_transfer_or_investment_category(std::string_view category) {
  return text::ascii_iequals(category, "Investments") ||
         text::ascii_iequals(category, "Transfers & Fees");
}

// The view points into the map's entry or at a literal, so it holds only while that entry stays
// unchanged.
std::string_view tx_intel_category_view(const store::TxIntelligenceMap& intel, std::string_view tx_id) {
  const auto it = intel.find(tx_id);
  if (it == intel.end() || it->second.category.empty()) return "Uncategorized";
  return it->second.category;
}

std::string_view shown_category(const store::TxIntelligenceMap& intel, const store::CachedTransaction& tx) {
  const std::string_view classified = tx_intel_category_view(intel, tx.id);
  // The classification wins; the transaction's own category steps in only when the classification
  // is missing, empty or itself "Uncategorized", and only if it is not empty.
  if (classified != "Uncategorized" || tx.category.empty()) return classified;
  return tx.category.view();
}

std::string tx_intel_category(const store::TxIntelligenceMap& intel, std::string_view tx_id) {
  return std::string(tx_intel_category_view(intel, tx_id));
}

std::pair<std::string, std::string> category_and_subcategory_for_tx(
    const store::TxIntelligenceMap& intel, std::string_view tx_id) {
  const auto it = intel.find(tx_id);
  const auto [category, subcategory] = category_and_subcategory_of(it == intel.end() ? nullptr : &it->second);
  // Copies the views into strings, so the answer does not depend on the map's lifetime.
  return {std::string(category), std::string(subcategory)};
}

std::pair<std::string_view, std::string_view> category_and_subcategory_of(
    const store::TxClassification* row) {
  if (row == nullptr) return {"Uncategorized", ""};
  // Both branches are views, so no temporary string is made for the returned view to point into.
  return {row->category.empty() ? std::string_view("Uncategorized") : std::string_view(row->category),
          row->subcategory};
}

std::string category_for_tx(const std::unordered_map<std::string, std::string>& categories,
                            const std::string& tx_id) {
  const auto it = categories.find(tx_id);
  if (it == categories.end() || it->second.empty()) return "Uncategorized";
  return it->second;
}

// Keeps the sign: -10.00 weekly gives -520.00.
double annualize_by_frequency(double amount, std::string_view frequency) {
  return amount * frequency_factor(frequency);
}

// Drops the sign and goes through the yearly figure: -30.00 quarterly is 30 * 4 / 12, or 10.00 a
// month.
double monthly_equivalent(double amount, std::string_view frequency) {
  return std::fabs(amount) * frequency_factor(frequency) / 12.0;
}

}  // namespace kiru::analytics
