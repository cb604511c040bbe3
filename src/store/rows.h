// How store readers turn result rows into values: the row filter, the row loop,
// a builder for JSON row objects, and every row mapping with the select list it
// expects (mappings read by position, so a query's select list and its mapping
// agree column for column). Stateless; use inside a store operation only.
//
// Mappings give the value or the error of the first column read that failed;
// the row loop drops failed rows with "[ZurivoVirid] skipped row: {}". JSON row
// objects are json::Value, so their keys print in byte order.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "store/db.h"
#include "store/imports.h"
#include "store/manual_accounts.h"
#include "store/transactions.h"

namespace kiru::store {

// ---- Row filter and row loop ----

// Logs "[ZurivoVirid] skipped row: {error}" at warning level.
void log_skipped_row(std::string_view error);

// The row when it converted; otherwise logs the skip and gives nothing.
template <class T>
std::optional<T> skip_bad_row(Result<T> row) {
  if (row) return std::move(*row);
  log_skipped_row(row.error());
  return std::nullopt;
}

// Steps a prepared and bound statement to its end, calling `visit`
// (void(const Row&)) on each row. A failed step is logged like a bad row and ends
// the rows.
template <class Visit>
void visit_rows(Statement& stmt, Visit&& visit) {
  for (;;) {
    Result<bool> stepped = stmt.step();
    if (!stepped) {
      log_skipped_row(stepped.error());
      stmt.reset();
      return;
    }
    if (!*stepped) return;
    visit(stmt.row());
  }
}

// Steps a prepared and bound statement to its end, passing each row that `map`
// (Result<T>(const Row&)) converts to `sink` (void(T&&)). A failed step is
// logged like a bad row and ends the rows.
template <class Map, class Sink>
void for_each_row(Statement& stmt, Map&& map, Sink&& sink) {
  visit_rows(stmt, [&](const Row& row) {
    if (auto value = skip_bad_row(map(row))) sink(std::move(*value));
  });
}

// The converted rows, in the query's order; room for `expected` rows is made first.
template <class Map>
auto collect_rows(Statement& stmt, Map&& map, size_t expected = 0) {
  using T = typename std::invoke_result_t<Map&, const Row&>::value_type;
  std::vector<T> out;
  out.reserve(expected);
  for_each_row(stmt, map, [&out](T&& v) { out.push_back(std::move(v)); });
  return out;
}

// The rows of `sql`, its ?1 bound to the text `key`, each through `map`, in the
// query's order. A statement that cannot be prepared or bound throws (`must`).
template <class Map>
auto collect_rows_with_key(const Db& db, std::string_view sql, std::string_view key, Map&& map) {
  auto stmt = must(db.prepare(sql));
  must(stmt.bind_text(1, key));
  return collect_rows(stmt, map);
}

// The same for a `fill` (Status(const Row&, T&)) that reads each row straight into
// a record made in place at the end of the list: no record is moved. A row that
// fails is logged like a bad row and taken off again.
template <class T, class Fill>
std::vector<T> collect_rows_in_place(Statement& stmt, Fill&& fill, size_t expected = 0) {
  std::vector<T> out;
  out.reserve(expected);
  visit_rows(stmt, [&](const Row& row) {
    if (Status filled = fill(row, out.emplace_back()); !filled) {
      out.pop_back();
      log_skipped_row(filled.error());
    }
  });
  return out;
}

// ---- JSON row objects ----

// A double as JSON: a number, or null when not finite.
json::Value json_number(double v);

// Builds one JSON row object. Each call reads one column and puts its value
// under `key`; after the first failed read the rest are skipped and done()
// gives that read's error.
class JsonRow {
 public:
  explicit JsonRow(const Row& row) : row_(row) {}
  JsonRow& text(int col, std::string_view key);
  JsonRow& opt_text(int col, std::string_view key);  // null for NULL
  JsonRow& i32(int col, std::string_view key);
  JsonRow& flag(int col, std::string_view key);      // 32-bit integer, true when not 0
  JsonRow& real(int col, std::string_view key);
  JsonRow& json_text(int col, std::string_view key);  // parsed; null when not JSON
  Result<json::Value> done();

 private:
  template <class T>
  JsonRow& put(Result<T> value, std::string_view key);
  const Row& row_;
  json::Value obj_ = json::Value::object();
  std::optional<std::string> error_;
};

// ---- Bank rows ----

inline constexpr std::string_view CACHED_TRANSACTION_COLUMNS =
    "t.id, t.account_id, t.amount, t.date, t.description, "
    "COALESCE(NULLIF(i.category,''), 'Uncategorized') AS category, "
    "t.counterparty, t.tx_type, t.status, t.excluded, t.merchant_override, t.source_type, "
    "t.category AS bank_category";
// `excluded` that is not a 32-bit integer reads as false and keeps the row.
// Column 12, when the row has one, is the bank's own category: a row nothing
// classified ("Uncategorized") reads as bank_category_or_uncategorized of it. A
// read whose column 5 is empty joins the classification itself: column 12's text
// is then left in `category` for it.
Result<CachedTransaction> read_cached_transaction_row(const Row& row);
// The same into `tx` (for collect_rows_in_place); after a failure `tx` is partly written.
Status read_cached_transaction_row(const Row& row, CachedTransaction& tx);
// What a row nothing classified shows for the bank's category `bank_category`:
// the program's category the bank-category table names for it, else
// "Uncategorized".
std::string_view bank_category_or_uncategorized(std::string_view bank_category);

inline constexpr std::string_view CACHED_ACCOUNT_COLUMNS =
    "id, name, last_four, account_type, subtype, institution, enrollment_id, "
    "balance_available, balance_ledger";
// CachedAccount: `type` from account_type; balances text or null.
Result<json::Value> read_cached_account_row(const Row& row);

// Column 1 of each row of a PRAGMA table_info statement, in row order. Unreadable
// rows are left out and a failed step ends the rows, silently; `complete` (when
// given) tells whether the rows ran to their end.
std::vector<std::string> read_table_column_names(Statement& stmt, bool* complete = nullptr);

// Columns of the advanced transaction search, `t` = transactions, `i` = its
// left-joined transaction_intelligence row.
inline constexpr std::string_view ADVANCED_TRANSACTION_COLUMNS =
    "t.id, t.account_id, t.amount, t.date, t.description, t.category, t.counterparty, "
    "t.tx_type, t.status, t.excluded, t.merchant_override, "
    "COALESCE(i.category, '') as intel_category, COALESCE(i.subcategory, '') as intel_subcategory";
// Thirteen keys; `category` is the bank's own; every column required, `excluded` too.
Result<json::Value> read_advanced_transaction_row(const Row& row);

// ---- Budget, bill and notification rule rows ----

inline constexpr std::string_view BUDGET_CATEGORY_COLUMNS =
    "id, month, category, budgeted, spent, rollover_mode, rollover_amount";
Result<json::Value> read_budget_category_row(const Row& row);

inline constexpr std::string_view BILL_EVENT_COLUMNS =
    "event_id, merchant_key, title, expected_amount, due_date, confidence, source, status";
// BillEvent.
Result<json::Value> read_bill_event_row(const Row& row);

inline constexpr std::string_view NOTIFICATION_RULE_COLUMNS =
    "rule_id, rule_type, enabled, threshold_amount, days_before_due, quiet_hours_json, channel";
// `quiet_hours` holds the parsed quiet_hours_json (null when it is not JSON).
Result<json::Value> read_notification_rule_row(const Row& row);

// ---- Manual account, split and household rows ----

inline constexpr std::string_view MANUAL_ACCOUNT_COLUMNS =
    "account_id, name, account_kind, current_value, currency, valuation_source, institution, "
    "notes, created_at, updated_at";
Result<json::Value> read_manual_account_row(const Row& row);

inline constexpr std::string_view MANUAL_ACCOUNT_HISTORY_COLUMNS =
    "id, account_id, value, effective_date, source";
// Six keys: `date` repeats `effective_date`.
Result<json::Value> read_manual_account_history_row(const Row& row);
// The same row as views into it, its columns read in the same order (so a bad
// row fails with the same text); after a failure `entry` is partly written.
Status read_manual_account_history_entry(const Row& row, ManualAccountHistoryView& entry);

inline constexpr std::string_view SPLIT_COLUMNS =
    "split_id, tx_id, line_no, amount, category, subcategory, memo";
// TransactionSplit.
Result<json::Value> read_split_row(const Row& row);

inline constexpr std::string_view HOUSEHOLD_MEMBER_COLUMNS =
    "id, workspace_id, user_id, display_name, role, status, invited_at, accepted_at";
// `accepted_at` null while the invitation is open.
Result<json::Value> read_household_member_row(const Row& row);

// ---- Tag, household, manual income and import rows ----

inline constexpr std::string_view TAG_COLUMNS = "tag_id, name, color, kind, created_at";
// TagInfo.
Result<json::Value> read_tag_row(const Row& row);

// Over tags `t` joined with transaction_tag_map.
inline constexpr std::string_view TRANSACTION_TAG_COLUMNS = "t.tag_id, t.name, t.color, t.kind";
// TransactionTag (no created_at).
Result<json::Value> read_transaction_tag_row(const Row& row);

inline constexpr std::string_view HOUSEHOLD_WORKSPACE_COLUMNS =
    "workspace_id, name, owner_user_id, created_at";
Result<json::Value> read_household_workspace_row(const Row& row);

inline constexpr std::string_view MANUAL_INCOME_SOURCE_COLUMNS =
    "source_id, name, amount, frequency, category, subcategory, normalized_token, notes, "
    "created_at, updated_at";
Result<json::Value> read_manual_income_source_row(const Row& row);

inline constexpr std::string_view IMPORT_STAGING_COLUMNS =
    "row_no, raw_json, normalized_hash, mapped_tx_json, problem";
// The row's columns as stored, nothing parsed.
Result<ImportStagingRow> read_import_staging_texts(const Row& row);
// The same without a copy: the texts stay valid until the next step or reset.
Result<ImportStagingView> read_import_staging_view(const Row& row);
// StagedImportRow: `raw` and `mapped` parsed, null when not JSON.
Result<json::Value> read_import_staging_row(const Row& row);

}  // namespace kiru::store
