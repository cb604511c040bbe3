// The transaction rows of the dashboards: the live dashboard's rows from bank
// records with the categories and merchant names it settled, the conversion of a
// stored transaction into a bank record, and the rows' JSON, as values or written
// straight to text (100,000 rows as JSON objects cost far more than the texts).
// Stateless; safe from any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bank/paging.h"
#include "common/json.h"
#include "store/transactions.h"

namespace kiru::bank {

// The texts of one row. The counterparty and the merchant's display name are
// members only when given: the cached dashboard's rows have neither.
struct DashboardRowTexts {
  std::string_view account_id;
  std::string_view amount;
  std::string_view category;
  std::optional<std::string_view> counterparty_name;
  std::string_view date;
  std::string_view description;
  std::string_view id;
  std::optional<std::string_view> merchant_display_name;
  std::string_view status;
};

// The row as an object (keys in byte order, every value a text).
json::Value dashboard_row_value(const DashboardRowTexts& row);
// Appends exactly json::dump(dashboard_row_value(row)).
void append_dashboard_row(std::string& out, const DashboardRowTexts& row);

// The live dashboard's rows, newest first: the settled records with the
// category and merchant name each shows (distinct texts kept once).
class DashboardRows {
 public:
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // Row `i` (newest first): `id`, `amount`, `date`, `description`, `status`,
  // `account_id`, `counterparty_name`, `category` and `merchant_display_name`
  // when the record has one. The record's own category and type stay out.
  DashboardRowTexts texts(size_t i) const;

 private:
  friend DashboardRows build_dashboard_transaction_rows(std::vector<BankTransaction>,
                                                        std::span<const std::string_view>,
                                                        std::span<const std::optional<std::string_view>>);
  static constexpr uint32_t NO_TEXT = UINT32_MAX;
  struct Row {
    uint32_t record;
    uint32_t category;
    uint32_t display_name;  // NO_TEXT when none
  };
  std::vector<BankTransaction> records_;
  std::vector<std::string> texts_;
  std::vector<Row> rows_;
};

// The rows of `records`, newest first (records of one date in list order), with
// `categories[i]` (an empty text shows as "Uncategorized") and `display_names[i]`
// for record i. Both lists hold one entry per record.
DashboardRows build_dashboard_transaction_rows(std::vector<BankTransaction> records,
                                               std::span<const std::string_view> categories,
                                               std::span<const std::optional<std::string_view>> display_names);

// The rows as a JSON array of objects.
json::Value dashboard_rows_value(const DashboardRows& rows);
// Appends exactly json::dump(dashboard_rows_value(rows)).
void append_dashboard_rows(std::string& out, const DashboardRows& rows);

// Appends the compact text of an array of these values: "[" elements "]".
void append_value_array(std::string& out, const std::vector<json::Value>& values);

// The stored row as a bank record: its intelligence category as `category`, its
// counterparty as `counterparty_name`, its transaction type as `type`; exclusion,
// merchant override and source are dropped.
BankTransaction bank_transaction_from_cached(const store::CachedTransaction& row);

}  // namespace kiru::bank
