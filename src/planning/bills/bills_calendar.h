// The bills calendar: expected bill payments entered by hand or filled from the
// detected recurring bills, their listing by due day, skipping and marking paid,
// and the refresh that writes the automatic entries of the next 60 days. Each
// routine answers its result object or an error text. Thread-safe: no state of
// its own; every store operation is one locked step.
#pragma once
#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::planning {

// {"event": {ten keys}, "ok": true}; "frequency_days" and "last_date" are
// answered, never stored. Errors: "merchant_key is required", "expected_amount
// must be >= 0", "frequency_days must be >= 0", "due_date must be YYYY-MM-DD",
// "frequency_days is out of range", "bill event already exists for merchant and
// due date", or the store's text; nothing is stored then.
Result<json::Value> create_bill_event(const std::string& merchant_key, const std::string& title,
                                      double expected_amount, const std::string& due_date,
                                      int64_t frequency_days, double confidence);

// {"event": the eight stored keys, "ok": true}. An edited automatic entry becomes
// "manual". Errors: "event_id is required", "expected_amount must be >= 0",
// "due_date must be YYYY-MM-DD", "bill event not found: {}", "title is
// required", or the store's text.
Result<json::Value> update_bill_event(const std::string& event_id, const std::string& title,
                                      double expected_amount, const std::string& due_date);

// {"event_id", "ok": true}. Errors: "event_id is required" or the store's
// ("bill event not found: {}").
Result<json::Value> remove_bill_event(const std::string& event_id);

// {"count", "events", "ok": true, "range_end", "range_start"}: the entries due
// between the two texts (both included, compared as text) that are not
// "skipped", by due day. Error: the store's text when it cannot read.
Result<json::Value> list_bill_events(const std::string& range_start, const std::string& range_end);

// {"event_id", "ok": true, "status": "skipped"}, also for an unknown id.
Result<json::Value> skip_bill_event(const std::string& event_id);

// {"event_id", "ok": true, "paid_tx_id"}, also for an unknown id; adds one
// "bill_paid" row to the edit ledger, whose failure is not reported.
Result<json::Value> mark_bill_paid(const std::string& event_id, const std::string& paid_tx_id);

// Writes one automatic entry for each payment of each detected bill of
// `recurring_data` due from today through today + 60, skipping entries the user
// has paid, skipped or edited. The number of entries written, unchanged rewrites
// included. Error: "recurring_data must be an array", nothing written.
Result<uint64_t> upsert_recurring_bill_events(const json::Value& recurring_data);

// Detects the recurring bills, writes their entries and removes duplicate
// entries. The number of entries written. Error: "recurring generation failed:
// {}".
Result<uint64_t> generate_recurring_bill_events();

}  // namespace kiru::planning
