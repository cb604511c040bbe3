// The vault-sync bundle: the plaintext record of this device's bank credentials,
// the encrypted record the cloud keeps, and the sealing and opening under the
// 32-byte vault-sync key (PBKDF2-HMAC-SHA256 with a fresh salt, AES-256-GCM with
// a fresh nonce). Pure functions; safe from any thread. The payload holds
// secrets in clear: it lives only in memory and never reaches a log.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::cloud {

inline constexpr uint32_t VAULT_BUNDLE_VERSION = 1;

struct EnrollmentSyncEntry {
  std::string enrollment_id;
  std::string institution_name;
  std::string access_token_plaintext;
  json::Value accounts;  // as stored locally; null when the local record had none
};

struct VaultSyncPayload {
  std::string app_id;
  std::string cert_pem;
  std::string key_pem_plaintext;
  std::vector<EnrollmentSyncEntry> enrollments;
  std::optional<json::Value> payee_categories;  // none: left out of the JSON

  // Wipes the secret texts.
  void wipe();
};

struct EncryptedVaultBundle {
  std::string ciphertext;  // base64 of ciphertext || tag
  std::string nonce;       // base64 of 12 bytes
  std::string salt;        // base64 of 16 bytes
  double synced_at = 0;    // seconds since the epoch
  uint32_t version = VAULT_BUNDLE_VERSION;
};

// PBKDF2-HMAC-SHA256, 600,000 iterations, 32 bytes (the vault's one routine).
std::string derive_aes256_key(std::string_view password, std::string_view salt);

// The payload as compact JSON in its declared key order.
std::string payload_to_json(const VaultSyncPayload& payload);
// Reads a payload strictly: the four texts and `enrollments` required (each entry
// with its four keys); `payee_categories` optional, null meaning none. Error: the
// reader's message, naming the missing or mistyped key.
Result<VaultSyncPayload> payload_from_json(std::string_view text);

// {"ciphertext","nonce","salt","synced_at" (a float),"version" (an integer)}.
json::Value bundle_to_json(const EncryptedVaultBundle& bundle);
// Requires all five keys; `version` a non-negative integer within 32 bits,
// `synced_at` any number; other keys ignored. Error: the reader's message.
Result<EncryptedVaultBundle> bundle_from_json(const json::Value& value);

// Seals the payload under `key` (32 bytes). Errors: "Encryption failed: {}".
Result<EncryptedVaultBundle> encrypt_sync_payload(const VaultSyncPayload& payload, std::string_view key);
// Opens a bundle (its version is not looked at). Errors: "Invalid salt base64:
// {}", "Invalid nonce base64: {}", "Invalid ciphertext base64: {}", "Invalid salt
// length: expected 16, got {}", "Invalid nonce length: expected 12, got {}",
// "Decryption failed — wrong vault key or corrupted data", the payload reader's.
Result<VaultSyncPayload> decrypt_vault_bundle(const EncryptedVaultBundle& bundle, std::string_view key);

}  // namespace kiru::cloud
