/*
 * Turns cached transactions into the records the analysis reads, either as JSON objects or as
 * typed fields that only borrow their text. Both forms take their members from the same function,
 * so they hold the same values. Filling gives each record the row's own category; a second pass
 * over the same rows replaces it with the one from the intelligence map, and has to come after the
 * fill. Rows and records are paired by position throughout. The remaining functions copy records
 * into classifier inputs and gather merchant names.
 */
#include "analysis/analysis_record.h"
#include "analysis/analysis_record_testing.h"

#include <utility>

#include "analytics/flow.h"
#include "categorize/categorizer_inputs.h"
#include "analytics/tx_members.h"
#include "analytics/money_text.h"
#include "common/numbers.h"
#include "common/text.h"

namespace kiru::analysis {

namespace {

// The one rule for what each member of a row's record holds: the account texts
// come from `account`, or are the defaults when it is null.
analytics::RecordFields analysis_fields(const store::CachedTransaction& row, std::string_view category,
                                        const AccountFacts* account, std::string_view default_account_type) {
  // A null account is a normal case: the last four digits, name and institution become empty and
  // the type becomes the default. The fields are views into the row, the account and the category
  // text, so all of these must outlive them.
  const bool known = account != nullptr;
  return {
      .account_id = row.account_id,
      .account_last_four = known ? std::string_view(account->last_four) : std::string_view(),
      .account_name = known ? std::string_view(account->name) : std::string_view(),
      .account_type = known ? std::string_view(account->type) : default_account_type,
      .amount = row.amount,
      .category = category,
      .counterparty_name = row.counterparty,
      .date = row.date,
      .description = row.description,
      .id = row.id,
      .institution = known ? std::string_view(account->institution) : std::string_view(),
      .status = row.status,
      .tx_type = row.tx_type,
  };
}

// The record of those fields. Members go in at the end in key order, so each
// insertion finds its place at once.
AnalysisTransaction analysis_transaction(const analytics::RecordFields& fields) {
  // Created as an object outright, because `get_ref` below throws if the value holds another type.
  AnalysisTransaction tx(json::Value::value_t::object);
  auto& members = tx.get_ref<json::Value::object_t&>();
  const auto put = [&members](const char* key, std::string_view text) {
    members.emplace_hint(members.end(), key, text);
  };
  put("account_id", fields.account_id);
  put("account_last_four", fields.account_last_four);
  put("account_name", fields.account_name);
  put("account_type", fields.account_type);
  put("amount", fields.amount);
  put("category", fields.category);
  put("counterparty_name", fields.counterparty_name);
  put("date", fields.date);
  put("description", fields.description);
  put("id", fields.id);
  put("institution", fields.institution);
  put("status", fields.status);
  put("tx_type", fields.tx_type);
  return tx;
}

// Calls `put(i, fields)` with the fields of each row i below `count`, their
// category the row's own.
template <class Put>
void for_each_row_fields(std::span<const store::CachedTransaction> rows, size_t count, const AccountTable& accounts,
                         std::string_view default_account_type, Put put) {
  // Neighbouring rows often share an account: its look-up is kept for the next row.
  std::string account_id;
  // Points into `accounts`, or is null for an id the table lacks. A failed look-up is kept as
  // well, so a run of rows with the same unknown account searches once.
  const AccountFacts* account = nullptr;
  // Needed for the first row: if its account id is empty it equals the initial `account_id`, and
  // the comparison alone would skip the look-up.
  bool looked_up = false;
  // Stops at the shorter of the two: 5 rows with room for 3 records fill 3.
  for (size_t i = 0; i < rows.size() && i < count; ++i) {
    const store::CachedTransaction& row = rows[i];
    // Only a change of account costs a search: rows on accounts A, A, B, A make three look-ups,
    // not four.
    if (!looked_up || account_id != row.account_id.view()) {
      account_id.assign(row.account_id.view());
      const auto it = accounts.find(account_id);
      account = it == accounts.end() ? nullptr : &it->second;
      looked_up = true;
    }
    put(i, analysis_fields(row, row.category, account, default_account_type));
  }
}

}  // namespace

// Changes the category of records that already exist. Entries that are not objects, or have no
// such member, are left alone, so calling this before the fill has no lasting effect.
void set_record_categories(std::span<const store::CachedTransaction> rows, const store::TxIntelligenceMap& intel,
                           std::span<AnalysisTransaction> out) {
  for (size_t i = 0; i < rows.size() && i < out.size(); ++i) {
    if (!out[i].is_object()) continue;
    auto& members = out[i].get_ref<json::Value::object_t&>();
    if (const auto category = members.find(std::string_view("category")); category != members.end()) {
      category->second = analytics::tx_intel_category_view(intel, rows[i].id);
    }
  }
}

// The category becomes a view obtained through the intelligence map, so the map has to stay alive
// and unchanged while the fields are in use.
void set_field_categories(std::span<const store::CachedTransaction> rows, const store::TxIntelligenceMap& intel,
                          std::span<analytics::RecordFields> out) {
  for (size_t i = 0; i < rows.size() && i < out.size(); ++i) {
    out[i].category = analytics::tx_intel_category_view(intel, rows[i].id);
  }
}

void fill_analysis_records(std::span<const store::CachedTransaction> rows, const AccountTable& accounts,
                           std::string_view default_account_type, std::span<AnalysisTransaction> out) {
  // The lambda copies only the span, so it writes straight into the caller's records.
  for_each_row_fields(rows, out.size(), accounts, default_account_type,
                      [out](size_t i, const analytics::RecordFields& fields) { out[i] = analysis_transaction(fields); });
}

void fill_analysis_fields(std::span<const store::CachedTransaction> rows, const AccountTable& accounts,
                          std::string_view default_account_type, std::span<analytics::RecordFields> out) {
  for_each_row_fields(rows, out.size(), accounts, default_account_type,
                      [out](size_t i, const analytics::RecordFields& fields) { out[i] = fields; });
}

std::vector<AnalysisTransaction> transaction_to_analysis_json(
    const std::vector<store::CachedTransaction>& rows, const store::TxIntelligenceMap& intel,
    const AccountTable& accounts, std::string_view default_account_type) {
  // Sized to the rows up front, so the fill reaches each of them and the result keeps their order
  // and number.
  std::vector<AnalysisTransaction> out(rows.size());
  fill_analysis_records(rows, accounts, default_account_type, out);
  set_record_categories(rows, intel, out);
  return out;
}

// Copies every text, so the input stays valid after the record is gone. The amount comes from the
// caller as a number, and the bank category is left empty.
ClassificationInput classification_input(const analytics::RecordFields& tx, double amount) {
  return ClassificationInput{
      .description = std::string(tx.description),
      .counterparty = std::string(tx.counterparty_name),
      .category = std::string(tx.category),
      .tx_type = std::string(tx.tx_type),
      .account_type = std::string(tx.account_type),
      .amount = amount,
      .bank_category = {},
  };
}

// Each position is an index into `txs`; the amount is read from the JSON record itself, not from
// the text among its fields.
std::vector<ClassificationInput> classification_input_json(
    const std::vector<size_t>& positions, const std::vector<AnalysisTransaction>& txs) {
  return categorize::categorizer_inputs_at(positions, txs, [](const AnalysisTransaction& tx) {
    return classification_input(analytics::read_record_fields(tx), analytics::tx_amount_or_number(tx));
  });
}

// Adds to the set without clearing it, so several lists can be gathered by repeated calls. Items
// without a text merchant are skipped, and "Corner Shop" and "CORNER SHOP" end up as one entry.
void collect_uppercase_merchants(std::span<const json::Value> items,
                                 std::unordered_set<std::string>& merchants) {
  for (const auto& item : items) {
    const json::Value* merchant = json::find(item, "merchant");
    if (merchant == nullptr || !merchant->is_string()) continue;
    merchants.insert(text::ascii_upper(merchant->get_ref<const std::string&>()));
  }
}

double parse_money_text_or_zero(std::optional<std::string_view> text) {
  return analytics::parse_money_text(text);
}

}  // namespace kiru::analysis
