// A hand-made change and its edit-ledger entries, written in one store transaction
// by write_recorded_edit, so a crash leaves both or neither. The change is made
// through a WriteBatch: the lock is held and the transaction open from construction
// until commit() or destruction. Within the batch each list write keeps its own
// rule (the first row that fails ends it, the rows before it stay), as the
// operations of the same names do with RowWrites::all_in_one.
// Not thread-safe: one thread uses a batch, and while it lives that thread
// calls no other store operation (the lock is not re-entrant).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store/connection.h"
#include "store/edit_ledger.h"
#include "store/splits.h"

namespace kiru::store {

class DeferredTransaction;  // sql_helpers.h, the store's own

class WriteBatch {
 public:
  // Takes the lock and begins an immediate transaction.
  WriteBatch();
  // Rolls back what was not committed, then lets go of the lock.
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  // ok, or "Failed to begin transaction: {}"; a batch that did not begin
  // refuses every write with that text.
  const Status& begun() const { return begun_; }

  // As the single edits of edits_testing.h, with the same errors.
  Status override_tx_category(const std::vector<std::string>& tx_ids, std::string_view category,
                              std::string_view subcategory);
  Status add_tx_tags(const std::vector<std::string>& tx_ids, const std::vector<std::string>& tag_ids);
  Status remove_tx_tags(const std::vector<std::string>& tx_ids, const std::vector<std::string>& tag_ids);
  Status set_transactions_excluded(const std::vector<std::string>& ids, bool excluded);
  Status set_merchant_override(const std::vector<std::string>& ids, std::string_view merchant);
  Status replace_tx_splits(std::string_view tx_id, const std::vector<SplitLine>& lines);
  Status clear_tx_splits(std::string_view tx_id);
  Status set_tx_note(std::string_view tx_id, std::string_view note);
  Status mark_bill_event_paid(std::string_view event_id);
  // One ledger row per id (repeats included), each with a fresh v4 id and
  // `payload` as compact JSON text; a row that fails is left out alone and the
  // first failure returned ("Failed to serialize edit payload: {}", "Failed to
  // prepare edit insert: {}", "Failed to insert edit: {}").
  Status append_tx_edits(const std::vector<std::string>& tx_ids, std::string_view op_type,
                         const json::Value& payload, std::string_view actor_id);

  // Commits everything written. Errors: the begin error, "Transaction was ended
  // by the database" (SQLite rolled it back itself, e.g. on a full disk), or
  // "{commit_error}: {}"; nothing is written then.
  Status commit(std::string_view commit_error);

 private:
  // ok while writes may go on.
  Status usable() const;

  CacheDbGuard guard_;
  std::unique_ptr<DeferredTransaction> txn_;
  Status begun_;
};

// What an entry that cannot be written does to its edit.
enum class LostEntry {
  // The change stays with the entries that could be written, and the loss is
  // logged ("[Ledger] Could not record {op} for {n} transaction(s): {error}").
  is_logged,
  // Nothing of the edit is written and the entry's error is returned: for a
  // change that means nothing without its entry (a category override).
  undoes_the_edit,
};

// What a change that fails part-way leaves.
enum class FailedChange {
  // Nothing of it (a split set, a category override).
  is_undone,
  // The rows written before the failing one, with no entry (tag links, exclusion:
  // each row is a change of its own).
  keeps_rows_before,
};

// The entries of one edit: one per id of `tx_ids` (repeats included), all with
// `op_type`, `payload` and `actor_id`.
struct EditEntries {
  const std::vector<std::string>& tx_ids;
  std::string_view op_type;
  const json::Value& payload;
  std::string_view actor_id = LOCAL_ACTOR;
  LostEntry lost = LostEntry::is_logged;
  FailedChange failed = FailedChange::is_undone;
};

// Writes a change and its entries in one transaction, so a crash leaves both or
// neither: `change` makes the change through the batch, then the entries are
// appended and everything commits. Errors: the begin error; the change's own (no
// entry written; what stays is `failed`'s rule); the entries' (with
// LostEntry::undoes_the_edit; nothing written); the commit's ("{commit_error}: {}",
// "Transaction was ended by the database"; nothing written).
Status write_recorded_edit(const EditEntries& entries, std::string_view commit_error,
                           const std::function<Status(WriteBatch&)>& change);

}  // namespace kiru::store
