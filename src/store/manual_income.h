// Income sources the user enters by hand, the set of their matching tokens and
// a fingerprint of the table for the analysis cache key. The store checks
// nothing beyond the schema. Thread-safe: each call is one locked operation.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

// Inserts the source or replaces every column but created_at. Keys: source_id,
// name, subcategory, normalized_token, notes (text, else ""), amount (any
// number, else 0), frequency (else "monthly"), category (else "Income").
// Error: "Failed to upsert manual income source: {}".
Status upsert_manual_income_source(const json::Value& source);

// Deletes one source; an unknown id is no error. Error: "Failed to delete
// manual income source: {}".
Status delete_income_source_row(std::string_view source_id);

// Deletes every source and gives how many there were. Error: "Failed to clear
// manual income sources: {}".
Result<int64_t> clear_manual_income_sources();

// ManualIncomeSource objects ordered by name (byte order). Readers skip
// unreadable rows; a damaged database file throws StoreError.
std::vector<json::Value> list_manual_income_sources();

// The non-empty normalized tokens, each once.
std::unordered_set<std::string> get_income_tokens();

// SHA-256 (64 lower-case hex digits) of "mi|{row count}|{latest updated_at}";
// empty (logged) when the table cannot be read, which callers take as a cache miss.
std::string compute_income_sources_fingerprint();

}  // namespace kiru::store
