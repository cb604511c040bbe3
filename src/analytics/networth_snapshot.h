// The net-worth snapshot: bank accounts as last synced and manual accounts with
// their signed current amounts, the totals, and a monthly series of the manual
// accounts' values carried forward from their value history. Reads the store
// (each read under its lock on its own) and the local clock; writes nothing.
// Safe from any thread.
#pragma once
#include <cstdint>

#include "common/json.h"

namespace kiru::analytics {

// The most monthly points one snapshot gives, whatever the caller asks.
inline constexpr uint64_t MAX_SNAPSHOT_MONTHS = 1200;

// {"ok": true, "net_worth", "teller_total", "manual_total", "teller_accounts",
// "manual_accounts", "timeline"}. `range` is the caller's JSON value; its member
// "months_back" (a non-negative JSON integer, else 12, at most
// MAX_SNAPSHOT_MONTHS) is the number of points of "timeline", oldest first, the
// last one today's month. "credit" bank accounts and manual kinds beginning with
// "liability" count with minus their absolute value. No error result; a store
// read that fails throws StoreError.
json::Value build_networth_snapshot(const json::Value& range);

}  // namespace kiru::analytics
