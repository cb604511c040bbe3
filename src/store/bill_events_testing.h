// For tests only: what bill_events.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "store/bill_events.h"

namespace kiru::store {

// Whether any event has exactly this merchant key and due date, whatever its
// status; false on any failure.
bool bill_event_exists(std::string_view merchant_key, std::string_view due_date);

// Writes an automatic event only when no row has its event_id, or that row still
// has source "recurring_detect" and status "upcoming" (one statement, so a
// payment, skip or edit made meanwhile is never overwritten). True when a row was
// written. Error: "Failed to upsert bill event: {}".
Result<bool> upsert_auto_bill_event(const json::Value& event);

}  // namespace kiru::store
