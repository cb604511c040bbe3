#include "store/sql_helpers.h"

#include <sqlite3.h>

namespace kiru::store {

DeferredTransaction::~DeferredTransaction() {
  // Some errors (a full disk, for one) end the whole transaction inside SQLite;
  // then there is nothing left to roll back.
  if (open_ && sqlite3_get_autocommit(db_.handle()) == 0) (void)db_.exec("ROLLBACK");
}

Status DeferredTransaction::begin() {
  Status status = db_.exec("BEGIN DEFERRED");
  open_ = static_cast<bool>(status);
  return status;
}

Status DeferredTransaction::commit() {
  Status status = db_.exec("COMMIT");
  if (status) open_ = false;
  return status;
}

}  // namespace kiru::store
