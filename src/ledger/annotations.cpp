#include "ledger/annotations.h"

#include <optional>

#include "categorize/rule_learning.h"
#include "common/text.h"
#include "ledger/edit_ledger.h"
#include "store/intelligence.h"
#include "store/notes.h"
#include "store/transactions.h"

namespace kiru::ledger {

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

  // Each id is one keyed read: an edit of a few rows never reads the whole ledger.
  for (const std::string& id : ids) {
    std::optional<store::CachedTransaction> tx = store::get_cached_transaction(id);
    if (!tx) continue;
    categorize::auto_learn_category_rule(tx->description, tx->counterparty, category, subcategory);
  }

  return json::Value{{"ok", true},
                     {"tx_count", ids.size()},
                     {"category", category},
                     {"subcategory", subcategory}};
}

Result<json::Value> toggle_transaction_exclusion(const json::Value& tx_ids_json, bool excluded) {
  const std::vector<std::string> ids = json::string_elements(tx_ids_json);
  if (Status set = store::set_transactions_excluded(ids, excluded); !set) return fail(set.error());
  const json::Value payload{{"excluded", excluded}};
  for (const std::string& id : ids) record_transaction_edit(id, op::EXCLUDE_TOGGLE, payload);
  return json::Value{{"ok", true}, {"tx_count", ids.size()}, {"excluded", excluded}};
}

Result<json::Value> set_transaction_note(const std::string& tx_id, const std::string& note) {
  if (text::char_count(note) > MAX_NOTE_CHARS) {
    return fail("Note exceeds maximum length of 1000 characters");
  }
  if (Status set = store::set_tx_note(tx_id, note); !set) return fail(set.error());
  record_transaction_edit(tx_id, op::NOTE_SET, json::Value{{"note", note}});
  return json::Value{{"ok", true}, {"tx_id", tx_id}};
}

}  // namespace kiru::ledger
