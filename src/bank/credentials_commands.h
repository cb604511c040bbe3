// Whether the bank-data credentials are in place, with a masked preview of the
// application ID, and their removal together with the stored connections.
// Thread-safe: each vault call is its own locked operation.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::bank {

// "****" for an ID of at most 4 characters, else its first 4 characters and
// "****" (characters, not bytes).
std::string app_id_preview(std::string_view app_id);

// Command: {"configured": bool, "app_id_preview": text or null}, from
// "teller.app_id" alone. Error: the vault's text.
Result<json::Value> teller_has_credentials();

// Removes "teller.app_id", "teller.cert_pem", "teller.key_pem" and
// "teller.enrollments" through `remove`, trying every key; an absent key counts as
// removed. {"status":"cleared"}, or "Failed to clear some credentials: {key}:
// {error}; …" naming each failed key in that order.
Result<json::Value> clear_teller_credentials(
    const std::function<Result<bool>(std::string_view key)>& remove);

// Command: clear_teller_credentials on the process vault.
Result<json::Value> teller_clear_credentials();

}  // namespace kiru::bank
