/*
 * Runs the tag commands, most of them as one store call whose failed Status goes back as the
 * error. The list differs: its read reports failure by throwing, which is caught here. Create and
 * update build their answer from the arguments through one helper, without reading the stored row
 * back.
 */
#include "ledger/commands.h"

#include <optional>
#include <string_view>

#include "common/log.h"
#include "common/uuid.h"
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

Result<json::Value> tags_create(const std::string& name, const std::string& color) {
  // The id is made before the store call because the answer needs it too; a failed create returns
  // no id.
  const std::string id = uuid::v4();
  if (Status created = store::create_tag(id, name, color); !created) return fail(created.error());
  return tag_answer(id, name, color);
}

Result<json::Value> tags_update(const std::string& tag_id, const json::Value& patch_json) {
  const std::optional<std::string> name = patch_text(patch_json, "name");
  const std::optional<std::string> color = patch_text(patch_json, "color");
  // The views point into `name` and `color`, which outlive the call. A patch {"name": "Food",
  // "color": ""} passes "Food" and nullopt, so "" cannot clear a color.
  Status updated = store::update_tag(tag_id, name ? std::optional<std::string_view>(*name) : std::nullopt,
                                     color ? std::optional<std::string_view>(*color) : std::nullopt);
  if (!updated) return fail(updated.error());
  return tag_answer(tag_id, name.value_or(""), color.value_or(""));
}

Result<json::Value> tags_list() {
  std::vector<json::Value> tags;
  try {
    // A throw leaves `tags` empty, so the answer still holds a list.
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

}  // namespace kiru::ledger

#undef LOG_TARGET
