#include "store/transactions_by_id.h"

#include "common/json.h"
#include "store/connection.h"
#include "store/rows.h"

namespace kiru::store {

std::vector<CachedTransaction> get_cached_transactions_by_ids(const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  // The ids go in as one JSON array: one statement whatever their number, each
  // row found by its key.
  const std::string sql = fmt::format(
      "SELECT {} FROM transactions t LEFT JOIN transaction_intelligence i ON i.tx_id = t.id "
      "WHERE t.id IN (SELECT value FROM json_each(?1))",
      CACHED_TRANSACTION_COLUMNS);
  const std::string ids_json = json::dump(json::Value(ids));
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  must(stmt.bind_text(1, ids_json));
  return collect_rows_in_place<CachedTransaction>(
      stmt, static_cast<Status (*)(const Row&, CachedTransaction&)>(read_cached_transaction_row));
}

}  // namespace kiru::store
