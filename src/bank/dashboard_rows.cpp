/*
 * Turns settled transactions into compact, sorted rows and writes them out as JSON. The builder
 * keeps the records where they are and makes small rows of indexes into them and into a table of
 * shared texts. Reading a row resolves those indexes again, and both outputs, the JSON value and
 * the direct text, start from that same view. The two must stay in step: a member added to one has
 * to be added to the other, at the same place in the key order.
 */
#include "bank/dashboard_rows.h"

#include <unordered_map>
#include <utility>

#include "bank/ordering.h"

namespace kiru::bank {
namespace {

// `quoted_key` is written as it stands, so it has to bring its own brace or comma, quotes and
// colon. Only the value is escaped.
void append_member(std::string& out, std::string_view quoted_key, std::string_view value) {
  out += quoted_key;
  json::append_string(out, value);
}

}  // namespace

json::Value dashboard_row_value(const DashboardRowTexts& row) {
  // Members put straight into the object: far cheaper than an initialiser list.
  json::Value value = json::Value::object();
  auto& members = value.get_ref<json::Value::object_t&>();
  // Every hint is the end of the object, which is cheap only while the keys arrive in ascending
  // order.
  members.emplace_hint(members.end(), "account_id", row.account_id);
  members.emplace_hint(members.end(), "amount", row.amount);
  members.emplace_hint(members.end(), "category", row.category);
  // An absent name leaves the whole member out instead of writing null; `merchant_display_name`
  // works the same way.
  if (row.counterparty_name) members.emplace_hint(members.end(), "counterparty_name", *row.counterparty_name);
  members.emplace_hint(members.end(), "date", row.date);
  members.emplace_hint(members.end(), "description", row.description);
  members.emplace_hint(members.end(), "id", row.id);
  if (row.merchant_display_name) members.emplace_hint(members.end(), "merchant_display_name", *row.merchant_display_name);
  members.emplace_hint(members.end(), "status", row.status);
  return value;
}

// `account_id` is always written first, so every later member can carry a leading comma whether or
// not the optional ones are present.
void append_dashboard_row(std::string& out, const DashboardRowTexts& row) {
  // The keys in the byte order an object dumps them in.
  append_member(out, "{\"account_id\":", row.account_id);
  append_member(out, ",\"amount\":", row.amount);
  append_member(out, ",\"category\":", row.category);
  if (row.counterparty_name) append_member(out, ",\"counterparty_name\":", *row.counterparty_name);
  append_member(out, ",\"date\":", row.date);
  append_member(out, ",\"description\":", row.description);
  append_member(out, ",\"id\":", row.id);
  if (row.merchant_display_name) {
    append_member(out, ",\"merchant_display_name\":", *row.merchant_display_name);
  }
  append_member(out, ",\"status\":", row.status);
  out += '}';
}

// Requires `i` below the row count; nothing is checked here. The display name is a view into
// `texts_`, so the result must not outlive these rows.
DashboardRowTexts DashboardRows::texts(size_t i) const {
  const Row& row = rows_[i];
  const BankTransaction& tx = records_[row.record];
  std::optional<std::string_view> display_name;
  if (row.display_name != NO_TEXT) display_name = texts_[row.display_name];
  return DashboardRowTexts{.account_id = tx.account_id,
                           .amount = tx.amount,
                           .category = texts_[row.category],
                           .counterparty_name = tx.counterparty_name,
                           .date = tx.date,
                           .description = tx.description,
                           .id = tx.id,
                           .merchant_display_name = display_name,
                           .status = tx.status};
}

// `categories[i]` and `display_names[i]` belong to `records[i]`, so both spans need at least as
// many entries as there are records. Sorting yields positions only: if record 1 is newer than
// record 0, the rows hold 1, then 0, and the records do not move.
DashboardRows build_dashboard_transaction_rows(std::vector<BankTransaction> records,
                                               std::span<const std::string_view> categories,
                                               std::span<const std::optional<std::string_view>> display_names) {
  DashboardRows out;
  std::unordered_map<std::string_view, uint32_t> known;  // views of the callers' texts
  // Stores each distinct text once and returns its index, with categories and display names
  // sharing the table. The size is read before the text is appended, so it is the new text's
  // position: "Dining", "Groceries", "Dining" give 0, 1, 0.
  auto text_index = [&](std::string_view text) {
    auto [it, fresh] = known.try_emplace(text, static_cast<uint32_t>(out.texts_.size()));
    if (fresh) out.texts_.emplace_back(text);
    return it->second;
  };
  std::vector<std::string_view> dates;
  dates.reserve(records.size());
  for (const BankTransaction& tx : records) dates.push_back(tx.date);
  const std::vector<size_t> order = newest_first_order(dates);
  out.rows_.reserve(order.size());
  for (size_t i : order) {
    // An empty category means that none was settled for the record.
    const std::string_view category = categories[i].empty() ? std::string_view("Uncategorized") : categories[i];
    out.rows_.push_back(DashboardRows::Row{
        .record = static_cast<uint32_t>(i),
        .category = text_index(category),
        .display_name = display_names[i] ? text_index(*display_names[i]) : DashboardRows::NO_TEXT});
  }
  out.records_ = std::move(records);
  return out;
}

json::Value dashboard_rows_value(const DashboardRows& rows) {
  json::Value list = json::Value::array();
  auto& elements = list.get_ref<json::Value::array_t&>();
  elements.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) elements.push_back(dashboard_row_value(rows.texts(i)));
  return list;
}

// Writes the same list as `dashboard_rows_value` without building a JSON value per row. No rows
// give "[]".
void append_dashboard_rows(std::string& out, const DashboardRows& rows) {
  out += '[';
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    append_dashboard_row(out, rows.texts(i));
  }
  out += ']';
}

void append_value_array(std::string& out, const std::vector<json::Value>& values) {
  out += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += json::dump(values[i]);
  }
  out += ']';
}

// Gives a stored row the shape of a fetched one, so both pass through the same category settling.
// `counterparty` becomes `counterparty_name` and `tx_type` becomes `type`.
BankTransaction bank_transaction_from_cached(const store::CachedTransaction& row) {
  return BankTransaction{.id = row.id.str(),
                         .amount = row.amount.str(),
                         .date = row.date.str(),
                         .description = row.description.str(),
                         .category = row.category.str(),
                         .counterparty_name = row.counterparty.str(),
                         .type = row.tx_type.str(),
                         .status = row.status.str(),
                         .account_id = row.account_id.str()};
}

}  // namespace kiru::bank
