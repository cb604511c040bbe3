/*
 * Adds or removes tag links for lists of transactions and tags. Both public functions run the same
 * steps and differ only in the batch method and the operation name they pass in. The work on the
 * pairs is left to that method, which gets both id lists whole.
 */
#include "ledger/tags.h"

#include <string>
#include <vector>

#include "ledger/edit_ledger.h"
#include "store/write_batch.h"

namespace kiru::ledger {
namespace {

using PairWrite = Status (store::WriteBatch::*)(const std::vector<std::string>&, const std::vector<std::string>&);

// `write` must take the transaction ids first and the tag ids second: both lists have the same
// type, so a swap would still compile.
Result<json::Value> assign_tags(const json::Value& tx_ids_json, const json::Value& tag_ids_json,
                                PairWrite write, std::string_view op_type) {
  const std::vector<std::string> tx_ids = json::string_elements(tx_ids_json);
  const std::vector<std::string> tag_ids = json::string_elements(tag_ids_json);
  // Holds the tag list as sent, not the `tag_ids` taken from it.
  const json::Value payload{{"tag_ids", tag_ids_json}};
  // Each pair is a change of its own: the pairs before a failing one stay.
  const store::EditEntries entries{.tx_ids = tx_ids,
                                   .op_type = op_type,
                                   .payload = payload,
                                   .failed = store::FailedChange::keeps_rows_before};
  if (Status written = store::write_recorded_edit(
          entries, "Failed to commit tag links",
          [&](store::WriteBatch& batch) { return (batch.*write)(tx_ids, tag_ids); });
      !written) {
    return fail(written.error());
  }
  // Lengths of the lists, not links changed: 2 transactions with 3 tags give 2 and 3 for 6 pairs,
  // even if all were linked already.
  return json::Value{{"ok", true}, {"tx_count", tx_ids.size()}, {"tag_count", tag_ids.size()}};
}

}  // namespace

Result<json::Value> add_transaction_tags(const json::Value& tx_ids_json,
                                         const json::Value& tag_ids_json) {
  return assign_tags(tx_ids_json, tag_ids_json, &store::WriteBatch::add_tx_tags, op::TAGS_ADD);
}

Result<json::Value> remove_transaction_tags(const json::Value& tx_ids_json,
                                            const json::Value& tag_ids_json) {
  return assign_tags(tx_ids_json, tag_ids_json, &store::WriteBatch::remove_tx_tags, op::TAGS_REMOVE);
}

}  // namespace kiru::ledger
