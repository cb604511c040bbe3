// The store's failure, as the code outside the store meets it: an operation that
// cannot run throws StoreError. Stateless; safe from any thread.
//
// One rule for failures, the same in every store file:
//  - Reads throw StoreError (through `must(...)`): a statement that has to
//    succeed and does not means a damaged or inaccessible file. The operation is
//    abandoned and the store lock is marked poisoned.
//  - Writes return Status/Result carrying SQLite's own message (sqlite3_errmsg),
//    which the callers name ("Failed to save ...: {}").
// Only three places catch StoreError: the command layer (the task wrapper turns
// the text into the call's rejection), the hourly timer (each step logs its own
// line) and the relay (a dispatch that throws is logged by the runtime and the
// phone is answered "dispatch_cancelled"). A handler catches it only to give a
// different answer or text (an empty list, a named step), never just to pass the
// same text on.
#pragma once
#include <stdexcept>
#include <utility>

#include "common/result.h"

namespace kiru::store {

// An internal store failure that abandons the whole operation.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value, or throws StoreError with the error text.
template <class T>
T must(Result<T> r) {
  if (!r) throw StoreError(r.error());
  return std::move(*r);
}
inline void must(const Status& s) {
  if (!s) throw StoreError(s.error());
}

}  // namespace kiru::store
