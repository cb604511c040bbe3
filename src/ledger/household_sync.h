// The household sync document: the local workspaces and members packed for the
// cloud, and a downloaded document merged back through the store. Nothing here
// talks to the network. Thread-safe; each store step locks on its own.
#pragma once
#include "common/json.h"

namespace kiru::ledger {

// {"version": 1, "workspaces": [{"workspace": {...}, "members": [...]}, ...]},
// newest workspace first, members in invitation order. Throws store::StoreError
// only when the store cannot be read at all.
json::Value build_household_sync_payload();

// Creates or renames the document's workspaces and invites or updates their
// members. Never fails as a whole: {"ok": true, "merged_workspaces": N} with
// "partial_errors" (one text per failed step) when any step failed. Nothing that
// succeeded is undone.
json::Value merge_household_pull(const json::Value& payload);

}  // namespace kiru::ledger
