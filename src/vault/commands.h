// The page's four vault commands. Each checks its field path, calls the store and
// answers with a one-member JSON object; store errors come back unchanged.
// Thread-safe.
#pragma once
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::vault {

// {"value": text or null}
Result<json::Value> vault_get(std::string_view field_path);
// {"status": "saved"}; the value is stored as given, empty included.
Result<json::Value> vault_set(std::string_view field_path, std::string_view value);
// {"deleted": true|false}
Result<json::Value> vault_delete(std::string_view field_path);
// {"keys": [...]}, the keys that begin with `prefix`, unsorted; no path check.
Result<json::Value> vault_list(std::string_view prefix);

// Non-empty, at most 512 bytes, no C0/C1 control character or DEL. Errors:
// "Field path must not be empty", "Field path too long (max 512 chars)",
// "Field path contains invalid characters".
Status validate_field_path(std::string_view field_path);

}  // namespace kiru::vault
