// Several list writes of one caller as one store transaction: the lock is held
// and the transaction open from construction until commit() or destruction, so
// a crash leaves all the batch's writes or none. Within the batch each write
// keeps its own rule (the first row that fails ends it, the rows before it
// stay), as the operations of the same names do with RowWrites::all_in_one.
// Not thread-safe: one thread uses a batch, and while it lives that thread
// calls no other store operation (the lock is not re-entrant).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store/connection.h"
#include "store/sql_helpers.h"

namespace kiru::store {

class WriteBatch {
 public:
  // Takes the lock and begins an immediate transaction.
  WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  // ok, or "Failed to begin transaction: {}"; a batch that did not begin
  // refuses every write with that text.
  const Status& begun() const { return begun_; }

  // As the operations of intelligence.h, tags.h, transactions.h.
  Status override_tx_category(const std::vector<std::string>& tx_ids, std::string_view category,
                              std::string_view subcategory);
  Status add_tx_tags(const std::vector<std::string>& tx_ids, const std::vector<std::string>& tag_ids);
  Status remove_tx_tags(const std::vector<std::string>& tx_ids, const std::vector<std::string>& tag_ids);
  Status set_transactions_excluded(const std::vector<std::string>& ids, bool excluded);
  Status set_merchant_override(const std::vector<std::string>& ids, std::string_view merchant);
  // One ledger row per id (repeats included), each with a fresh v4 id, as
  // append_tx_edit (edit_ledger.h) writes one; a row that fails is left out
  // alone and the first failure returned ("Failed to serialize edit payload:
  // {}", "Failed to prepare edit insert: {}", "Failed to insert edit: {}").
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
  DeferredTransaction txn_;
  Status begun_;
};

}  // namespace kiru::store
