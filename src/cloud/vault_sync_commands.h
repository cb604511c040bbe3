// The vault-sync page commands: upload now, restore with a typed key, restore
// with the stored key, first upload of credentials only this device has, removal
// of the cloud copy, and the status. Each takes the CloudState lock for its cloud
// work. Thread-safe.
#pragma once
#include <string>

#include "cloud/cloud_state.h"
#include "cloud/vault_sync_payload.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::cloud {

// With the session locked by the caller. Restores with `key` (32 bytes) and then
// stores it; false when the cloud has no bundle (the key is not stored). Errors:
// the download's, "Vault bundle version {} not supported — please update Kiru",
// the decryption's, the apply's, the key store's.
Result<bool> restore_vault_from_cloud(const CloudSession& session, const std::string& key);
// With the stored key; false on anything that stops it (each logged).
bool auto_pull_vault(const CloudSession& session);
// The same two with `protect` in place of the data protection when applying (tests
// make it fail).
Result<bool> restore_vault_from_cloud(const CloudSession& session, const std::string& key,
                                      const ProtectFn& protect);
bool auto_pull_vault(const CloudSession& session, const ProtectFn& protect);
// Uploads when a key and local credentials exist and the cloud has no bundle.
bool backfill_vault(const CloudSession& session);

Result<json::Value> vault_sync_push(CloudState& cloud);
Result<json::Value> vault_sync_pull(std::string vault_key, CloudState& cloud);
Result<json::Value> vault_sync_auto_pull(CloudState& cloud);
Result<json::Value> vault_sync_backfill(CloudState& cloud);
Result<json::Value> vault_sync_delete(CloudState& cloud);
Result<json::Value> vault_sync_status(CloudState& cloud);

}  // namespace kiru::cloud
