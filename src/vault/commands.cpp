/*
 * Answers the page's vault requests: get, set and delete pass the path check before they reach the
 * store, while list hands its prefix straight on.
 */
#include "vault/commands.h"

#include "common/text.h"
#include "vault/vault_store.h"

namespace kiru::vault {

Status validate_field_path(std::string_view field_path) {
  if (field_path.empty()) return fail("Field path must not be empty");
  // Counts bytes, not characters: 256 two-byte letters fit, 257 do not.
  if (field_path.size() > 512) return fail("Field path too long (max 512 chars)");
  // Paths arrive as JSON text; anything that is not UTF-8 is refused outright.
  if (!text::is_valid_utf8(field_path)) return fail("Field path contains invalid characters");
  // Tests code points, not bytes: "É" is stored as the bytes 195 and 137, and 137 alone would look
  // like a control character.
  for (char32_t c : text::to_u32(field_path)) {
    if (c < 32 || (c >= 127 && c <= 159)) return fail("Field path contains invalid characters");
  }
  return ok();
}

Result<json::Value> vault_get(const std::string& field_path) {
  if (auto st = validate_field_path(field_path); !st) return fail(st.error());
  auto value = vault_entry_get(field_path);
  if (!value) return fail(value.error());
  // The outer result tells a store failure, the inner optional an absent key, which is answered
  // with null and not an error.
  return json::Value{{"value", *value ? json::Value(**value) : json::Value(nullptr)}};
}

Result<json::Value> vault_set(const std::string& field_path, const std::string& value) {
  if (auto st = validate_field_path(field_path); !st) return fail(st.error());
  if (auto st = vault_entry_set(field_path, value); !st) return fail(st.error());
  return json::Value{{"status", "saved"}};
}

Result<json::Value> vault_delete(const std::string& field_path) {
  if (auto st = validate_field_path(field_path); !st) return fail(st.error());
  auto deleted = vault_entry_remove(field_path);
  if (!deleted) return fail(deleted.error());
  return json::Value{{"deleted", *deleted}};
}

Result<json::Value> vault_list(const std::string& prefix) {
  auto keys = vault_keys_with_prefix(prefix);
  if (!keys) return fail(keys.error());
  return json::Value{{"keys", *keys}};
}

}  // namespace kiru::vault
