// Per-transaction classification (flow kind, subtype, category, subcategory),
// kept apart from the bank rows so it can be rewritten, overridden by the user
// or thrown away. A transaction counts as overridden while the edit ledger holds
// a "category_override" row for it. Thread-safe: every operation takes the
// store lock for its whole duration.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/compact_string.h"
#include "common/interned_text.h"
#include "common/result.h"
#include "common/text_hash.h"

namespace kiru::store {

// The kinds and categories take few values over every row: each is held once.
struct TxIntelligence {
  CompactString tx_id;
  InternedText tx_type;     // "income", "expense", "transfer" from the categoriser; may be empty
  InternedText tx_subtype;  // may be empty
  InternedText category;
  InternedText subcategory;  // may be empty

  bool operator==(const TxIntelligence&) const = default;
};

// What the map by id holds of a row: the id is the key, not held twice.
struct TxClassification {
  InternedText tx_type;
  InternedText tx_subtype;
  InternedText category;
  InternedText subcategory;

  TxClassification() = default;
  TxClassification(InternedText type, InternedText subtype, InternedText category_text, InternedText subcategory_text)
      : tx_type(type), tx_subtype(subtype), category(category_text), subcategory(subcategory_text) {}
  TxClassification(const TxIntelligence& row)  // NOLINT(google-explicit-constructor): a row files under its id
      : tx_type(row.tx_type), tx_subtype(row.tx_subtype), category(row.category), subcategory(row.subcategory) {}
  bool operator==(const TxClassification&) const = default;
};

// Searched by any text of the id without a copy.
using TxIntelligenceMap = std::unordered_map<CompactString, TxClassification, TextHash, std::equal_to<>>;

// Replaces each record's row whole (an override's row too), in list order, in one
// transaction (each row on its own when that cannot be had or committed); a failed
// row is logged as a warning and passed over. A classifier that read the rows
// first writes with save_tx_intelligence_over instead.
// Throws StoreError when the insert cannot be prepared.
void save_tx_intelligence(const std::vector<TxIntelligence>& records);

// What an automatic classification writes: as save_tx_intelligence, but each
// record only over the row `read` (the map the classifier read) holds for its
// id, so a row written since, by a user's edit above all, is never replaced. A
// record whose id `read` lacks is written only where the store has no row; one
// whose id `read` holds only while the stored row still has those four texts,
// and its category, when it changes one, only while the transaction has no
// "category_override" edit. Returns the positions, in order, of the records left
// out for that. Throws StoreError when a statement cannot be prepared.
std::vector<size_t> save_tx_intelligence_over(const std::vector<TxIntelligence>& records,
                                              const TxIntelligenceMap& read);

// The user's override with its ledger rows: sets category and subcategory of each
// id as override_tx_category does and appends one "category_override" edit row per
// id (a fresh v4 id, payload {"category","subcategory"}, `actor_id`), all in one
// database transaction, so a category is never left without the row that keeps
// the bank sync off it. Repeated ids get a row each; an empty list writes
// nothing. Errors, nothing written: "Failed to begin transaction: {}", "Failed to
// prepare category override: {}", "Failed to prepare edit insert: {}", "Failed to
// override category: {}", "Failed to insert edit: {}", "Failed to commit category
// override: {}".
Status override_tx_category_recorded(const std::vector<std::string>& tx_ids,
                                     std::string_view category, std::string_view subcategory,
                                     std::string_view actor_id);

struct ClearedIntelligence {
  uint64_t deleted = 0;              // rows removed
  uint64_t preserved_overrides = 0;  // transactions with an override edit, with a row or not
};

// Deletes every row of a transaction that is not overridden. The error is
// "clear_auto_tx_intelligence failed: {}"; then nothing is deleted.
Result<ClearedIntelligence> clear_auto_tx_intelligence();

// Every row by tx_id; unreadable rows are skipped with a warning. Throws
// StoreError when the query cannot be prepared or started.
TxIntelligenceMap get_tx_intelligence_map();

// 64 lower-case hex digits of SHA-256 over "intelligence rows|latest
// classified_at|edit rows|split rows" (an empty store gives "0||0|0"). Part of
// the analyses' cache keys; empty (logged) when a table cannot be read, which
// callers take as a cache miss.
std::string compute_intelligence_fingerprint();

}  // namespace kiru::store
