// The masked preview of the bank-data application ID, and the removal of the
// credentials together with the stored connections (the commands are in
// commands.h).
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

// Removes "teller.app_id", "teller.cert_pem", "teller.key_pem" and
// "teller.enrollments" through `remove`, trying every key; an absent key counts as
// removed. {"status":"cleared"}, or "Failed to clear some credentials: {key}:
// {error}; …" naming each failed key in that order.
Result<json::Value> clear_teller_credentials(
    const std::function<Result<bool>(std::string_view key)>& remove);

}  // namespace kiru::bank
