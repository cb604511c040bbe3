// The page's four vault commands. Each checks its field path, calls the store and
// answers with a one-member JSON object; store errors come back unchanged.
// Thread-safe.
#pragma once
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::vault {

// {"value": text or null}
Result<json::Value> vault_get(const std::string& field_path);
// {"status": "saved"}; the value is stored as given, empty included.
Result<json::Value> vault_set(const std::string& field_path, const std::string& value);
// {"deleted": true|false}
Result<json::Value> vault_delete(const std::string& field_path);
// {"keys": [...]}, the keys that begin with `prefix`, unsorted; no path check.
Result<json::Value> vault_list(const std::string& prefix);

// Non-empty, at most 512 bytes, no C0/C1 control character or DEL. Errors:
// "Field path must not be empty", "Field path too long (max 512 chars)",
// "Field path contains invalid characters".
Status validate_field_path(std::string_view field_path);

// Registers the four commands with the program's command registry.
void register_vault_commands(commands::Registry& r);

}  // namespace kiru::vault
