// Sign-aware flow rules: whether a transaction is spending, income or a transfer,
// judged from its signed amount, account type, bank transaction type and category,
// plus the frequency factors used to annualise and monthly-average amounts.
// Pure functions over borrowed inputs; safe to call from any thread at once.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/json.h"
#include "store/intelligence.h"
#include "store/transactions.h"

namespace kiru::analytics {

// The money-flow kind stored as the transaction type of intelligence rows.
enum class FlowKind { Income, Expense, Transfer };

// "income", "expense" or "transfer".
std::string_view flow_kind_text(FlowKind kind);

// Manual-income tokens: cleaned, upper-case merchant names counted as income.
using IncomeTokens = std::unordered_set<std::string>;

// Corrects a merchant-derived category by the direction of the money and by
// transfer and loan phrases of the description. A zero or non-finite amount
// returns the category unchanged.
std::string sign_aware_category(std::string_view category, double amount,
                                std::string_view account_type, std::string_view description,
                                std::string_view counterparty);

// True when the upper-cased `text` names a transfer between the customer's own
// accounts ("ONLINE BANKING TRANSFER", "TRANSFER TO ACCT", ...).
bool has_own_transfer_phrase(std::string_view upper_text);

// True for the 15 spending categories that an inflow turns into "Income".
bool is_expense_category(std::string_view category);

// The members of a transaction the flow tests read, taken from it already (for
// scans that read each record once): texts missing or not text as the empty
// text, `amount` as tx_amount reads it. The views borrow from the transaction.
struct FlowFields {
  std::optional<double> amount;
  std::string_view account_type;
  std::string_view tx_type;
  std::string_view description;
};

// The positive size of the outflow when `tx` (an analysis transaction object) is
// spending; nullopt otherwise (unreadable amount, fee, transfer, wrong direction).
std::optional<double> is_spending_outflow(const json::Value& tx);
std::optional<double> is_spending_outflow(const FlowFields& tx);

// The amount received when `tx` is income on a deposit account; nullopt otherwise.
// A non-empty `tokens` set admits deposits whose cleaned description it names,
// whatever their bank transaction type.
std::optional<double> is_income_inflow(const json::Value& tx, const IncomeTokens& tokens);
std::optional<double> is_income_inflow(const FlowFields& tx, const IncomeTokens& tokens);

// The flow kind of `tx` under `category`; manual-income tokens are not consulted.
FlowKind classify_flow_kind(std::string_view category, const json::Value& tx);
FlowKind classify_flow_kind(std::string_view category, const FlowFields& tx);

// True for "Investments" and "Transfers & Fees", ignoring ASCII case.
bool is_transfer_or_investment_category(std::string_view category);

// Category lookups by transaction id (exact match).
// The intelligence category, or "Uncategorized" when there is no row or its
// category is empty.
std::string tx_intel_category(const store::TxIntelligenceMap& intel, std::string_view tx_id);
// The same as a view into `intel` (or of the literal), for callers that copy nothing.
std::string_view tx_intel_category_view(const store::TxIntelligenceMap& intel, std::string_view tx_id);

// The category a reader shows for `tx`, a transaction of a store read: its
// intelligence category, or for one nothing classified the category the read gave
// it (the bank's own, through the bank-category table, else "Uncategorized").
// A view into `intel`, `tx` or a static text.
std::string_view shown_category(const store::TxIntelligenceMap& intel, const store::CachedTransaction& tx);

// The same pair for an intelligence row already found (nullptr: no row), as
// views into the row or into static texts.
std::pair<std::string_view, std::string_view> category_and_subcategory_of(
    const store::TxClassification* row);

// `amount` (sign kept) times 52, 26, 24, 12, 4, 2 or 1 for "weekly", "biweekly",
// "semimonthly", "monthly", "quarterly", "semiannual", "annual"; any other text
// counts as monthly.
double annualize_by_frequency(double amount, std::string_view frequency);

// |amount| times the same factor, then divided by 12.
double monthly_equivalent(double amount, std::string_view frequency);

}  // namespace kiru::analytics
