#include "ledger/edit_ledger.h"

#include "common/log.h"
#include "store/notes.h"
#include "store/splits.h"
#include "store/store_error.h"
#include "store/tags.h"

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
