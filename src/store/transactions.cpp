#include "store/transactions.h"

#include <optional>
#include <type_traits>

#include "common/crypto.h"
#include "common/log.h"
#include "store/connection.h"
#include "store/rows.h"
#include "store/sql_helpers.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::transactions"

namespace kiru::store {
namespace {

constexpr std::string_view UPSERT_SQL =
    "INSERT INTO transactions (id, account_id, amount, date, description, category, counterparty, "
    "tx_type, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id, amount = excluded.amount, "
    "date = excluded.date, description = excluded.description, category = excluded.category, "
    "counterparty = excluded.counterparty, tx_type = excluded.tx_type, status = excluded.status";

std::string cached_transactions_sql(std::string_view tail) {
  return fmt::format(
      "SELECT {} FROM transactions t LEFT JOIN transaction_intelligence i ON i.tx_id = t.id {}",
      CACHED_TRANSACTION_COLUMNS, tail);
}


constexpr auto FILL_CACHED_TRANSACTION =
    static_cast<Status (*)(const Row&, CachedTransaction&)>(read_cached_transaction_row);

// How many rows a read will give, to make room for them first: counting walks an
// index, cheaper than growing a vector of large records. 0 when unknown.
template <class... Args>
size_t expected_rows(Db& db, std::string_view count_sql, const Args&... args) {
  const int64_t n = query_scalar(db, count_sql, first_i64, args...).value_or(0);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The shared loop of the two mark setters.
Status set_column_for_ids(const std::vector<std::string>& ids, std::string_view sql,
                          std::string_view prepare_error, std::string_view step_error,
                          std::string_view commit_error, RowWrites writes, const auto& value) {
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(sql);
  if (!stmt) return failf("{}: {}", prepare_error, stmt.error());
  return write_rows(guard.db(), writes, ids.size(), commit_error, [&](size_t i) -> Status {
    Status status = stmt->bind_all(value, ids[i]);
    if (status) status = stmt->run();
    if (!status) return failf("{}: {}", step_error, status.error());
    return ok();
  });
}

}  // namespace

json::Ordered to_json(const CachedTransaction& tx) {
  json::Ordered out = json::Ordered::object();
  out["id"] = tx.id;
  out["account_id"] = tx.account_id;
  out["amount"] = tx.amount;
  out["date"] = tx.date;
  out["description"] = tx.description;
  out["category"] = tx.category;
  out["counterparty"] = tx.counterparty;
  out["tx_type"] = tx.tx_type;
  out["status"] = tx.status;
  out["excluded"] = tx.excluded;
  out["merchant_override"] = tx.merchant_override;
  out["source_type"] = tx.source_type;
  return out;
}

void upsert_transactions(const std::vector<CachedTransaction>& rows) {
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(UPSERT_SQL));
  size_t failed = 0;
  for (const CachedTransaction& tx : rows) {
    Status status = stmt.bind_all(tx.id, tx.account_id, tx.amount, tx.date, tx.description,
                                  tx.category, tx.counterparty, tx.tx_type, tx.status);
    if (status) status = stmt.run();
    if (!status) {
      ++failed;
      log::warn(LOG_TARGET, "[ZurivoVirid] upsert_transactions failed for tx {}: {}", tx.id,
                status.error());
    }
  }
  if (failed > 0) {
    log::error(LOG_TARGET, "[ZurivoVirid] upsert_transactions: {}/{} rows failed", failed,
               rows.size());
  }
}

Status set_transactions_excluded(const std::vector<std::string>& ids, bool excluded,
                                 RowWrites writes) {
  return set_column_for_ids(ids, "UPDATE transactions SET excluded = ?1 WHERE id = ?2",
                            "Failed to prepare exclude update", "Failed to set excluded",
                            "Failed to commit exclude update", writes,
                            excluded ? int64_t{1} : int64_t{0});
}

Status set_merchant_override(const std::vector<std::string>& ids, std::string_view merchant,
                             RowWrites writes) {
  return set_column_for_ids(ids, "UPDATE transactions SET merchant_override = ?1 WHERE id = ?2",
                            "Failed to prepare merchant override",
                            "Failed to set merchant override", "Failed to commit merchant override",
                            writes, merchant);
}

std::vector<CachedTransaction> get_all_cached_transactions() {
  const std::string sql = cached_transactions_sql("ORDER BY t.date DESC");
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  return collect_rows_in_place<CachedTransaction>(
      stmt, FILL_CACHED_TRANSACTION, expected_rows(guard.db(), "SELECT COUNT(*) FROM transactions"));
}

std::optional<CachedTransaction> get_cached_transaction(std::string_view id) {
  const std::string sql = cached_transactions_sql("WHERE t.id = ?1");
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  must(stmt.bind_text(1, id));
  std::vector<CachedTransaction> rows =
      collect_rows_in_place<CachedTransaction>(stmt, FILL_CACHED_TRANSACTION, 1);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::vector<CachedTransaction> get_account_transactions(std::string_view account_id) {
  const std::string sql = cached_transactions_sql("WHERE t.account_id = ?1 ORDER BY t.date DESC");
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  must(stmt.bind_text(1, account_id));
  return collect_rows_in_place<CachedTransaction>(
      stmt, FILL_CACHED_TRANSACTION,
      expected_rows(guard.db(), "SELECT COUNT(*) FROM transactions WHERE account_id = ?1", account_id));
}

std::vector<CachedTransaction> get_transactions_dated_between(std::string_view first,
                                                              std::string_view end) {
  const std::string sql =
      cached_transactions_sql("WHERE t.date >= ?1 AND t.date < ?2 ORDER BY t.date DESC");
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  must(stmt.bind_all(first, end));
  return collect_rows_in_place<CachedTransaction>(stmt, FILL_CACHED_TRANSACTION);
}

std::unordered_set<std::string> get_account_tx_ids(std::string_view account_id) {
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare("SELECT id FROM transactions WHERE account_id = ?1"));
  must(stmt.bind_text(1, account_id));
  std::unordered_set<std::string> ids;
  for_each_row(stmt, first_text, [&ids](std::string&& id) { ids.insert(std::move(id)); });
  return ids;
}

std::string compute_tx_fingerprint() {
  std::string text;
  {
    auto guard = lock_cache_db();
    Db& db = guard.db();
    const int64_t count =
        query_scalar(db, "SELECT COUNT(*) FROM transactions", first_i64).value_or(0);
    const std::string latest =
        query_scalar(db, "SELECT COALESCE(MAX(date), '') FROM transactions", first_text)
            .value_or("");
    const std::string amounts =
        query_scalar(db,
                     "SELECT COALESCE(GROUP_CONCAT(amount, ','), '') FROM "
                     "(SELECT amount FROM transactions ORDER BY id LIMIT 500)",
                     first_text)
            .value_or("");
    auto stmt = must(db.prepare("SELECT id FROM transactions ORDER BY date DESC, id DESC LIMIT 10"));
    const std::vector<std::string> newest = collect_rows(stmt, first_text);
    std::string ids;
    for (size_t i = 0; i < newest.size(); ++i) {
      if (i > 0) ids += ',';
      ids += newest[i];
    }
    text = fmt::format("{}|{}|{}|{}", count, latest, amounts, ids);
  }
  return crypto::sha256_hex(text);
}

}  // namespace kiru::store

#undef LOG_TARGET
