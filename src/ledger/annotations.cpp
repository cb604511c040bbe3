#include "ledger/annotations.h"

#include <optional>
#include <string_view>
#include <unordered_map>

#include "categorize/rule_learning.h"
#include "common/text.h"
#include "ledger/edit_ledger.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "store/transactions_by_id.h"
#include "store/write_batch.h"

namespace kiru::ledger {
namespace {

// Up to this many ids are read by key; more are read in one pass.
constexpr size_t KEYED_READ_LIMIT = 10'000;

}  // namespace

Result<json::Value> override_transaction_category(const json::Value& tx_ids_json,
                                                  const std::string& category,
                                                  const std::string& subcategory) {
  const std::vector<std::string> ids = json::string_elements(tx_ids_json);
  // The rows and their ledger entries go in together: a category without its
  // entry would be overwritten by the next bank sync.
  if (Status written = store::override_tx_category_recorded(ids, category, subcategory, LOCAL_ACTOR);
      !written) {
    return fail(written.error());
  }

  if (!ids.empty()) {
    // Up to some thousands of ids only their rows are read (the whole store was
    // most of a thousand-id override's time in a fresh process); past that one
    // pass over every row is the cheaper read.
    const std::vector<store::CachedTransaction> stored = ids.size() <= KEYED_READ_LIMIT
                                                             ? store::get_cached_transactions_by_ids(ids)
                                                             : store::get_all_cached_transactions();
    std::unordered_map<std::string_view, const store::CachedTransaction*> by_id;
    by_id.reserve(stored.size());
    for (const store::CachedTransaction& tx : stored) by_id.try_emplace(tx.id, &tx);
    std::vector<categorize::CorrectedTransaction> corrected;
    corrected.reserve(ids.size());
    for (const std::string& id : ids) {
      auto found = by_id.find(id);
      if (found == by_id.end()) continue;
      corrected.push_back({found->second->description, found->second->counterparty});
    }
    // Learned once per distinct payee: with "select all", per id it was a whole
    // store scan each.
    categorize::auto_learn_category_rules(corrected, category, subcategory);
  }

  return json::Value{{"ok", true},
                     {"tx_count", ids.size()},
                     {"category", category},
                     {"subcategory", subcategory}};
}

Result<json::Value> toggle_transaction_exclusion(const json::Value& tx_ids_json, bool excluded) {
  const std::vector<std::string> ids = json::string_elements(tx_ids_json);
  const json::Value payload{{"excluded", excluded}};
  // Each id is a change of its own: the ids before a failing one keep their flag.
  const store::EditEntries entries{.tx_ids = ids,
                                   .op_type = op::EXCLUDE_TOGGLE,
                                   .payload = payload,
                                   .failed = store::FailedChange::keeps_rows_before};
  if (Status set = store::write_recorded_edit(
          entries, "Failed to commit exclude update",
          [&](store::WriteBatch& batch) { return batch.set_transactions_excluded(ids, excluded); });
      !set) {
    return fail(set.error());
  }
  return json::Value{{"ok", true}, {"tx_count", ids.size()}, {"excluded", excluded}};
}

Result<json::Value> set_transaction_note(const std::string& tx_id, const std::string& note) {
  if (text::char_count(note) > MAX_NOTE_CHARS) {
    return fail("Note exceeds maximum length of 1000 characters");
  }
  const std::vector<std::string> ids{tx_id};
  const json::Value payload{{"note", note}};
  if (Status set = store::write_recorded_edit(
          {.tx_ids = ids, .op_type = op::NOTE_SET, .payload = payload}, "Failed to commit note",
          [&](store::WriteBatch& batch) { return batch.set_tx_note(tx_id, note); });
      !set) {
    return fail(set.error());
  }
  return json::Value{{"ok", true}, {"tx_id", tx_id}};
}

}  // namespace kiru::ledger
