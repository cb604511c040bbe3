/*
 * Passes each call straight to the vault store, results and errors unchanged, without the field
 * path check the page's commands make, so a key's form is the caller's business.
 */
#include "vault/store_access.h"

#include "vault/vault_store.h"

namespace kiru::vault {

Result<std::optional<std::string>> vault_store_get(std::string_view key) {
  return vault_entry_get(key);
}

Status vault_store_set(std::string_view key, std::string_view value) {
  return vault_entry_set(key, value);
}

Result<std::vector<std::string>> vault_store_list(std::string_view prefix) {
  return vault_keys_with_prefix(prefix);
}

Result<bool> vault_store_delete(std::string_view key) { return vault_entry_remove(key); }

}  // namespace kiru::vault
