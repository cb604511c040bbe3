// The dashboard from the local store alone: no bank request, no vault access, no
// write. The page's cached dashboard and the phone relay's first answer use it.
// Thread-safe: each store read takes the store lock on its own, so rows written by
// a sync between two reads may show.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Reply;
}

namespace kiru::bank {

// The error when the store holds no cached account.
inline constexpr std::string_view NO_CACHE = "no_cache";

// {"accounts", "from_cache": true, "transactions"}: the cached accounts as stored
// and the stored transactions of every account with a text id, pending ones with
// a posted twin dropped, newest first, each row {"account_id", "amount",
// "category" (the intelligence category or "Uncategorized"), "date",
// "description", "id", "status"}. Error: "no_cache" when no account is cached.
Result<json::Value> load_cached_dashboard();

// The same answer over `accounts` (account objects as the store gives them); an
// object without a text "id" is listed but contributes no transactions.
json::Value cached_dashboard_of(std::vector<json::Value> accounts);

// The text json::dump gives for load_cached_dashboard's value, written without
// building the value; the same error.
Result<std::string> load_cached_dashboard_text();

// Command: load_cached_dashboard, its value written straight to text.
Result<commands::Reply> teller_get_dashboard_cached();

}  // namespace kiru::bank
