/*
 * Each result is stored as a row of key, JSON payload and time, and is handed back only while its
 * key still matches. Writers build an upsert and pass it with their texts to `save_result`, which
 * runs it under the cache database's lock. Readers go through `load_result`, which holds that lock
 * just for the read, and the keyed ones then let `keyed_payload` compare keys and parse. A failed
 * write is reported as a Status, while a failed read looks the same as a missing row, so callers
 * simply compute again.
 */
#include "store/cached_results.h"
#include "store/cached_results_testing.h"

#include "store/connection.h"
#include "store/db.h"

namespace kiru::store {
namespace {

// `key` is whatever the query selects first: a fingerprint, a cache key or, for the sankey table,
// the snapshot key.
struct StoredResult {
  std::string key;
  std::string payload_json;
};

// Binds `params` in list order to ?1, ?2 and so on, then runs the statement. The first step that
// fails skips the rest, and its message follows `error_prefix`. The texts are bound without a
// copy, so they must stay alive and unchanged until this returns.
Status save_result(CacheDbGuard& guard, std::string_view sql, std::string_view error_prefix,
                   std::initializer_list<std::string_view> params) {
  guard.leaves_transactions_alone();  // a computed result only
  auto stmt = guard.db().prepare(sql);
  Status status = stmt ? ok() : Status(fail(stmt.error()));
  int index = 0;
  if (status) {
    // Payloads run to tens of megabytes; the statement ends here, before they do.
    for (std::string_view param : params) {
      // SQLite numbers parameters from 1, hence the increment before use.
      status = stmt->bind_text_borrowed(++index, param);
      if (!status) break;
    }
  }
  if (status) status = stmt->run();
  if (!status) return failf("{}: {}", error_prefix, status.error());
  return ok();
}

// Takes the lock itself; a caller already holding a guard uses the overload above.
Status save_result(std::string_view sql, std::string_view error_prefix,
                   std::initializer_list<std::string_view> params) {
  auto guard = lock_cache_db();
  return save_result(guard, sql, error_prefix, params);
}

// The key and payload text of the one row the statement selects; nothing on any failure.
std::optional<StoredResult> load_result(std::string_view sql, std::optional<std::string_view> param) {
  // Held until return, so callers parse the payload after the lock is released.
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(sql);
  if (!stmt) return std::nullopt;
  if (param && !stmt->bind_text(1, *param)) return std::nullopt;
  auto stepped = stmt->step();
  // A failed step and a step that finds no row both end here.
  if (!stepped || !*stepped) return std::nullopt;
  // Every query passed in must select the key first and the payload second.
  const Row row = stmt->row();
  auto key = row.text(0);
  auto payload = row.text(1);
  if (!key || !payload) return std::nullopt;
  return StoredResult{std::move(*key), std::move(*payload)};
}

// The key is compared before parsing, so a stale payload, however large, costs no parse. Text that
// does not parse counts as a miss.
std::optional<json::Value> keyed_payload(std::optional<StoredResult> stored, std::string_view key) {
  // An empty key stands for inputs that could not be read: never a hit.
  if (key.empty() || !stored || stored->key != key) return std::nullopt;
  return json::parse(stored->payload_json);
}

// The id is always 1, so a second save conflicts with the first and overwrites it: after saving
// under "a" and then "b", one row remains and a lookup for "a" finds nothing. Table and column
// names are spliced into the SQL and must be fixed names from this code; values go through ?1 and
// ?2.
std::string singleton_upsert(std::string_view table, std::string_view key_column) {
  return fmt::format(
      "INSERT INTO {0} (id, {1}, payload_json, computed_at) VALUES (1, ?1, ?2, datetime('now')) "
      "ON CONFLICT(id) DO UPDATE SET {1}=excluded.{1}, payload_json=excluded.payload_json, "
      "computed_at=excluded.computed_at",
      table, key_column);
}

}  // namespace

Status save_classified_snapshot(std::string_view tx_fingerprint, const json::Value& payload) {
  return save_classified_snapshot_text(tx_fingerprint, json::dump(payload));
}

Status save_classified_snapshot_text(std::string_view tx_fingerprint, std::string_view payload_text) {
  auto guard = lock_cache_db();
  return save_classified_snapshot_text(guard, tx_fingerprint, payload_text);
}

// Unlike the keyed writers, this stores an empty fingerprint as given; comparing fingerprints is
// left to whoever reads the snapshot.
Status save_classified_snapshot_text(CacheDbGuard& guard, std::string_view tx_fingerprint,
                                     std::string_view payload_text) {
  return save_result(guard, singleton_upsert("classified_snapshot", "tx_fingerprint"),
                     "Failed to save classified snapshot", {tx_fingerprint, payload_text});
}

Status save_cached_insights(std::string_view cache_key, const json::Value& payload) {
  if (cache_key.empty()) return ok();  // inputs that could not be read key nothing
  // A named local, because the statement borrows this text until it has run.
  const std::string text = json::dump(payload);
  return save_result(singleton_upsert("cached_insights", "cache_key"),
                     "Failed to save cached insights", {cache_key, text});
}

Status save_cached_financial_plan(std::string_view cache_key, const json::Value& payload) {
  if (cache_key.empty()) return ok();  // inputs that could not be read key nothing
  const std::string text = json::dump(payload);
  return save_result(singleton_upsert("cached_financial_plan", "cache_key"),
                     "Failed to save cached plan", {cache_key, text});
}

Status save_cached_analysis(std::string_view cache_key, const json::Value& payload) {
  if (cache_key.empty()) return ok();  // inputs that could not be read key nothing
  return save_cached_analysis_text(cache_key, json::dump(payload));
}

Status save_cached_analysis_text(std::string_view cache_key, std::string_view payload_text) {
  // Tested before locking, so an empty key never waits for the database.
  if (cache_key.empty()) return ok();
  auto guard = lock_cache_db();
  return save_cached_analysis_text(guard, cache_key, payload_text);
}

Status save_cached_analysis_text(CacheDbGuard& guard, std::string_view cache_key, std::string_view payload_text) {
  if (cache_key.empty()) return ok();  // inputs that could not be read key nothing
  return save_result(guard, singleton_upsert("cached_analysis", "cache_key"), "Failed to save cached analysis",
                     {cache_key, payload_text});
}

// The conflict is on the period alone: saving one period under "s1" and then "s2" leaves a single
// row that answers only to "s2", while other periods keep theirs.
Status save_cached_sankey(std::string_view period_key, std::string_view snapshot_key,
                          const json::Value& payload) {
  if (snapshot_key.empty()) return ok();  // inputs that could not be read key nothing
  const std::string text = json::dump(payload);
  return save_result(
      "INSERT INTO cashflow_sankey_cache (period_key, snapshot_key, payload_json, computed_at) "
      "VALUES (?1, ?2, ?3, datetime('now')) "
      "ON CONFLICT(period_key) DO UPDATE SET snapshot_key=excluded.snapshot_key, "
      "payload_json=excluded.payload_json, computed_at=excluded.computed_at",
      "Failed to save sankey cache", {period_key, snapshot_key, text});
}

std::optional<ClassifiedSnapshotText> get_classified_snapshot_text() {
  auto stored = load_result("SELECT tx_fingerprint, payload_json FROM classified_snapshot WHERE id = 1",
                            std::nullopt);
  if (!stored) return std::nullopt;
  return ClassifiedSnapshotText{std::move(stored->key), std::move(stored->payload_json)};
}

std::optional<ClassifiedSnapshot> get_classified_snapshot() {
  auto stored = get_classified_snapshot_text();
  if (!stored) return std::nullopt;
  auto payload = json::parse(stored->payload_json);
  if (!payload) return std::nullopt;
  return ClassifiedSnapshot{std::move(stored->tx_fingerprint), std::move(*payload)};
}

std::optional<json::Value> get_cached_insights(std::string_view cache_key) {
  return keyed_payload(
      load_result("SELECT cache_key, payload_json FROM cached_insights WHERE id = 1", std::nullopt),
      cache_key);
}

std::optional<json::Value> get_cached_financial_plan(std::string_view cache_key) {
  return keyed_payload(
      load_result("SELECT cache_key, payload_json FROM cached_financial_plan WHERE id = 1",
                  std::nullopt),
      cache_key);
}

std::optional<json::Value> get_cached_analysis(std::string_view cache_key) {
  return keyed_payload(
      load_result("SELECT cache_key, payload_json FROM cached_analysis WHERE id = 1", std::nullopt),
      cache_key);
}

// Checks the key first and scans the JSON only on a match.
std::optional<std::string> get_cached_analysis_text(std::string_view cache_key) {
  auto stored = load_result("SELECT cache_key, payload_json FROM cached_analysis WHERE id = 1", std::nullopt);
  if (cache_key.empty() || !stored || stored->key != cache_key) return std::nullopt;
  if (!json::Value::accept(stored->payload_json)) return std::nullopt;
  // The move is needed: a member reached through `stored` would otherwise be copied.
  return std::move(stored->payload_json);
}

// The period picks the row; the snapshot key, selected first, decides whether it is still valid.
std::optional<json::Value> get_cached_sankey(std::string_view period_key,
                                             std::string_view snapshot_key) {
  return keyed_payload(
      load_result("SELECT snapshot_key, payload_json FROM cashflow_sankey_cache WHERE period_key = ?1",
                  period_key),
      snapshot_key);
}

}  // namespace kiru::store
