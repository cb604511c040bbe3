// The analysis transaction record: the flat JSON object per cached transaction that
// the spending analysis, its detectors and the forecast read, and the small builders
// that work on such objects. Pure transformations; safe from any thread.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analytics/record_fields.h"
#include "categorize/categorizer.h"
#include "common/json.h"
#include "store/intelligence.h"
#include "store/transactions.h"

namespace kiru::analysis {

// Thirteen text members, keys in byte order: "account_id", "account_last_four",
// "account_name", "account_type", "amount", "category", "counterparty_name", "date",
// "description", "id", "institution", "status", "tx_type".
using AnalysisTransaction = json::Value;

// What the record carries of a transaction's account.
struct AccountFacts {
  std::string name;
  std::string last_four;
  std::string type;
  std::string institution;

  bool operator==(const AccountFacts&) const = default;
};
// Account id -> its facts, built by the caller from its accounts.
using AccountTable = std::unordered_map<std::string, AccountFacts>;

// Account types for accounts missing from the table: the spending analysis uses
// "unknown" (never income), the forecast conversion "depository".
inline constexpr std::string_view UNKNOWN_ACCOUNT_TYPE = "unknown";
inline constexpr std::string_view DEPOSITORY_ACCOUNT_TYPE = "depository";

// Those records without the map, for callers that build the list in slices: record
// i for row i (as far as both reach), its "category" the row's own (which
// store::ensure_cached gives as the intelligence category, by the same rule).
void fill_analysis_records(std::span<const store::CachedTransaction> rows, const AccountTable& accounts,
                           std::string_view default_account_type, std::span<AnalysisTransaction> out);

// The same records typed: out[i] holds exactly the texts of fill_analysis_records'
// record i, as views into rows[i], `accounts` and `default_account_type`, which
// must outlive them.
void fill_analysis_fields(std::span<const store::CachedTransaction> rows, const AccountTable& accounts,
                          std::string_view default_account_type, std::span<analytics::RecordFields> out);

// Sets each record's "category" to row i's category in `intel` (as
// transaction_to_analysis_json gives it), for records built before `intel` grew.
void set_record_categories(std::span<const store::CachedTransaction> rows, const store::TxIntelligenceMap& intel,
                           std::span<AnalysisTransaction> out);
// The same for typed records: the categories view `intel`'s texts (or a static one).
void set_field_categories(std::span<const store::CachedTransaction> rows, const store::TxIntelligenceMap& intel,
                          std::span<analytics::RecordFields> out);

// One categoriser input, read from an analysis transaction (its
// "counterparty_name" goes into `counterparty`).
using ClassificationInput = categorize::CategorizerInput;

// The categoriser input of one typed record, its amount given (the JSON form's
// reading of "amount" differs from the typed one's).
ClassificationInput classification_input(const analytics::RecordFields& tx, double amount);

// Adds the ASCII-upper-cased "merchant" text of every item to `merchants`; items
// without a text "merchant" add nothing.
void collect_uppercase_merchants(std::span<const json::Value> items,
                                 std::unordered_set<std::string>& merchants);

// A money text such as "$1234.50": every leading "$" removed, the rest read as a
// whole decimal number; no text, or a rest that does not read, gives 0.
double parse_money_text_or_zero(std::optional<std::string_view> text);

}  // namespace kiru::analysis
