// Vault access for the rest of the core: thin forwards to the vault store that add
// nothing. Thread-safe (the store's lock orders every call).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kiru::vault {

// The stored value, or nullopt when the key is absent.
Result<std::optional<std::string>> vault_store_get(std::string_view key);
// Stores the value and saves the vault file.
Status vault_store_set(std::string_view key, std::string_view value);
// The keys that begin with `prefix`, unsorted.
Result<std::vector<std::string>> vault_store_list(std::string_view prefix);
// True when the key was present (and is now removed).
Result<bool> vault_store_delete(std::string_view key);

}  // namespace kiru::vault
