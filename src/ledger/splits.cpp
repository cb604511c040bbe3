/*
 * Replaces or clears the split lines of one transaction. A replacement reads and parses the stored
 * amount, checks the lines against it, and only then writes, so a refused set changes nothing.
 * Both operations hand the store a description of the ledger entry together with a callback that
 * makes the change in the batch.
 */
#include "ledger/splits.h"

#include <cmath>
#include <optional>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "common/uuid.h"
#include "ledger/edit_ledger.h"
#include "store/splits.h"
#include "store/transactions.h"
#include "store/write_batch.h"

namespace kiru::ledger {
namespace {

// Empty when the transaction is not found; an amount that is there but is no number gets a
// separate error from the caller.
std::optional<std::string> stored_amount_of(const std::string& tx_id) {
  std::optional<store::CachedTransaction> tx = store::get_cached_transaction(tx_id);
  if (!tx) return std::nullopt;
  return std::move(tx->amount);
}

// The validated lines, or the first fault found.
Result<std::vector<store::SplitLine>> read_split_lines(const json::Value& split_lines_json,
                                                       double parent_amount) {
  if (!split_lines_json.is_array()) return fail("split_lines must be an array");
  std::vector<store::SplitLine> lines;
  lines.reserve(split_lines_json.size());
  double sum = 0.0;
  for (size_t i = 0; i < split_lines_json.size(); ++i) {
    const json::Value& element = split_lines_json[i];
    const std::optional<double> amount = json::opt_number(element, "amount");
    if (!amount) return failf("Missing amount on split line {}", i);
    // Signs count: a parent of -50 needs lines such as -30 and -20. An empty array sums to 0 and
    // so passes only for a parent within the tolerance of 0.
    sum += *amount;
    store::SplitLine line;
    // New ids on every call, so a line sent again with the same content does not keep its old id.
    line.split_id = uuid::v4();
    line.line_no = static_cast<int32_t>(i + 1);
    line.amount = *amount;
    line.category = json::get_string(element, "category");
    line.subcategory = json::get_string(element, "subcategory");
    line.memo = json::get_string(element, "memo");
    lines.push_back(std::move(line));
  }
  // Written so that a NaN difference fails too.
  if (!(std::abs(sum - parent_amount) <= SPLIT_TOLERANCE)) {
    // With a parent of 100, lines of 60 and 39.995 pass (gap 0.005), while 60 and 39.98 (gap 0.02)
    // end here.
    return failf("Split total ({}) does not match parent amount ({})",
                 numbers::money_text(sum), numbers::money_text(parent_amount));
  }
  return lines;
}

}  // namespace

Result<json::Value> set_transaction_splits(const std::string& tx_id,
                                           const json::Value& split_lines_json) {
  const std::optional<std::string> amount_text = stored_amount_of(tx_id);
  if (!amount_text) return failf("Transaction not found: {}", text::quoted_excerpt(tx_id));
  // A numeral only: no split total can match an "inf" or "nan" parent.
  const std::optional<double> parent_amount = numbers::parse_decimal(*amount_text);
  if (!parent_amount) return failf("Invalid parent amount: {}", *amount_text);

  auto lines = read_split_lines(split_lines_json, *parent_amount);
  if (!lines) return fail(std::move(lines.error()));
  const std::vector<std::string> ids{tx_id};
  // The payload is the caller's array as sent, not the lines built from it, so the new split ids
  // are not in it.
  if (Status replaced = store::write_recorded_edit(
          {.tx_ids = ids, .op_type = op::SPLIT_SET, .payload = split_lines_json}, "Failed to commit splits",
          [&](store::WriteBatch& batch) { return batch.replace_tx_splits(tx_id, *lines); });
      !replaced) {
    return fail(replaced.error());
  }
  return json::Value{{"ok", true}, {"tx_id", tx_id}, {"split_count", lines->size()}};
}

// The transaction is not looked up first, so an unknown id gets no "not found" error here.
Result<json::Value> clear_transaction_splits(const std::string& tx_id) {
  const std::vector<std::string> ids{tx_id};
  const json::Value payload = json::Value::object();
  if (Status cleared = store::write_recorded_edit(
          {.tx_ids = ids, .op_type = op::SPLIT_CLEAR, .payload = payload}, "Failed to clear splits",
          [&](store::WriteBatch& batch) { return batch.clear_tx_splits(tx_id); });
      !cleared) {
    return fail(cleared.error());
  }
  return json::Value{{"ok", true}, {"tx_id", tx_id}};
}

}  // namespace kiru::ledger
