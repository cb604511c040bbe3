#include "store/bill_events.h"

#include "common/log.h"
#include "store/connection.h"
#include "store/rows.h"
#include "store/sql_helpers.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::bill_events"

namespace kiru::store {
namespace {

std::string select_events_sql(std::string_view tail) {
  return fmt::format("SELECT {} FROM bill_calendar_events {}", BILL_EVENT_COLUMNS, tail);
}

Status set_status(std::string_view event_id, std::string_view status, std::string_view error) {
  auto guard = lock_cache_db();
  return with_context(exec_bound(guard.db(),
                                 "UPDATE bill_calendar_events SET status = ?1 WHERE event_id = ?2",
                                 status, event_id),
                      error);
}

}  // namespace

Status upsert_bill_event(const json::Value& event) {
  const std::string event_id = json::get_string(event, "event_id");
  const std::string merchant_key = json::get_string(event, "merchant_key");
  const std::string title = json::get_string(event, "title");
  const double expected_amount = json::get_number(event, "expected_amount", 0.0);
  const std::string due_date = json::get_string(event, "due_date");
  const double confidence = json::get_number(event, "confidence", 0.0);
  const std::string source = json::get_string(event, "source", "recurring_detect");
  const std::string status = json::get_string(event, "status", "upcoming");

  auto guard = lock_cache_db();
  // An update in place keeps the row id, which the de-duplication relies on to
  // keep the event stored first.
  return with_context(
      exec_bound(guard.db(),
                 "INSERT INTO bill_calendar_events (event_id, merchant_key, title, "
                 "expected_amount, due_date, confidence, source, status) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                 "ON CONFLICT(event_id) DO UPDATE SET merchant_key = excluded.merchant_key, "
                 "title = excluded.title, expected_amount = excluded.expected_amount, "
                 "due_date = excluded.due_date, confidence = excluded.confidence, "
                 "source = excluded.source, status = excluded.status",
                 event_id, merchant_key, title, expected_amount, due_date, confidence, source,
                 status),
      "Failed to upsert bill event");
}

std::optional<json::Value> get_bill_event(std::string_view event_id) {
  const std::string sql = select_events_sql("WHERE event_id = ?1");
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(sql);
  if (!stmt || !stmt->bind_text(1, event_id)) return std::nullopt;
  auto stepped = stmt->step();
  if (!stepped || !*stepped) return std::nullopt;
  auto event = read_bill_event_row(stmt->row());
  if (!event) return std::nullopt;
  return std::move(*event);
}

std::vector<json::Value> get_bill_events_in_range(std::string_view start, std::string_view end) {
  const std::string sql = select_events_sql(
      "WHERE due_date >= ?1 AND due_date <= ?2 AND status != 'skipped' ORDER BY due_date");
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  must(stmt.bind_all(start, end));
  return collect_rows(stmt, read_bill_event_row);
}

bool bill_event_exists(std::string_view merchant_key, std::string_view due_date) {
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(
      "SELECT COUNT(*) FROM bill_calendar_events WHERE merchant_key = ?1 AND due_date = ?2");
  if (!stmt || !stmt->bind_all(merchant_key, due_date)) return false;
  auto stepped = stmt->step();
  if (!stepped || !*stepped) return false;
  auto count = stmt->row().i64(0);
  return count && *count > 0;
}

Status mark_bill_event_paid(std::string_view event_id) {
  return set_status(event_id, "paid", "Failed to mark bill paid");
}

Status mark_bill_event_skipped(std::string_view event_id) {
  return set_status(event_id, "skipped", "Failed to mark bill skipped");
}

Status delete_bill_event(std::string_view event_id) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  Status status = exec_bound(db, "DELETE FROM bill_calendar_events WHERE event_id = ?1", event_id);
  if (!status) return with_context(status, "Failed to delete bill event");
  if (db.changes() == 0) return failf("bill event not found: {}", event_id);
  return ok();
}

void dedup_bill_events() {
  auto guard = lock_cache_db();
  Status status = guard.db().exec(
      "DELETE FROM bill_calendar_events WHERE rowid NOT IN ("
      "SELECT MIN(rowid) FROM bill_calendar_events "
      "GROUP BY merchant_key, due_date, source, status, ROUND(expected_amount, 2), "
      "lower(trim(title)))");
  if (!status) log::warn(LOG_TARGET, "[ZurivoVirid] dedup_bill_events failed: {}", status.error());
}

}  // namespace kiru::store

#undef LOG_TARGET
