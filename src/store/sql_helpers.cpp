/*
 * Sends the transaction statements and tracks in open_ whether a rollback is still owed, asking
 * SQLite too before it issues one.
 */
#include "store/sql_helpers.h"

#include <sqlite3.h>

namespace kiru::store {

DeferredTransaction::~DeferredTransaction() {
  if (open_ && still_open()) (void)db_.exec("ROLLBACK");
}

bool DeferredTransaction::still_open() const { return sqlite3_get_autocommit(db_.handle()) == 0; }

Status DeferredTransaction::begin() {
  Status status = db_.exec("BEGIN DEFERRED");
  open_ = static_cast<bool>(status);
  return status;
}

Status DeferredTransaction::begin_immediate() {
  Status status = db_.exec("BEGIN IMMEDIATE");
  open_ = static_cast<bool>(status);
  return status;
}

Status DeferredTransaction::commit() {
  Status status = db_.exec("COMMIT");
  // A failed COMMIT keeps open_ set, so the destructor rolls back.
  if (status) open_ = false;
  return status;
}

}  // namespace kiru::store
