// For tests only: the store's edits one at a time, each without its ledger entry,
// so a test can lay out a store. Product code writes an edit with its entries
// through write_recorded_edit (write_batch.h), whose WriteBatch has each of these
// with the same errors. Thread-safe: each call is one locked operation.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/row_writes.h"
#include "store/splits.h"

namespace kiru::store {

// Deletes every line of `tx_id` and inserts `lines` in order, in one database
// transaction: on any error ("Failed to begin transaction: {}", "Failed to clear
// splits: {}", "Failed to prepare split insert: {}", "Failed to insert split
// line: {}", "Failed to commit splits: {}") the old lines stay as they were. An
// empty list leaves the transaction without lines.
Status replace_tx_splits(std::string_view tx_id, const std::vector<SplitLine>& lines);

// Deletes every line of `tx_id`; none is no error. Error: "Failed to clear splits: {}".
Status clear_tx_splits(std::string_view tx_id);

// Insert or replace the note of `tx_id` (an empty note is stored as such).
// Error: "Failed to set note: {}"; the old note then stays.
Status set_tx_note(std::string_view tx_id, std::string_view note);     // first writer "local_user"

// Set the status; an unknown id is no error. Errors: "Failed to mark bill paid:
// {}", "Failed to mark bill skipped: {}".
Status mark_bill_event_paid(std::string_view event_id);

// Set `excluded` / `merchant_override` on each listed row, in order, as
// `writes` says: by default the first failure stops and is returned, and the
// rows before it stay changed (with all_in_one see row_writes.h; "Failed to
// commit exclude update: {}", "Failed to commit merchant override: {}"). Unknown
// ids change nothing. "" as override means no override.
Status set_transactions_excluded(const std::vector<std::string>& ids, bool excluded,
                                 RowWrites writes = RowWrites::each_on_its_own);
Status set_merchant_override(const std::vector<std::string>& ids, std::string_view merchant,
                             RowWrites writes = RowWrites::each_on_its_own);

// Links (removes) every pair, transaction ids outer, tag ids inner, each pair a
// row as `writes` says: by default each commits on its own and after a failure
// the earlier pairs stay. An existing link is kept as it is; a missing one is no
// error on removal. Errors: "Failed to prepare tag map insert: {}" / "Failed to
// add tag: {}", "Failed to prepare tag map delete: {}" / "Failed to remove tag:
// {}", and with all_in_one those of row_writes.h ("Failed to commit tag links: {}").
Status add_tx_tags(const std::vector<std::string>& tx_ids, const std::vector<std::string>& tag_ids,
                   RowWrites writes = RowWrites::each_on_its_own);
Status remove_tx_tags(const std::vector<std::string>& tx_ids,
                      const std::vector<std::string>& tag_ids,
                      RowWrites writes = RowWrites::each_on_its_own);

// Sets category and subcategory of each id in order, keeping its flow kind and
// subtype ("" for a transaction without a row). Errors: "Failed to prepare
// category override: {}" (nothing written) or "Failed to override category: {}"
// at the first failing id (earlier ids stay changed; with RowWrites::all_in_one
// all in one transaction, and "Failed to commit category override: {}" may
// come). Records nothing in the edit ledger; that is the caller's part.
Status override_tx_category(const std::vector<std::string>& tx_ids, std::string_view category,
                            std::string_view subcategory,
                            RowWrites writes = RowWrites::each_on_its_own);

}  // namespace kiru::store
