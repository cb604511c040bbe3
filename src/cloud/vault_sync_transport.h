// The cloud's one vault-sync resource ("/vault/sync"): upload, download and
// removal of the encrypted bundle, the automatic upload after a change of the
// bank credentials, and the health probe the status shows. Every function takes
// the session whose CloudState lock the caller holds; each sends at most one
// request, 15 s in all, no retry.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cloud/cloud_state.h"
#include "cloud/vault_sync_bundle.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::cloud {

inline constexpr std::string_view VAULT_SYNC_PATH = "/vault/sync";
inline constexpr std::chrono::milliseconds VAULT_SYNC_TIMEOUT{15'000};
inline constexpr std::string_view VAULT_ENDPOINT_MISSING =
    "vault_sync endpoint missing on server \u2014 the Kiru cloud is out of date. Device pairing is "
    "temporarily unavailable. (HTTP 404 at /vault/sync)";
inline constexpr std::string_view NO_VAULT_AUTH = "No auth token \u2014 not logged in";

// Loads the key, collects and seals the payload, then PUTs it ("Bearer " + the
// token, even an empty one). Errors: the key's, the payload's, the sealing's,
// "No auth token — not logged in", the client's, the endpoint-missing text,
// "Vault sync push failed: {status} — {body}".
Status push_vault_bundle(const CloudSession& session);
// The account's bundle, or nullopt when it has none. Errors: "No auth token —
// not logged in", the client's (a body that is no bundle: its decoding error),
// the endpoint-missing text, "Vault sync fetch failed: {status} — {body}".
Result<std::optional<EncryptedVaultBundle>> fetch_vault_bundle(const CloudSession& session);
// Errors: "No auth token — not logged in", the client's, "Vault sync delete
// failed: {status} — {body}".
Status delete_vault_bundle(const CloudSession& session);

// Pushes when a vault-sync key is stored; a failure is only logged.
void auto_push_vault(const CloudSession& session);

struct VaultHealthOk {
  bool has_bundle = false;
};
struct VaultHealthNotAuthenticated {};
struct VaultHealthEndpointMissing {
  std::string detail;
};
struct VaultHealthUnavailable {
  std::string detail;
};
using VaultSyncHealth =
    std::variant<VaultHealthOk, VaultHealthNotAuthenticated, VaultHealthEndpointMissing, VaultHealthUnavailable>;

// Without a usable token: not authenticated, no request. Otherwise the download's
// outcome.
VaultSyncHealth check_vault_sync_health(const CloudSession& session);
// {"ok":{"has_bundle"}}, "not_authenticated", {"endpoint_missing":{"detail"}},
// {"unavailable":{"detail"}}.
json::Value vault_health_json(const VaultSyncHealth& health);

}  // namespace kiru::cloud
