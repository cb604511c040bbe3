// Events of the bills calendar: upsert, reads by id and by due-date range, an
// existence test, the paid/skipped marks, deletion and the removal of duplicate
// events. The store validates nothing; dates are compared as text. Thread-safe:
// each call is one locked operation.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

// Inserts the event or replaces every other column of the event with the same
// event_id, keeping its row id. Keys: event_id, merchant_key, title, due_date
// (text, else ""), expected_amount, confidence (any number, else 0), source
// (else "recurring_detect"), status (else "upcoming"). Error: "Failed to upsert
// bill event: {}".
Status upsert_bill_event(const json::Value& event);

// Writes the event as upsert_bill_event does unless a row, whatever its status,
// already has its merchant key and due date. Test and write are made under one
// hold of the lock, so of two racing inserts for one merchant and day exactly one
// writes. A test that fails counts as no such row. True when written, false when
// such a row exists. Error: "Failed to upsert bill event: {}".
Result<bool> insert_bill_event_if_new_day(const json::Value& event);

// The same for each event in list order, under one hold of the lock and in one
// transaction (each event on its own when that cannot be had or committed): what
// upsert_auto_bill_event gives for each.
std::vector<Result<bool>> upsert_auto_bill_events(std::span<const json::Value> events);

// The BillEvent, or nothing when there is none or anything fails.
std::optional<json::Value> get_bill_event(std::string_view event_id);

// BillEvents with start <= due_date <= end whose status is not "skipped",
// ordered by due_date. A damaged database file throws StoreError.
std::vector<json::Value> get_bill_events_in_range(std::string_view start, std::string_view end);

Status mark_bill_event_skipped(std::string_view event_id);

// Errors: "bill event not found: {event_id}", "Failed to delete bill event: {}".
Status delete_bill_event(std::string_view event_id);

// Keeps the first stored event of each group agreeing in merchant key, due
// date, source, status, amount rounded to the cent and title with spaces
// trimmed and ASCII letters folded; deletes the others. A failure is logged
// ("[ZurivoVirid] dedup_bill_events failed: {}") and not returned.
void dedup_bill_events();

}  // namespace kiru::store
