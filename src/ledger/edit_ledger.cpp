#include "ledger/edit_ledger.h"

#include <exception>

#include "common/log.h"
#include "common/uuid.h"
#include "store/edit_ledger.h"
#include "store/notes.h"
#include "store/splits.h"
#include "store/store_error.h"
#include "store/tags.h"
#include "store/write_batch.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::ledger::edit_ledger"

namespace kiru::ledger {
namespace {

// The read's value, or `fallback` with a warning when the store cannot run it.
template <class Read, class T>
T read_or(std::string_view what, Read&& read, T fallback) {
  try {
    return read();
  } catch (const store::StoreError& e) {
    log::warn(LOG_TARGET, "[Ledger] Could not read {}: {}", what, e.what());
    return fallback;
  }
}

}  // namespace

namespace {

// A lost entry leaves the change in place; the log keeps the trace of it.
void log_unrecorded(std::string_view op_type, size_t count, std::string_view error) {
  log::warn(LOG_TARGET, "[Ledger] Could not record {} for {} transaction(s): {}", op_type, count, error);
}

// `append`'s outcome, logged when it lost entries; exceptions included.
template <class Append>
void append_or_log(std::string_view op_type, size_t count, Append&& append) {
  try {
    if (Status appended = append(); !appended) log_unrecorded(op_type, count, appended.error());
  } catch (const std::exception& e) {
    log_unrecorded(op_type, count, e.what());
  }
}

}  // namespace

void record_transaction_edit(std::string_view tx_id, std::string_view op_type,
                             const json::Value& payload) {
  append_or_log(op_type, 1, [&] { return store::append_tx_edit(uuid::v4(), tx_id, op_type, payload, LOCAL_ACTOR); });
}

void record_transaction_edits(store::WriteBatch& batch, const std::vector<std::string>& tx_ids,
                              std::string_view op_type, const json::Value& payload) {
  append_or_log(op_type, tx_ids.size(), [&] { return batch.append_tx_edits(tx_ids, op_type, payload, LOCAL_ACTOR); });
}

json::Value transaction_edit_state(const std::string& tx_id) {
  const std::string note =
      read_or("note", [&] { return store::get_tx_note(tx_id).value_or(""); }, std::string());
  const std::vector<json::Value> tags =
      read_or("tags", [&] { return store::get_tx_tags(tx_id); }, std::vector<json::Value>());
  const std::vector<json::Value> splits =
      read_or("split lines", [&] { return store::get_tx_splits(tx_id); }, std::vector<json::Value>());
  return json::Value{{"tx_id", tx_id}, {"note", note}, {"tags", tags}, {"splits", splits}};
}

}  // namespace kiru::ledger

#undef LOG_TARGET
