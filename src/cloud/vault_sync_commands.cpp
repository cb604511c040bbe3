/*
 * Moves the bank credentials between the local vault and the cloud copy, and answers the page's
 * commands for it. A restore runs download, version check, decryption and apply in that order, so
 * a failure in the first three comes before any credential is written locally. The inner functions
 * take a CloudSession and expect the caller to hold the CloudState mutex, while the vault_sync
 * commands take that mutex themselves. A restore with a typed key returns its error, whereas the
 * automatic pull and the backfill turn failures into false.
 */
#include "cloud/vault_sync_commands.h"

#include <mutex>

#include "cloud/vault_sync_key.h"
#include "cloud/vault_sync_payload.h"
#include "cloud/vault_sync_transport.h"
#include "common/crypto.h"
#include "common/log.h"
#include "platform/protect.h"
#include "vault/vault_store.h"

#define LOG_TARGET "kiru::cloud::vault_sync_commands"

namespace kiru::cloud {
namespace {

// Looks only at the app id entry: an entry holding an empty text still counts as present, and a
// vault that cannot be read counts as having no credentials.
bool has_local_bank_credentials() {
  auto app_id = vault::vault_entry_get("teller.app_id");
  return app_id && app_id->has_value();
}

}  // namespace

Result<bool> restore_vault_from_cloud(const CloudSession& session, const std::string& key) {
  return restore_vault_from_cloud(session, key, platform::dpapi_protect);
}

bool auto_pull_vault(const CloudSession& session) { return auto_pull_vault(session, platform::dpapi_protect); }

Result<bool> restore_vault_from_cloud(const CloudSession& session, const std::string& key,
                                      const ProtectFn& protect) {
  auto fetched = fetch_vault_bundle(session);
  if (!fetched) return fail(std::move(fetched.error()));
  // An empty cloud is a normal answer, not an error. Returning here also leaves the locally stored
  // key untouched, since the typed one has not been proved against any bundle.
  if (!*fetched) return false;
  const EncryptedVaultBundle& bundle = **fetched;
  // Has to come before decryption, which does not look at the version: a bundle marked 2 is
  // refused here with the update message instead of being read as layout 1.
  if (bundle.version != VAULT_BUNDLE_VERSION) {
    return failf("Vault bundle version {} not supported \u2014 please update Kiru", bundle.version);
  }
  auto payload = decrypt_vault_bundle(bundle, key);
  if (!payload) return fail(std::move(payload.error()));
  auto applied = apply_sync_payload(*payload, protect);
  // Wiped before the result is looked at, so the plaintext credentials are cleared on the failing
  // path as well.
  payload->wipe();
  if (!applied) return fail(std::move(applied.error()));
  // Stored last: a key that parses but does not open the bundle has already returned above, so it
  // cannot replace a working stored key. An error here is returned although the credentials have
  // been applied by then.
  if (auto stored = store_sync_key(key); !stored) return fail(std::move(stored.error()));
  log::info(LOG_TARGET, "[VaultSync] Restored credentials from cloud");
  return true;
}

bool auto_pull_vault(const CloudSession& session, const ProtectFn& protect) {
  if (!has_sync_key()) return false;
  auto key = load_sync_key();
  if (!key) {
    log::warn(LOG_TARGET, "[VaultSync] Auto-pull: failed to load local vault key: {}", key.error());
    return false;
  }
  auto fetched = fetch_vault_bundle(session);
  if (!fetched) {
    // The loaded key is plaintext, so each exit between loading and decryption has to wipe it; a
    // new early return in this stretch needs the same line.
    crypto::secure_wipe(*key);
    log::warn(LOG_TARGET, "[VaultSync] Auto-pull: download failed: {}", fetched.error());
    return false;
  }
  if (!*fetched) {
    crypto::secure_wipe(*key);
    return false;
  }
  if ((*fetched)->version != VAULT_BUNDLE_VERSION) {
    crypto::secure_wipe(*key);
    log::warn(LOG_TARGET, "[VaultSync] Auto-pull: unsupported bundle version {}", (*fetched)->version);
    return false;
  }
  auto payload = decrypt_vault_bundle(**fetched, *key);
  crypto::secure_wipe(*key);
  if (!payload) {
    log::warn(LOG_TARGET, "[VaultSync] Auto-pull: decryption failed: {}", payload.error());
    return false;
  }
  auto applied = apply_sync_payload(*payload, protect);
  // Read before the wipe, so the logged number does not depend on what wipe() leaves in the list.
  const size_t count = payload->enrollments.size();
  payload->wipe();
  if (!applied) {
    log::warn(LOG_TARGET, "[VaultSync] Auto-pull: apply failed: {}", applied.error());
    return false;
  }
  log::info(LOG_TARGET, "[VaultSync] Auto-pull complete \u2014 applied {} enrollments from cloud", count);
  return true;
}

bool backfill_vault(const CloudSession& session) {
  // The two local checks come first, so a device with no key or no credentials makes no network
  // request.
  if (!has_sync_key()) return false;
  if (!has_local_bank_credentials()) return false;
  auto fetched = fetch_vault_bundle(session);
  if (!fetched) {
    log::warn(LOG_TARGET, "[VaultSync] Backfill check failed: {}", fetched.error());
    return false;
  }
  // Any existing bundle ends the backfill, whatever its version or content, so this path does not
  // overwrite a cloud copy it has seen.
  if (*fetched) return false;
  if (auto pushed = push_vault_bundle(session); !pushed) {
    log::warn(LOG_TARGET, "[VaultSync] Backfill push failed: {}", pushed.error());
    return false;
  }
  log::info(LOG_TARGET, "[VaultSync] Backfill push complete \u2014 local credentials uploaded for the first time");
  return true;
}

Result<json::Value> vault_sync_push(CloudState& cloud) {
  std::lock_guard lock(cloud.mutex);
  if (auto pushed = push_vault_bundle(cloud.session); !pushed) return fail(std::move(pushed.error()));
  return json::Value{{"status", "ok"}};
}

// The typed text is taken by value so that this copy can be wiped as soon as it is parsed. Parsing
// happens before the lock, so a mistyped key fails without waiting for other cloud work.
Result<json::Value> vault_sync_pull(std::string vault_key, CloudState& cloud) {
  auto key = parse_sync_key_text(vault_key);
  crypto::secure_wipe(vault_key);
  if (!key) return fail(std::move(key.error()));
  // The lambda limits the lock to the restore itself; the key is then wiped once, for success and
  // failure alike.
  Result<bool> restored = [&] {
    std::lock_guard lock(cloud.mutex);
    return restore_vault_from_cloud(cloud.session, *key);
  }();
  crypto::secure_wipe(*key);
  if (!restored) return fail(std::move(restored.error()));
  return json::Value{{"restored", *restored}};
}

Result<json::Value> vault_sync_auto_pull(CloudState& cloud) {
  std::lock_guard lock(cloud.mutex);
  return json::Value{{"pulled", auto_pull_vault(cloud.session)}};
}

Result<json::Value> vault_sync_backfill(CloudState& cloud) {
  std::lock_guard lock(cloud.mutex);
  return json::Value{{"pushed", backfill_vault(cloud.session)}};
}

Result<json::Value> vault_sync_delete(CloudState& cloud) {
  std::lock_guard lock(cloud.mutex);
  if (auto deleted = delete_vault_bundle(cloud.session); !deleted) return fail(std::move(deleted.error()));
  return json::Value{{"status", "deleted"}};
}

Result<json::Value> vault_sync_status(CloudState& cloud) {
  const bool has_local_creds = has_local_bank_credentials();
  const bool has_vault_key = has_sync_key();
  VaultSyncHealth health = [&] {
    std::lock_guard lock(cloud.mutex);
    return check_vault_sync_health(cloud.session);
  }();
  // Null when the health check ended in another state than VaultHealthOk. has_remote_bundle is
  // then false without proving that the cloud is empty, and the "health" value tells the two
  // apart.
  const auto* ok_health = std::get_if<VaultHealthOk>(&health);
  return json::Value{{"has_local_creds", has_local_creds},
                     {"has_remote_bundle", ok_health != nullptr && ok_health->has_bundle},
                     {"has_vault_key", has_vault_key},
                     {"health", vault_health_json(health)}};
}

}  // namespace kiru::cloud

#undef LOG_TARGET
