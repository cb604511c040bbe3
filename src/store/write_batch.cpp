/*
 * Ties a batch's life to one lock and one transaction, and lets a commit through only while that
 * transaction is still open.
 */
#include "store/write_batch.h"

#include "store/sql_helpers.h"

namespace kiru::store {

WriteBatch::WriteBatch()
    : guard_(lock_cache_db()),
      txn_(std::make_unique<DeferredTransaction>(guard_.db())),
      begun_(txn_->begin_immediate()) {
  if (!begun_) begun_ = failf("Failed to begin transaction: {}", begun_.error());
}

// Members die in reverse order, so the transaction ends before the lock goes.
WriteBatch::~WriteBatch() = default;

Status WriteBatch::usable() const {
  if (!begun_) return begun_;
  if (!txn_->still_open()) return fail("Transaction was ended by the database");
  return ok();
}

Status WriteBatch::commit(std::string_view commit_error) {
  if (Status open = usable(); !open) return open;
  return with_context(txn_->commit(), commit_error);
}

}  // namespace kiru::store
