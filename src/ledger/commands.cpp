#include "ledger/commands.h"

#include <optional>
#include <string_view>

#include "common/log.h"
#include "common/uuid.h"
#include "ledger/annotations.h"
#include "ledger/bulk_edit.h"
#include "ledger/csv_import.h"
#include "ledger/edit_ledger.h"
#include "ledger/splits.h"
#include "ledger/tags.h"
#include "store/store_error.h"
#include "store/tags.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::ledger::commands"

namespace kiru::ledger {
namespace {

json::Value tag_answer(const std::string& id, std::string_view name, std::string_view color) {
  return json::Value{
      {"tag", {{"id", id}, {"name", std::string(name)}, {"color", std::string(color)}}}};
}

// A patch value that counts: a non-empty JSON string.
std::optional<std::string> patch_text(const json::Value& patch, std::string_view key) {
  auto value = json::opt_string(patch, key);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

Result<json::Value> transaction_edit_state_get(const std::string& tx_id) {
  return transaction_edit_state(tx_id);
}

Result<json::Value> transaction_category_override(const json::Value& tx_ids_json,
                                                  const std::string& category,
                                                  const std::string& subcategory) {
  return override_transaction_category(tx_ids_json, category, subcategory);
}

Result<json::Value> transaction_exclude_toggle(const json::Value& tx_ids_json, bool excluded) {
  return toggle_transaction_exclusion(tx_ids_json, excluded);
}

Result<json::Value> transaction_note_set(const std::string& tx_id, const std::string& note) {
  return set_transaction_note(tx_id, note);
}

Result<json::Value> transaction_split_set(const std::string& tx_id,
                                          const json::Value& split_lines_json) {
  return set_transaction_splits(tx_id, split_lines_json);
}

Result<json::Value> transaction_split_clear(const std::string& tx_id) {
  return clear_transaction_splits(tx_id);
}

Result<json::Value> tags_create(const std::string& name, const std::string& color) {
  const std::string id = uuid::v4();
  if (Status created = store::create_tag(id, name, color); !created) return fail(created.error());
  return tag_answer(id, name, color);
}

Result<json::Value> tags_update(const std::string& tag_id, const json::Value& patch_json) {
  const std::optional<std::string> name = patch_text(patch_json, "name");
  const std::optional<std::string> color = patch_text(patch_json, "color");
  Status updated = store::update_tag(tag_id, name ? std::optional<std::string_view>(*name) : std::nullopt,
                                     color ? std::optional<std::string_view>(*color) : std::nullopt);
  if (!updated) return fail(updated.error());
  return tag_answer(tag_id, name.value_or(""), color.value_or(""));
}

Result<json::Value> tags_list() {
  std::vector<json::Value> tags;
  try {
    tags = store::list_tags();
  } catch (const store::StoreError& e) {
    log::warn(LOG_TARGET, "[Ledger] Could not read the tags: {}", e.what());
  }
  return json::Value{{"tags", tags}};
}

Result<json::Value> tags_delete(const std::string& tag_id) {
  if (Status deleted = store::delete_tag(tag_id); !deleted) return fail(deleted.error());
  return json::Value{{"status", "deleted"}};
}

Result<json::Value> transaction_tags_add(const json::Value& tx_ids_json,
                                         const json::Value& tag_ids_json) {
  return add_transaction_tags(tx_ids_json, tag_ids_json);
}

Result<json::Value> transaction_tags_remove(const json::Value& tx_ids_json,
                                            const json::Value& tag_ids_json) {
  return remove_transaction_tags(tx_ids_json, tag_ids_json);
}

Result<json::Value> transaction_bulk_edit(const json::Value& apply_json) {
  return bulk_edit_transactions(apply_json);
}

Result<json::Value> transaction_query_advanced(const json::Value& filter_json) {
  return query_transactions(filter_json);
}

Result<json::Value> transactions_import_preview(const std::string& file_path,
                                                const std::string& source_type) {
  return preview_import(file_path, source_type);
}

Result<json::Value> transactions_import_map(const std::string& job_id,
                                            const json::Value& mapping_json) {
  return map_import_job(job_id, mapping_json);
}

Result<json::Value> transactions_import_validate(const std::string& job_id) {
  return validate_import_job(job_id);
}

Result<json::Value> transactions_import_commit(const std::string& job_id,
                                               const json::Value& options_json) {
  return commit_import_job(job_id, options_json);
}

}  // namespace kiru::ledger

#undef LOG_TARGET
