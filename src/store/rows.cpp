/*
 * Reads the current row of a stepped SQLite statement, column by column, into JSON objects,
 * transaction records or views. Most JSON mappings are one chain of calls on a JsonRow, which
 * holds on to the first failed read and hands it out in done(); the other readers return at their
 * first failed read. Either way the error goes up as a Result or Status, and the row loops decide
 * whether the row is dropped. Nothing is kept between calls, and a view must be used or copied
 * before its statement moves on.
 */
#include "store/rows.h"

#include <cmath>

#include "common/log.h"
#include "store/bank_categories.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::rows"

namespace kiru::store {
namespace {

// The parse error is dropped, so one bad text costs its own field and not the row: `{"a":1}` gives
// an object, while `{"a":` gives null. A stored text `null` gives null as well, so the two cases
// look alike to a reader.
json::Value parse_or_null(const std::string& text) {
  auto parsed = json::parse(text);
  return parsed ? std::move(*parsed) : json::Value(nullptr);
}

}  // namespace

// Kept out of line because the row templates in the header call it, while LOG_TARGET exists only
// between its definition and the end of this file.
void log_skipped_row(std::string_view error) {
  log::warn(LOG_TARGET, "[ZurivoVirid] skipped row: {}", error);
}

json::Value json_number(double v) {
  // JSON has no notation for NaN or infinity. SQLite can hold an infinity in a REAL column (9e999
  // is stored as one); such a value becomes null and its key stays in the object.
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// ---- JsonRow ----

template <class T>
JsonRow& JsonRow::put(Result<T> value, std::string_view key) {
  // The one place that sets error_ or writes to obj_. It does not look at error_ first: each
  // reader below does so before calling, and that check is what keeps a later failure from
  // replacing the first.
  if (!value) {
    error_ = std::move(value.error());
    return *this;
  }
  obj_[std::string(key)] = std::move(*value);
  return *this;
}

// Returning early skips the column read too. "First" means first in the chain, not lowest column
// number: when columns 5 and 0 are both bad and 5 is asked for first, done() gives the error of
// column 5.
JsonRow& JsonRow::text(int col, std::string_view key) {
  if (error_) return *this;
  return put(row_.text(col), key);
}

JsonRow& JsonRow::opt_text(int col, std::string_view key) {
  if (error_) return *this;
  auto value = row_.opt_text(col);
  // A failed read and a NULL are different outcomes here: the first ends the row with an error,
  // the second puts null under the key and the chain goes on.
  if (!value) return put(Result<json::Value>(std::unexpected(value.error())), key);
  return put(Result<json::Value>(*value ? json::Value(**value) : json::Value(nullptr)), key);
}

JsonRow& JsonRow::i32(int col, std::string_view key) {
  if (error_) return *this;
  return put(row_.i32(col), key);
}

// Puts a JSON boolean, not the number: 0 gives false; 1, 2 and -1 give true. A value that cannot
// be read as a 32-bit integer fails the row.
JsonRow& JsonRow::flag(int col, std::string_view key) {
  if (error_) return *this;
  auto value = row_.i32(col);
  if (!value) return put(Result<bool>(std::unexpected(value.error())), key);
  return put(Result<bool>(*value != 0), key);
}

JsonRow& JsonRow::real(int col, std::string_view key) {
  if (error_) return *this;
  auto value = row_.real(col);
  if (!value) return put(Result<json::Value>(std::unexpected(value.error())), key);
  // An infinite value counts as a good read: its key gets null and the row is kept. Only a failed
  // column read ends the chain.
  return put(Result<json::Value>(json_number(*value)), key);
}

JsonRow& JsonRow::json_text(int col, std::string_view key) {
  if (error_) return *this;
  auto value = row_.text(col);
  // Two kinds of bad data part ways here: a column that cannot be read as text fails the row,
  // while readable text that is not JSON passes through parse_or_null and gives null.
  if (!value) return put(Result<json::Value>(std::unexpected(value.error())), key);
  return put(Result<json::Value>(parse_or_null(*value)), key);
}

// Moves the error or the object out of the builder, so it is the last call of a chain and is made
// once.
Result<json::Value> JsonRow::done() {
  if (error_) return fail(std::move(*error_));
  return std::move(obj_);
}

// ---- Bank rows ----

Status read_cached_transaction_row(const Row& row, CachedTransaction& tx) {
  // Each text goes from SQLite's buffer straight into its field.
  CompactString* const leading[] = {&tx.id,          &tx.account_id, &tx.amount,
                                    &tx.date,        &tx.description, &tx.category,
                                    &tx.counterparty, &tx.tx_type,   &tx.status};
  // The bound is the length of `leading`, and the array's order is the column order: column 5
  // lands in `category`, column 8 in `status`. A field added among these must shift the array,
  // this bound, the later fixed positions and the select list together.
  for (int col = 0; col < 9; ++col) {
    auto value = row.text_view(col);
    if (!value) return fail(std::move(value.error()));
    leading[col]->assign(*value);
  }
  // A damaged flag must not hide the transaction: it reads as not excluded.
  auto excluded = row.i32(9);
  // The first test asks whether the read worked, the second looks at the value: a failed read and
  // 0 both give false, 1 gives true.
  tx.excluded = excluded && *excluded != 0;
  auto merchant = row.text_view(10);
  if (!merchant) return fail(std::move(merchant.error()));
  tx.merchant_override.assign(*merchant);
  auto source = row.text_view(11);
  if (!source) return fail(std::move(source.error()));
  tx.source_type.assign(*source);
  // Column 12 exists only when the select list has at least 13 columns. With 12 the row ends here
  // and `category` stays as column 5 gave it.
  if (row.column_count() <= 12) return ok();
  // A bank category that does not read is no category: the row still reads.
  auto bank = row.opt_text_view(12);
  // The outer test is for a failed read, the inner one for NULL; both end as empty text.
  const std::string_view bank_text = bank && *bank ? **bank : std::string_view();
  // With "Groceries" in column 5 neither branch runs and the bank's text is ignored. Only an empty
  // category takes that text untranslated; "Uncategorized" takes its translation, which may be
  // "Uncategorized" again.
  if (tx.category.empty()) {
    tx.category.assign(bank_text);
  } else if (tx.category == "Uncategorized") {
    tx.category.assign(bank_category_or_uncategorized(bank_text));
  }
  return ok();
}

std::string_view bank_category_or_uncategorized(std::string_view bank_category) {
  if (bank_category.empty()) return "Uncategorized";
  return category_of_bank_category(bank_category).value_or("Uncategorized");
}

Result<CachedTransaction> read_cached_transaction_row(const Row& row) {
  CachedTransaction tx;
  // The record is filled in place and returned only when every required read worked, so a partly
  // written one does not leave this function.
  if (Status filled = read_cached_transaction_row(row, tx); !filled) return fail(std::move(filled.error()));
  return tx;
}

Result<json::Value> read_cached_account_row(const Row& row) {
  // The two balances may be NULL in cached_accounts, so they go through opt_text and keep their
  // keys with null.
  return JsonRow(row)
      .text(0, "id")
      .text(1, "name")
      .text(2, "last_four")
      .text(3, "type")
      .text(4, "subtype")
      .text(5, "institution")
      .text(6, "enrollment_id")
      .opt_text(7, "balance_available")
      .opt_text(8, "balance_ledger")
      .done();
}

std::vector<std::string> read_table_column_names(Statement& stmt, bool* complete) {
  std::vector<std::string> names;
  // Set to false before the first step, so that the early return on a failed step needs no further
  // care. Only running out of rows reaches the line that sets it to true.
  if (complete != nullptr) *complete = false;
  for (;;) {
    Result<bool> stepped = stmt.step();
    if (!stepped) {
      stmt.reset();
      return names;
    }
    if (!*stepped) break;
    if (auto name = stmt.row().text(1)) names.push_back(std::move(*name));
  }
  if (complete != nullptr) *complete = true;
  return names;
}

Result<json::Value> read_advanced_transaction_row(const Row& row) {
  // Columns 11 and 12 come from COALESCE, so a transaction without an intelligence row gives empty
  // strings there, not null.
  return JsonRow(row)
      .text(0, "id")
      .text(1, "account_id")
      .text(2, "amount")
      .text(3, "date")
      .text(4, "description")
      .text(5, "category")
      .text(6, "counterparty")
      .text(7, "tx_type")
      .text(8, "status")
      .flag(9, "excluded")
      .text(10, "merchant_override")
      .text(11, "intel_category")
      .text(12, "intel_subcategory")
      .done();
}

// ---- Budget, bill and notification rule rows ----

Result<json::Value> read_budget_category_row(const Row& row) {
  return JsonRow(row)
      .text(0, "id")
      .text(1, "month")
      .text(2, "category")
      .real(3, "budgeted")
      .real(4, "spent")
      .text(5, "rollover_mode")
      .real(6, "rollover_amount")
      .done();
}

Result<json::Value> read_bill_event_row(const Row& row) {
  return JsonRow(row)
      .text(0, "event_id")
      .text(1, "merchant_key")
      .text(2, "title")
      .real(3, "expected_amount")
      .text(4, "due_date")
      .real(5, "confidence")
      .text(6, "source")
      .text(7, "status")
      .done();
}

Result<json::Value> read_notification_rule_row(const Row& row) {
  // `quiet_hours` is read first although it is column 5, so its error is the one reported when
  // another column of the row is bad too.
  return JsonRow(row)
      .json_text(5, "quiet_hours")
      .text(0, "rule_id")
      .text(1, "rule_type")
      .flag(2, "enabled")
      .real(3, "threshold_amount")
      .i32(4, "days_before_due")
      .text(6, "channel")
      .done();
}

// ---- Manual account, split and household rows ----

Result<json::Value> read_manual_account_row(const Row& row) {
  return JsonRow(row)
      .text(0, "account_id")
      .text(1, "name")
      .text(2, "account_kind")
      .real(3, "current_value")
      .text(4, "currency")
      .text(5, "valuation_source")
      .text(6, "institution")
      .text(7, "notes")
      .text(8, "created_at")
      .text(9, "updated_at")
      .done();
}

Status read_manual_account_history_entry(const Row& row, ManualAccountHistoryView& entry) {
  // The date is read ahead of the columns before it, which decides the error text of a row with
  // several bad columns. Reordering these reads changes that text for the JSON mapping as well.
  auto effective_date = row.text_view(3);
  if (!effective_date) return fail(std::move(effective_date.error()));
  auto id = row.text_view(0);
  if (!id) return fail(std::move(id.error()));
  auto account_id = row.text_view(1);
  if (!account_id) return fail(std::move(account_id.error()));
  auto value = row.real(2);
  if (!value) return fail(std::move(value.error()));
  auto source = row.text_view(4);
  if (!source) return fail(std::move(source.error()));
  // Assigned in one go after the last read. The texts are views into the statement's row, so the
  // entry is good only until the next step or reset.
  entry = {*id, *account_id, *value, *effective_date, *source};
  return ok();
}

Result<json::Value> read_manual_account_history_row(const Row& row) {
  ManualAccountHistoryView e;
  if (Status read = read_manual_account_history_entry(row, e); !read) return fail(std::move(read.error()));
  return json::Value{{"id", e.id},
                     {"account_id", e.account_id},
                     {"value", json_number(e.value)},
                     {"effective_date", e.effective_date},
                     {"date", e.effective_date},
                     {"source", e.source}};
}

Result<json::Value> read_split_row(const Row& row) {
  return JsonRow(row)
      .text(0, "split_id")
      .text(1, "tx_id")
      .i32(2, "line_no")
      .real(3, "amount")
      .text(4, "category")
      .text(5, "subcategory")
      .text(6, "memo")
      .done();
}

Result<json::Value> read_household_member_row(const Row& row) {
  // `accepted_at` is declared without NOT NULL, so it alone is read with opt_text.
  return JsonRow(row)
      .text(0, "id")
      .text(1, "workspace_id")
      .text(2, "user_id")
      .text(3, "display_name")
      .text(4, "role")
      .text(5, "status")
      .text(6, "invited_at")
      .opt_text(7, "accepted_at")
      .done();
}

// ---- Tag, household, manual income and import rows ----

Result<json::Value> read_tag_row(const Row& row) {
  return JsonRow(row)
      .text(0, "tag_id")
      .text(1, "name")
      .text(2, "color")
      .text(3, "kind")
      .text(4, "created_at")
      .done();
}

Result<json::Value> read_transaction_tag_row(const Row& row) {
  return JsonRow(row).text(0, "tag_id").text(1, "name").text(2, "color").text(3, "kind").done();
}

Result<json::Value> read_household_workspace_row(const Row& row) {
  return JsonRow(row)
      .text(0, "workspace_id")
      .text(1, "name")
      .text(2, "owner_user_id")
      .text(3, "created_at")
      .done();
}

Result<json::Value> read_manual_income_source_row(const Row& row) {
  return JsonRow(row)
      .text(0, "source_id")
      .text(1, "name")
      .real(2, "amount")
      .text(3, "frequency")
      .text(4, "category")
      .text(5, "subcategory")
      .text(6, "normalized_token")
      .text(7, "notes")
      .text(8, "created_at")
      .text(9, "updated_at")
      .done();
}

namespace {

// The first four columns of a staged row, and its problem when `with_problem`.
Result<ImportStagingView> read_staging_columns(const Row& row, bool with_problem) {
  // The reads run in the order 1, 3, 0, 2, then 4, and the first failure is returned. All three
  // staging readers share this order and so report the same error for a bad column among the first
  // four.
  auto raw = row.text_view(1);
  if (!raw) return fail(std::move(raw.error()));
  auto mapped = row.text_view(3);
  if (!mapped) return fail(std::move(mapped.error()));
  auto row_no = row.i32(0);
  if (!row_no) return fail(std::move(row_no.error()));
  auto hash = row.text_view(2);
  if (!hash) return fail(std::move(hash.error()));
  ImportStagingView view{*row_no, *raw, *hash, *mapped, {}};
  // When false, column 4 is not touched: a select list of four columns is enough, an unreadable
  // problem cannot fail the row, and `problem` stays empty.
  if (with_problem) {
    auto problem = row.text_view(4);
    if (!problem) return fail(std::move(problem.error()));
    view.problem = *problem;
  }
  return view;
}

}  // namespace

Result<ImportStagingView> read_import_staging_view(const Row& row) { return read_staging_columns(row, true); }

Result<ImportStagingRow> read_import_staging_texts(const Row& row) {
  auto view = read_import_staging_view(row);
  if (!view) return fail(std::move(view.error()));
  // The copies let the row outlive the statement's next step, which the view does not.
  return ImportStagingRow{view->row_no, std::string(view->raw_json), std::string(view->normalized_hash),
                          std::string(view->mapped_tx_json), std::string(view->problem)};
}

Result<json::Value> read_import_staging_row(const Row& row) {
  // The problem is not part of the object: the four columns suffice.
  auto view = read_staging_columns(row, false);
  if (!view) return fail(std::move(view.error()));
  json::Value out = json::Value::object();
  out["row_no"] = view->row_no;
  // `raw` and `mapped` are parsed separately, so a damaged one becomes null without affecting the
  // other.
  out["raw"] = parse_or_null(std::string(view->raw_json));
  out["normalized_hash"] = std::string(view->normalized_hash);
  out["mapped"] = parse_or_null(std::string(view->mapped_tx_json));
  return out;
}

}  // namespace kiru::store

#undef LOG_TARGET
