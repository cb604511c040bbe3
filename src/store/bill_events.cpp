/*
 * Stores the bills calendar in one table keyed by event id. Writes turn a JSON event into a fixed
 * set of columns and run one shared upsert; automatic events use the same statement with a
 * condition that protects rows a user has touched. Helpers that take a Db expect the caller to
 * hold the store lock, while the public functions take it themselves, so a test and a write, or a
 * list of writes, can share one hold. Most reads and writes report trouble through their result,
 * but the range read throws and the de-duplication only logs.
 */
#include "store/bill_events.h"
#include "store/bill_events_testing.h"

#include "common/log.h"
#include "common/text.h"
#include "store/connection.h"
#include "store/edits_testing.h"
#include "store/rows.h"
#include "store/sql_helpers.h"
#include "store/write_batch.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::bill_events"

namespace kiru::store {
namespace {

// The column list is the shared constant that goes with read_bill_event_row, so both must change
// together. The tail is fixed text; values are bound to its numbered parameters.
std::string select_events_sql(std::string_view tail) {
  return fmt::format("SELECT {} FROM bill_calendar_events {}", BILL_EVENT_COLUMNS, tail);
}

// An unknown event id is no error here: the UPDATE matches no row and still succeeds.
Status set_status_on(Db& db, std::string_view event_id, std::string_view status, std::string_view error) {
  return with_context(
      exec_bound(db, "UPDATE bill_calendar_events SET status = ?1 WHERE event_id = ?2", status, event_id),
      error);
}

Status set_status(std::string_view event_id, std::string_view status, std::string_view error) {
  auto guard = lock_cache_db();
  return set_status_on(guard.db(), event_id, status, error);
}

// Must end with the SET list, because the automatic variant appends its WHERE directly to this
// text.
constexpr std::string_view UPSERT_BILL_EVENT_SQL =
    "INSERT INTO bill_calendar_events (event_id, merchant_key, title, "
    "expected_amount, due_date, confidence, source, status) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(event_id) DO UPDATE SET merchant_key = excluded.merchant_key, "
    "title = excluded.title, expected_amount = excluded.expected_amount, "
    "due_date = excluded.due_date, confidence = excluded.confidence, "
    "source = excluded.source, status = excluded.status";

// The event's eight columns as the store reads them from any object.
struct BillEventColumns {
  std::string event_id;
  std::string merchant_key;
  std::string title;
  double expected_amount;
  std::string due_date;
  double confidence;
  std::string source;
  std::string status;

  // An event that names neither source nor status counts as automatic and upcoming, which leaves
  // it open to replacement by a later automatic write.
  explicit BillEventColumns(const json::Value& event)
      : event_id(json::get_string(event, "event_id")),
        merchant_key(json::get_string(event, "merchant_key")),
        title(json::get_string(event, "title")),
        expected_amount(json::get_number(event, "expected_amount", 0.0)),
        due_date(json::get_string(event, "due_date")),
        confidence(json::get_number(event, "confidence", 0.0)),
        source(json::get_string(event, "source", "recurring_detect")),
        status(json::get_string(event, "status", "upcoming")) {}
};

// Runs an upsert of the event's columns, bound to ?1 to ?8. An update in place
// keeps the row id, which the de-duplication relies on to keep the event stored first.
Status run_bill_event(Statement& stmt, const BillEventColumns& c) {
  Status status = stmt.bind_all(c.event_id, c.merchant_key, c.title, c.expected_amount, c.due_date, c.confidence,
                                c.source, c.status);
  if (status) status = stmt.run();
  return with_context(std::move(status), "Failed to upsert bill event");
}

Status write_bill_event(Db& db, const BillEventColumns& c, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return with_context(fail(stmt.error()), "Failed to upsert bill event");
  return run_bill_event(*stmt, c);
}

// Works on the caller's lock, so that insert_bill_event_if_new_day can test and write without
// letting go in between.
bool has_event_on_day(Db& db, std::string_view merchant_key, std::string_view due_date) {
  const auto count = query_scalar(
      db, "SELECT COUNT(*) FROM bill_calendar_events WHERE merchant_key = ?1 AND due_date = ?2",
      [](const Row& row) { return row.i64(0); }, merchant_key, due_date);
  return count && *count > 0;
}

}  // namespace

Status upsert_bill_event(const json::Value& event) {
  // The JSON is read before the lock is taken, which keeps the hold short.
  const BillEventColumns columns(event);
  auto guard = lock_cache_db();
  return write_bill_event(guard.db(), columns, UPSERT_BILL_EVENT_SQL);
}

Result<bool> insert_bill_event_if_new_day(const json::Value& event) {
  const BillEventColumns columns(event);
  auto guard = lock_cache_db();
  Db& db = guard.db();
  // The merchant and day decide, not the id: the same event on the same day is left as stored,
  // even if its amount differs. If event e1 is stored for 2024-03-01 and comes in for 2024-04-01,
  // with no row for that merchant in April, the upsert moves e1 to the new date and the result is
  // true.
  if (has_event_on_day(db, columns.merchant_key, columns.due_date)) return false;
  if (Status written = write_bill_event(db, columns, UPSERT_BILL_EVENT_SQL); !written) {
    return fail(written.error());
  }
  return true;
}

namespace {

// Only an automatic event still upcoming is replaced: a payment, skip or edit
// made meanwhile stays.
std::string upsert_auto_bill_event_sql() {
  // The qualified names mean the row already stored, not the incoming one. Where the condition is
  // false SQLite skips the update without an error.
  return fmt::format(
      "{} WHERE bill_calendar_events.source = 'recurring_detect' AND "
      "bill_calendar_events.status = 'upcoming'",
      UPSERT_BILL_EVENT_SQL);
}

Result<bool> write_auto_bill_event(Db& db, Statement& stmt, const json::Value& event) {
  if (Status written = run_bill_event(stmt, BillEventColumns(event)); !written) return fail(written.error());
  // Zero changes is how a protected row shows itself. The count belongs to the latest write on the
  // connection, so it must be read before another one runs.
  return db.changes() > 0;
}

}  // namespace

Result<bool> upsert_auto_bill_event(const json::Value& event) {
  auto written = upsert_auto_bill_events(std::span(&event, 1));
  // A list of one gives exactly one result, also when the prepare fails, so front() is valid.
  return std::move(written.front());
}

std::vector<Result<bool>> upsert_auto_bill_events(std::span<const json::Value> events) {
  std::vector<Result<bool>> out;
  if (events.empty()) return out;
  out.reserve(events.size());
  auto guard = lock_cache_db();
  guard.leaves_transactions_alone();
  Db& db = guard.db();
  auto stmt = db.prepare(upsert_auto_bill_event_sql());
  if (!stmt) {
    // One error for each event, so that results and events still pair up by index.
    out.assign(events.size(), failf("Failed to upsert bill event: {}", stmt.error()));
    return out;
  }
  // One transaction for the list: a commit for each event cost more than the
  // event. A failed event is undone alone. When the transaction cannot be had,
  // is ended by SQLite or does not commit, nothing of it stays and each event is
  // written on its own instead.
  if (events.size() > 1) {
    DeferredTransaction txn(db);
    if (txn.begin_immediate()) {
      // Some errors make SQLite roll back the whole transaction by itself. Without this test the
      // remaining events would commit singly while the results before them spoke of rows already
      // undone.
      for (size_t i = 0; i < events.size() && txn.still_open(); ++i) {
        out.push_back(write_auto_bill_event(db, *stmt, events[i]));
      }
      // A failed event still counts as a result and does not cause a retry. With three events and
      // a rollback at the second, the list holds two results, so the single writes below take
      // over; a rollback at the last event is caught by still_open().
      if (out.size() == events.size() && txn.still_open() && txn.commit()) return out;
    }
    // These results describe writes that were undone. The transaction object goes out of scope
    // here, before the single writes start.
    out.clear();
  }
  for (const json::Value& event : events) out.push_back(write_auto_bill_event(db, *stmt, event));
  return out;
}

std::optional<json::Value> get_bill_event(std::string_view event_id) {
  const std::string sql = select_events_sql("WHERE event_id = ?1");
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(sql);
  if (!stmt || !stmt->bind_text(1, event_id)) return std::nullopt;
  auto stepped = stmt->step();
  // The first test is a failed step, the second a step that worked but found no row; both give
  // nothing.
  if (!stepped || !*stepped) return std::nullopt;
  auto event = read_bill_event_row(stmt->row());
  if (!event) return std::nullopt;
  return std::move(*event);
}

std::vector<json::Value> get_bill_events_in_range(std::string_view start, std::string_view end) {
  // Both ends are inclusive and paid events are kept. The text order equals the calendar order
  // only when dates are written like 2024-03-01.
  const std::string sql = select_events_sql(
      "WHERE due_date >= ?1 AND due_date <= ?2 AND status != 'skipped' ORDER BY due_date");
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  must(stmt.bind_all(start, end));
  return collect_rows(stmt, read_bill_event_row);
}

bool bill_event_exists(std::string_view merchant_key, std::string_view due_date) {
  auto guard = lock_cache_db();
  return has_event_on_day(guard.db(), merchant_key, due_date);
}

Status mark_bill_event_paid(std::string_view event_id) {
  return set_status(event_id, "paid", "Failed to mark bill paid");
}

Status WriteBatch::mark_bill_event_paid(std::string_view event_id) {
  if (Status open = usable(); !open) return open;
  // The batch's own guard already holds the lock, so this goes to the helper and not to the
  // function that locks.
  return set_status_on(guard_.db(), event_id, "paid", "Failed to mark bill paid");
}

Status mark_bill_event_skipped(std::string_view event_id) {
  return set_status(event_id, "skipped", "Failed to mark bill skipped");
}

Status delete_bill_event(std::string_view event_id) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  Status status = exec_bound(db, "DELETE FROM bill_calendar_events WHERE event_id = ?1", event_id);
  if (!status) return with_context(status, "Failed to delete bill event");
  // DELETE succeeds without a match, so the count is what tells an unknown id, which the paid and
  // skipped marks let pass.
  if (db.changes() == 0) return failf("bill event not found: {}", text::quoted_excerpt(event_id));
  return ok();
}

void dedup_bill_events() {
  auto guard = lock_cache_db();
  guard.leaves_transactions_alone();
  // The lowest row id in a group is the event stored first. Titles " Rent " and "rent" with
  // amounts 50.001 and 50.004 both become "rent" and 50.00, so with row ids 4 and 9 only 4 stays.
  // A paid and an upcoming event do not merge, as status is part of the group.
  Status status = guard.db().exec(
      "DELETE FROM bill_calendar_events WHERE rowid NOT IN ("
      "SELECT MIN(rowid) FROM bill_calendar_events "
      "GROUP BY merchant_key, due_date, source, status, ROUND(expected_amount, 2), "
      "lower(trim(title)))");
  if (!status) log::warn(LOG_TARGET, "[ZurivoVirid] dedup_bill_events failed: {}", status.error());
}

}  // namespace kiru::store

#undef LOG_TARGET
