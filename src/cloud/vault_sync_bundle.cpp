/*
 * Converts vault data to and from an encrypted bundle that can travel as JSON.
 * encrypt_sync_payload writes the payload as JSON, seals it with AES-256-GCM under a key derived
 * from the vault key and a new salt, and encodes the results as base64. decrypt_vault_bundle takes
 * the same steps backwards, deriving the same key from the salt stored in the bundle. The JSON
 * converters check field types and stop at the first error. Working copies of keys and plaintext
 * are wiped once they have been used.
 */
#include "cloud/vault_sync_bundle.h"

#include <chrono>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/time.h"
#include "vault/kdf.h"

namespace kiru::cloud {
namespace {

// Used both to draw the salt and to check it on decryption, so bundles made with another length
// are refused.
constexpr size_t BUNDLE_SALT_LEN = 16;

// `what` is the record's name and serves only the error text, which lets one helper report for the
// payload, an enrollment or the bundle.
Result<std::string> required_text(const json::Value& obj, std::string_view key, std::string_view what) {
  const json::Value* v = json::find(obj, key);
  if (!v) return failf("missing field `{}` in {}", key, what);
  if (!v->is_string()) return failf("invalid type: {}, expected a string for `{}` in {}", v->type_name(), key, what);
  return v->get<std::string>();
}

}  // namespace

// Overwrites the private key and each access token; the other fields keep their values.
// encrypt_sync_payload takes its payload as const, so calling this is left to the payload's owner.
void VaultSyncPayload::wipe() {
  crypto::secure_wipe(key_pem_plaintext);
  for (EnrollmentSyncEntry& e : enrollments) crypto::secure_wipe(e.access_token_plaintext);
}

// Both directions must derive through here with the same password and salt. A change to the
// derivation would make existing bundles impossible to open.
std::string derive_aes256_key(std::string_view password, std::string_view salt) {
  return vault::pbkdf2_derive_key(password, salt);
}

// The returned text contains the secrets in plain form, so the caller has to wipe it, as
// encrypt_sync_payload does after sealing.
std::string payload_to_json(const VaultSyncPayload& payload) {
  json::Ordered out = json::Ordered::object();
  out["app_id"] = payload.app_id;
  out["cert_pem"] = payload.cert_pem;
  out["key_pem_plaintext"] = payload.key_pem_plaintext;
  json::Ordered entries = json::Ordered::array();
  for (const EnrollmentSyncEntry& e : payload.enrollments) {
    json::Ordered entry = json::Ordered::object();
    entry["enrollment_id"] = e.enrollment_id;
    entry["institution_name"] = e.institution_name;
    entry["access_token_plaintext"] = e.access_token_plaintext;
    entry["accounts"] = json::Ordered(e.accounts);
    entries.push_back(std::move(entry));
  }
  out["enrollments"] = std::move(entries);
  // Without categories the key is left out, and payload_from_json reads a missing key or null as
  // none, so the empty state survives a round trip.
  if (payload.payee_categories) out["payee_categories"] = json::Ordered(*payload.payee_categories);
  // The dump must come before the wipes below, which overwrite the strings it reads.
  std::string text = json::dump(out);
  // The tree held the secrets too.
  crypto::secure_wipe(out["key_pem_plaintext"].get_ref<std::string&>());
  for (auto& entry : out["enrollments"]) crypto::secure_wipe(entry["access_token_plaintext"].get_ref<std::string&>());
  return text;
}

Result<VaultSyncPayload> payload_from_json(std::string_view text) {
  auto parsed = json::parse_or_error(text);
  if (!parsed) return fail(std::move(parsed.error()));
  const json::Value& obj = *parsed;
  if (!obj.is_object()) return failf("invalid type: {}, expected struct VaultSyncPayload", obj.type_name());
  VaultSyncPayload p;
  // Reads one required text into the given field. It returns a status so that each call below can
  // leave the parser with the error that names its field.
  auto read = [&](std::string_view key, std::string& into) -> Status {
    auto v = required_text(obj, key, "VaultSyncPayload");
    if (!v) return fail(std::move(v.error()));
    into = std::move(*v);
    return ok();
  };
  if (auto s = read("app_id", p.app_id); !s) return fail(std::move(s.error()));
  if (auto s = read("cert_pem", p.cert_pem); !s) return fail(std::move(s.error()));
  if (auto s = read("key_pem_plaintext", p.key_pem_plaintext); !s) return fail(std::move(s.error()));
  const json::Value* list = json::find(obj, "enrollments");
  if (!list) return fail("missing field `enrollments` in VaultSyncPayload");
  if (!list->is_array()) return failf("invalid type: {}, expected a sequence for `enrollments`", list->type_name());
  for (const json::Value& item : *list) {
    if (!item.is_object()) return failf("invalid type: {}, expected struct EnrollmentSyncEntry", item.type_name());
    EnrollmentSyncEntry e;
    // Each pair joins a key to the address of its field. The loop copies the pair, but the copied
    // pointer still leads to `e`, so the write reaches the entry.
    for (auto [key, into] : {std::pair{"enrollment_id", &e.enrollment_id},
                             std::pair{"institution_name", &e.institution_name},
                             std::pair{"access_token_plaintext", &e.access_token_plaintext}}) {
      auto v = required_text(item, key, "EnrollmentSyncEntry");
      if (!v) return fail(std::move(v.error()));
      *into = std::move(*v);
    }
    const json::Value* accounts = json::find(item, "accounts");
    if (!accounts) return fail("missing field `accounts` in EnrollmentSyncEntry");
    // Taken over as it is: the key must exist, but its JSON type is not checked here.
    e.accounts = *accounts;
    p.enrollments.push_back(std::move(e));
  }
  if (const json::Value* payee = json::find(obj, "payee_categories"); payee && !payee->is_null()) {
    p.payee_categories = *payee;
  }
  return p;
}

json::Value bundle_to_json(const EncryptedVaultBundle& bundle) {
  return json::Value{{"ciphertext", bundle.ciphertext},
                     {"nonce", bundle.nonce},
                     {"salt", bundle.salt},
                     {"synced_at", bundle.synced_at},
                     {"version", bundle.version}};
}

Result<EncryptedVaultBundle> bundle_from_json(const json::Value& value) {
  if (!value.is_object()) return failf("invalid type: {}, expected struct EncryptedVaultBundle", value.type_name());
  EncryptedVaultBundle b;
  for (auto [key, into] : {std::pair{"ciphertext", &b.ciphertext}, std::pair{"nonce", &b.nonce},
                           std::pair{"salt", &b.salt}}) {
    auto v = required_text(value, key, "EncryptedVaultBundle");
    if (!v) return fail(std::move(v.error()));
    *into = std::move(*v);
  }
  const json::Value* at = json::find(value, "synced_at");
  if (!at) return fail("missing field `synced_at` in EncryptedVaultBundle");
  // An integer is accepted as well as a fraction, so 1700000000 is read as 1700000000.0.
  if (!at->is_number()) return failf("invalid type: {}, expected f64 for `synced_at`", at->type_name());
  b.synced_at = at->get<double>();
  const json::Value* version = json::find(value, "version");
  if (!version) return fail("missing field `version` in EncryptedVaultBundle");
  // Non-negative numbers from parsed text are unsigned, while a value built in code may be signed,
  // hence two branches. 4294967295 passes here. 4294967296 fails here and also fails the upper
  // limit of the second branch, so it is refused, as are -1 and 1.0.
  if (version->is_number_unsigned() && version->get<uint64_t>() <= UINT32_MAX) {
    b.version = static_cast<uint32_t>(version->get<uint64_t>());
  } else if (version->is_number_integer() && version->get<int64_t>() >= 0 &&
             version->get<int64_t>() <= static_cast<int64_t>(UINT32_MAX)) {
    b.version = static_cast<uint32_t>(version->get<int64_t>());
  } else {
    return fail("invalid value for `version`: expected u32");
  }
  return b;
}

Result<EncryptedVaultBundle> encrypt_sync_payload(const VaultSyncPayload& payload, std::string_view key) {
  // Salt and nonce are drawn anew for each bundle. GCM must not use one nonce twice under the same
  // key, and the new salt also gives each bundle its own key.
  std::string salt = crypto::random_bytes(BUNDLE_SALT_LEN);
  std::string derived = derive_aes256_key(key, salt);
  std::string nonce = crypto::random_bytes(crypto::AES256GCM_NONCE_LEN);
  std::string plaintext = payload_to_json(payload);
  auto sealed = crypto::aes256gcm_seal(derived, nonce, plaintext);
  // Both wipes stand before the check of `sealed`, so a failed encryption clears the plaintext and
  // the derived key as well.
  crypto::secure_wipe(plaintext);
  crypto::secure_wipe(derived);
  if (!sealed) return failf("Encryption failed: {}", sealed.error());
  EncryptedVaultBundle b;
  b.ciphertext = base64::encode(*sealed);
  b.nonce = base64::encode(nonce);
  b.salt = base64::encode(salt);
  const auto since = time::now().time_since_epoch();
  // A clock set before the epoch gives 0.0 instead of a negative time. Otherwise the nanoseconds
  // become fractional seconds: 1500000000 ns gives 1.5.
  b.synced_at = since.count() < 0
                    ? 0.0
                    : std::chrono::duration<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(since)).count();
  b.version = VAULT_BUNDLE_VERSION;
  return b;
}

Result<VaultSyncPayload> decrypt_vault_bundle(const EncryptedVaultBundle& bundle, std::string_view key) {
  auto salt = base64::decode(bundle.salt);
  if (!salt) return failf("Invalid salt base64: {}", salt.error());
  auto nonce = base64::decode(bundle.nonce);
  if (!nonce) return failf("Invalid nonce base64: {}", nonce.error());
  auto sealed = base64::decode(bundle.ciphertext);
  if (!sealed) return failf("Invalid ciphertext base64: {}", sealed.error());
  // The lengths are checked before the costly derivation and the open call. The 16 and 12 in the
  // messages are literals and have to follow the constants if those change.
  if (salt->size() != BUNDLE_SALT_LEN) return failf("Invalid salt length: expected 16, got {}", salt->size());
  if (nonce->size() != crypto::AES256GCM_NONCE_LEN) {
    return failf("Invalid nonce length: expected 12, got {}", nonce->size());
  }
  std::string derived = derive_aes256_key(key, *salt);
  // GCM checks its tag when opening, so a wrong key and altered data fail alike. That is why the
  // error below names both causes.
  auto plaintext = crypto::aes256gcm_open(derived, *nonce, *sealed);
  crypto::secure_wipe(derived);
  if (!plaintext) return fail("Decryption failed \u2014 wrong vault key or corrupted data");
  auto payload = payload_from_json(*plaintext);
  // Wiped after parsing whether or not it succeeded; the payload has its own copies of the secrets
  // by then.
  crypto::secure_wipe(*plaintext);
  return payload;
}

}  // namespace kiru::cloud
