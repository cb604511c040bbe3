// The page's transaction-edit commands: edit state, category override,
// exclusion, note, splits, the tag catalogue and tag links, bulk edit, the
// advanced query and the CSV import. Each is thin over its body or one store
// operation and returns the body's object or error text unchanged. Thread-safe.
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::ledger {

// {"note", "splits", "tags", "tx_id"}; never an error.
Result<json::Value> transaction_edit_state_get(const std::string& tx_id);

Result<json::Value> transaction_category_override(const json::Value& tx_ids_json,
                                                  const std::string& category,
                                                  const std::string& subcategory);
Result<json::Value> transaction_exclude_toggle(const json::Value& tx_ids_json, bool excluded);
Result<json::Value> transaction_note_set(const std::string& tx_id, const std::string& note);

Result<json::Value> transaction_split_set(const std::string& tx_id,
                                          const json::Value& split_lines_json);
Result<json::Value> transaction_split_clear(const std::string& tx_id);

// {"tag": {"color", "id", "name"}}. Error: "Failed to create tag: {}".
Result<json::Value> tags_create(const std::string& name, const std::string& color);
// Only non-empty texts under `name` and `color` of the patch count; the answer
// {"tag": {"color", "id", "name"}} carries "" for what did not. Errors are
// update_tag's, with the tag unchanged.
Result<json::Value> tags_update(const std::string& tag_id, const json::Value& patch_json);
// {"tags": [...]} by name in byte order; a catalogue the store cannot read
// gives an empty list and a warning.
Result<json::Value> tags_list();
// {"status": "deleted"}, also for an unknown id; the tag's links go with it.
Result<json::Value> tags_delete(const std::string& tag_id);
Result<json::Value> transaction_tags_add(const json::Value& tx_ids_json,
                                         const json::Value& tag_ids_json);
Result<json::Value> transaction_tags_remove(const json::Value& tx_ids_json,
                                            const json::Value& tag_ids_json);

Result<json::Value> transaction_bulk_edit(const json::Value& apply_json);
Result<json::Value> transaction_query_advanced(const json::Value& filter_json);

// The CSV import's four steps (csv_import.h).
Result<json::Value> transactions_import_preview(const std::string& file_path,
                                                const std::string& source_type);
Result<json::Value> transactions_import_map(const std::string& job_id,
                                            const json::Value& mapping_json);
Result<json::Value> transactions_import_validate(const std::string& job_id);
Result<json::Value> transactions_import_commit(const std::string& job_id,
                                               const json::Value& options_json);

// Registers the eighteen commands with the program's command registry.
void register_ledger_commands(commands::Registry& r);

}  // namespace kiru::ledger
