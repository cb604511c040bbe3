// How a store operation over many rows writes them. Used by the operations that
// take a list of ids (category override, tag links, exclusion, merchant
// override, ledger entries).
#pragma once

namespace kiru::store {

enum class RowWrites {
  // Each row commits on its own; the first row that fails ends the operation,
  // and the rows before it stay.
  each_on_its_own,
  // All rows in one transaction, so that a crash leaves all of them or none. The
  // first row that fails is undone alone and ends the operation: the rows before
  // it stay, as with each_on_its_own, and its error is returned. Nothing stays
  // when the write lock cannot be taken ("Failed to begin transaction: {}"), when
  // SQLite ends the transaction itself (a full disk), or when the commit fails.
  all_in_one,
  // The same transaction, but a row that fails is left out alone and the later
  // rows are still written; the first failure is returned.
  all_in_one_each_alone,
};

}  // namespace kiru::store
