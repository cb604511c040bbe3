/*
 * Keeps expected bill payments in the event store, from two sources. Entries made by hand are
 * checked and written one at a time. Automatic ones are projected forward from a bill's last date
 * in steps of its frequency, under an id built from merchant and due date, so that a repeated
 * refresh addresses the same entries. generate_recurring_bill_events runs that refresh in order:
 * detect, project and write, then remove duplicates. Days are handled as day numbers and turned
 * into text only for storing or answering.
 */
#include "planning/bills/bills_calendar.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "analysis/recurring_bills.h"
#include "common/log.h"
#include "common/text.h"
#include "common/time.h"
#include "common/uuid.h"
#include "store/bill_events.h"
#include "store/edit_ledger.h"
#include "store/write_batch.h"

#define LOG_TARGET "kiru::planning::bills_calendar"

namespace kiru::planning {
namespace {

constexpr int64_t BILL_HORIZON_DAYS = 60;
// Stands in when a detected bill has no frequency_days. An explicit 0 is not replaced; that bill
// is skipped.
constexpr int64_t DEFAULT_BILL_FREQUENCY_DAYS = 30;
constexpr double DEFAULT_BILL_CONFIDENCE = 0.5;

// The days the calendar can write as YYYY-MM-DD.
int64_t first_writable_day() {
  return time::days_from_civil(date::year{0} / date::January / 1);
}
// The projection must stop here, since a later year would need five digits.
int64_t last_writable_day() {
  return time::days_from_civil(date::year{9999} / date::December / 31);
}

// Brings 1.7 down to 1.0 and -0.2 up to 0.0. The argument order matters for NaN: std::max returns
// its first argument when the comparison is false, so NaN becomes 0.0.
double clamp_confidence(double v) { return std::min(1.0, std::max(0.0, v)); }

// The day number of a strict YYYY-MM-DD text.
std::optional<int64_t> bill_day(std::string_view text) {
  const auto parsed = time::parse_ymd(text);
  if (!parsed) return std::nullopt;
  return time::days_from_civil(*parsed);
}

// The caller keeps the day within the writable range; nothing is checked here.
std::string day_text(int64_t day) { return time::format_ymd(time::civil_from_days(day)); }

}  // namespace

Result<json::Value> create_bill_event(const std::string& merchant_key, const std::string& title,
                                      double expected_amount, const std::string& due_date,
                                      int64_t frequency_days, double confidence) {
  const std::string key(text::trim(merchant_key));
  if (key.empty()) return fail("merchant_key is required");
  if (expected_amount < 0.0) return fail("expected_amount must be >= 0");
  if (frequency_days < 0) return fail("frequency_days must be >= 0");
  const auto due = bill_day(due_date);
  if (!due) return fail("due_date must be YYYY-MM-DD");
  // Compares against the distance to the first writable day instead of subtracting first, so a
  // huge frequency cannot overflow. A due date of 0000-01-11 allows at most 10.
  if (frequency_days > *due - first_writable_day()) return fail("frequency_days is out of range");

  const std::string trimmed_title(text::trim(title));
  json::Value event = json::Value::object();
  event["event_id"] = uuid::v4();
  event["merchant_key"] = key;
  event["title"] = trimmed_title.empty() ? key : trimmed_title;
  event["expected_amount"] = expected_amount;
  event["due_date"] = due_date;
  event["frequency_days"] = frequency_days;
  // Counts one period back from the due date: due 2024-03-31 with a frequency of 30 gives
  // 2024-03-01. A frequency of 0 means no repeat and leaves the text empty.
  event["last_date"] = frequency_days > 0 ? day_text(*due - frequency_days) : std::string();
  event["confidence"] = clamp_confidence(confidence);
  event["source"] = "manual";
  event["status"] = "upcoming";

  auto written = store::insert_bill_event_if_new_day(event);
  if (!written) return fail(written.error());
  // The store call itself worked; false means this merchant already has an entry on that day.
  if (!*written) return fail("bill event already exists for merchant and due date");
  return json::Value{{"event", std::move(event)}, {"ok", true}};
}

// Starts from the stored entry and replaces its title, amount and due date, so the remaining
// fields, status among them, carry over. The event_id also stays, so an automatic entry moved to
// another day keeps the id with its first date.
Result<json::Value> update_bill_event(const std::string& event_id, const std::string& title,
                                      double expected_amount, const std::string& due_date) {
  if (text::trim(event_id).empty()) return fail("event_id is required");
  if (expected_amount < 0.0) return fail("expected_amount must be >= 0");
  if (!bill_day(due_date)) return fail("due_date must be YYYY-MM-DD");
  auto event = store::get_bill_event(event_id);
  if (!event) return failf("bill event not found: {}", text::quoted_excerpt(event_id));
  const std::string trimmed_title(text::trim(title));
  // Checked after the lookup, so an unknown id is reported before a blank title. Unlike
  // create_bill_event, there is no merchant key to fall back on.
  if (trimmed_title.empty()) return fail("title is required");

  (*event)["title"] = trimmed_title;
  (*event)["expected_amount"] = expected_amount;
  (*event)["due_date"] = due_date;
  // An edited automatic entry is the user's now: the refresh leaves it alone.
  if (json::get_string(*event, "source") == "recurring_detect") (*event)["source"] = "manual";
  if (Status written = store::upsert_bill_event(*event); !written) return fail(written.error());
  return json::Value{{"event", std::move(*event)}, {"ok", true}};
}

Result<json::Value> remove_bill_event(const std::string& event_id) {
  // Trimming serves only this blank check; the store gets the id exactly as sent.
  if (text::trim(event_id).empty()) return fail("event_id is required");
  if (Status removed = store::delete_bill_event(event_id); !removed) return fail(removed.error());
  return json::Value{{"event_id", event_id}, {"ok", true}};
}

Result<json::Value> list_bill_events(const std::string& range_start, const std::string& range_end) {
  // A store that cannot run the read throws; the command layer turns that into its text.
  std::vector<json::Value> events = store::get_bill_events_in_range(range_start, range_end);
  // Read before the events are moved into the answer.
  const size_t count = events.size();
  return json::Value{{"count", count},
                     {"events", std::move(events)},
                     {"ok", true},
                     {"range_end", range_end},
                     {"range_start", range_start}};
}

Result<json::Value> skip_bill_event(const std::string& event_id) {
  if (Status marked = store::mark_bill_event_skipped(event_id); !marked) return fail(marked.error());
  return json::Value{{"event_id", event_id}, {"ok", true}, {"status", "skipped"}};
}

Result<json::Value> mark_bill_paid(const std::string& event_id, const std::string& paid_tx_id) {
  const json::Value payload{{"event_id", event_id}, {"paid_tx_id", paid_tx_id}};
  // The ledger row needs an id even when no transaction is known, so the event's own id takes its
  // place. The payload keeps both as sent, with paid_tx_id left empty in that case.
  const std::vector<std::string> ids{paid_tx_id.empty() ? event_id : paid_tx_id};
  if (Status marked = store::write_recorded_edit(
          {.tx_ids = ids, .op_type = store::edit_op::BILL_PAID, .payload = payload}, "Failed to mark bill paid",
          [&](store::WriteBatch& batch) { return batch.mark_bill_event_paid(event_id); });
      !marked) {
    return fail(marked.error());
  }
  return json::Value{{"event_id", event_id}, {"ok", true}, {"paid_tx_id", paid_tx_id}};
}

// Projects each bill forward from its last date. With today 2025-03-10 the window ends on
// 2025-05-09; a bill last paid 2025-01-31 every 30 days steps to 03-02 (past, skipped), 04-01 and
// 05-01 (both kept), then 05-31, which ends its loop.
Result<uint64_t> upsert_recurring_bill_events(const json::Value& recurring_data) {
  if (!recurring_data.is_array()) return fail("recurring_data must be an array");
  const int64_t today = time::days_from_civil(time::today());
  const int64_t last_day = today + BILL_HORIZON_DAYS;
  const int64_t max_day = last_writable_day();

  // Every event first, then all written under one hold of the store.
  std::vector<json::Value> entries;
  for (const json::Value& bill : recurring_data) {
    const std::string merchant_key = json::get_string(bill, "merchant_key");
    const std::string title = json::opt_string(bill, "title").value_or(merchant_key);
    const double expected_amount = json::get_number(bill, "expected_amount", 0.0);
    const std::string last_date = json::get_string(bill, "last_date");
    const int64_t frequency_days =
        json::get_int(bill, "frequency_days", DEFAULT_BILL_FREQUENCY_DAYS);
    const double confidence =
        clamp_confidence(json::get_number(bill, "confidence", DEFAULT_BILL_CONFIDENCE));
    // A step of zero or less would never move the loop below forward.
    if (frequency_days <= 0) continue;
    const auto last = bill_day(last_date);
    // An unreadable last date drops this bill alone; the others are still projected.
    if (!last) continue;

    // Stepped with a check: a step past the writable days ends the bill's loop.
    for (int64_t day = *last; frequency_days <= max_day - day;) {
      // The step comes before the tests, so the last payment's own day never becomes an entry,
      // even when it is today.
      day += frequency_days;
      if (day > last_day) break;
      if (day < today) continue;
      const std::string due_date = day_text(day);
      entries.push_back({{"confidence", confidence},
                         {"due_date", due_date},
                         {"event_id", fmt::format("recurring_detect:{}:{}", merchant_key, due_date)},
                         {"expected_amount", expected_amount},
                         {"frequency_days", frequency_days},
                         {"last_date", last_date},
                         {"merchant_key", merchant_key},
                         {"source", "recurring_detect"},
                         {"status", "upcoming"},
                         {"title", title}});
    }
  }
  // Results are matched to entries by position, so written[i] must belong to entries[i].
  const std::vector<Result<bool>> written = store::upsert_auto_bill_events(entries);
  uint64_t count = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // One failed entry is logged and left out of the count without stopping the rest. A false
    // value is no failure: that entry was left as it stood, so it is not counted either.
    if (!written[i]) {
      log::warn(LOG_TARGET, "[BillsCalendar] Failed to upsert event for {}: {}",
                json::get_string(entries[i], "merchant_key"), written[i].error());
    } else if (*written[i]) {
      ++count;
    }
  }
  return count;
}

Result<uint64_t> generate_recurring_bill_events() {
  const std::vector<json::Value> bills = analysis::detect_recurring_bills();
  // Duplicates already stored are removed even when no recurring bill is detected.
  if (bills.empty()) {
    store::dedup_bill_events();
    return 0;
  }
  auto count = upsert_recurring_bill_events(json::Value(bills));
  // A failed refresh returns before the duplicates are removed.
  if (!count) return failf("recurring generation failed: {}", count.error());
  store::dedup_bill_events();
  // The count was taken before duplicates were removed, so it tells how many entries were written,
  // not how many remain.
  return *count;
}

}  // namespace kiru::planning

#undef LOG_TARGET
