// Small helpers for store code: one bound statement run to its end, one value of a
// one-row query, and a deferred SQLite transaction that rolls back unless
// committed. Not thread-safe:
// use only on the connection of a live store guard (connection.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "store/db.h"
#include "store/row_writes.h"

namespace kiru::store {

// Prepares `sql`, binds the arguments to ?1, ?2, ... and runs it. The error is
// SQLite's message (prepare, bind or step).
template <class... Args>
Status exec_bound(Db& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  Status status = stmt->bind_all(args...);
  if (status) status = stmt->run();
  return status;
}

// What `read` gives for the first row of `sql` with `args` bound to ?1, ?2, ...
// (read returns a Result); nothing when the query fails, has no row, or the read fails.
template <class Read, class... Args,
          class T = typename std::invoke_result_t<Read&, const Row&>::value_type>
std::optional<T> query_scalar(Db& db, std::string_view sql, Read read, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt || !stmt->bind_all(args...)) return std::nullopt;
  auto stepped = stmt->step();
  if (!stepped || !*stepped) return std::nullopt;
  auto value = read(stmt->row());
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Readers of a row's first column, for query_scalar, for_each_row and collect_rows.
inline Result<std::string> first_text(const Row& row) { return row.text(0); }
inline Result<int64_t> first_i64(const Row& row) { return row.i64(0); }

// `status`, or its error prefixed: "{what}: {error}".
inline Status with_context(Status status, std::string_view what) {
  if (status) return status;
  return failf("{}: {}", what, status.error());
}

// BEGIN … COMMIT on a held connection. The destructor rolls back a
// transaction that was begun and not committed, also when the operation is left
// by an exception. Neither copyable nor movable.
class DeferredTransaction {
 public:
  explicit DeferredTransaction(Db& db) : db_(db) {}
  ~DeferredTransaction();
  DeferredTransaction(const DeferredTransaction&) = delete;
  DeferredTransaction& operator=(const DeferredTransaction&) = delete;

  // BEGIN DEFERRED, for reads only: a deferred transaction that has read and
  // then writes fails at once ("database is locked") when another process has
  // committed meanwhile, without the busy wait. Errors carry SQLite's message.
  Status begin();
  // BEGIN IMMEDIATE, for every transaction that writes: takes the write lock
  // first, waiting out another process's write as any statement does.
  Status begin_immediate();
  Status commit();
  // False once SQLite has rolled the transaction back by itself (some errors,
  // such as a full disk, end the whole transaction, not only the statement).
  bool still_open() const;

 private:
  Db& db_;
  bool open_ = false;
};

// Runs `body` (Status()) inside one immediate transaction. Errors:
// "Failed to begin transaction: {}", the body's own error (rolled back), or
// "{commit_error}: {}" (rolled back).
template <class Body>
Status in_transaction(Db& db, std::string_view commit_error, Body&& body) {
  DeferredTransaction txn(db);
  if (Status begun = txn.begin_immediate(); !begun) {
    return failf("Failed to begin transaction: {}", begun.error());
  }
  if (Status done = body(); !done) return done;
  return with_context(txn.commit(), commit_error);
}

// Runs `write_row(i)` (Status) for i in [0, count) on a held connection, as
// `writes` says (row_writes.h). The rows' own errors come back unchanged; with
// all_in_one modes also "Failed to begin transaction: {}" and "{commit_error}: {}".
template <class WriteRow>
Status write_rows(Db& db, RowWrites writes, size_t count, std::string_view commit_error,
                  WriteRow&& write_row) {
  if (writes == RowWrites::each_on_its_own) {
    for (size_t i = 0; i < count; ++i) {
      if (Status written = write_row(i); !written) return written;
    }
    return ok();
  }
  if (count == 0) return ok();
  DeferredTransaction txn(db);
  if (Status begun = txn.begin_immediate(); !begun) {
    return failf("Failed to begin transaction: {}", begun.error());
  }
  Status first_failure = ok();
  for (size_t i = 0; i < count; ++i) {
    Status written = write_row(i);
    if (written) continue;
    // SQLite undid that statement only, unless it ended the whole transaction.
    if (first_failure) first_failure = std::move(written);
    if (!txn.still_open()) return first_failure;
    if (writes == RowWrites::all_in_one) break;
  }
  if (Status committed = with_context(txn.commit(), commit_error); !committed) return committed;
  return first_failure;
}

}  // namespace kiru::store
