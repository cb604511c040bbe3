/*
 * Collects the bank credentials from the vault and encrypts them for one phone. The payload is
 * read and decrypted into plain strings, written as JSON, and sealed with a key derived from an
 * agreement between the phone's public key and a P-256 key pair of this side. Plain copies exist
 * at several stages, so the functions wipe the ones they hold when done: the JSON tree, the JSON
 * text, the derived key and the payload itself.
 */
#include "mobile/pairing_payload.h"

#include <utility>

#include "bank/records.h"
#include "common/base64.h"
#include "common/crypto.h"
#include "common/log.h"
#include "common/text.h"
#include "kiru_pairing_settings.h"
#include "platform/protect.h"
#include "vault/vault_store.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::mobile::pairing_payload"

namespace kiru::mobile {
namespace {

constexpr std::string_view PAIRING_HKDF_LABEL = KIRU_PAIRING_LABEL;
// The label comes from a build settings header, and a value of another length stops the build. It
// feeds the key derivation, so the phone has to use the identical label or it arrives at a
// different key.
static_assert(PAIRING_HKDF_LABEL.size() == 15);
// 12 bytes is the standard nonce length for AES-GCM.
constexpr size_t PAIRING_NONCE_BYTES = 12;

PairingAccount pairing_account(const bank::TellerAccount& a) {
  return {a.id, a.name, a.last_four, a.type, a.subtype, a.institution};
}

// Member names here are the format the phone reads, and some differ from the source: a bank
// account's type goes out as "account_type". The ordered JSON type keeps members in the order they
// are added.
json::Ordered pairing_tree(const PairingPayload& p) {
  json::Ordered enrollments = json::Ordered::array();
  for (const PairingEnrollment& e : p.enrollments) {
    json::Ordered accounts = json::Ordered::array();
    for (const PairingAccount& a : e.accounts) {
      json::Ordered account;
      account["id"] = a.id;
      account["name"] = a.name;
      account["last_four"] = a.last_four;
      account["account_type"] = a.account_type;
      account["subtype"] = a.subtype;
      account["institution"] = a.institution;
      accounts.push_back(std::move(account));
    }
    json::Ordered entry;
    entry["enrollment_id"] = e.enrollment_id;
    entry["access_token"] = e.access_token;
    entry["institution_name"] = e.institution_name;
    entry["accounts"] = std::move(accounts);
    enrollments.push_back(std::move(entry));
  }
  json::Ordered out;
  out["cert_pem"] = p.cert_pem;
  out["key_pem"] = p.key_pem;
  out["app_id"] = p.app_id;
  out["enrollments"] = std::move(enrollments);
  return out;
}

// Overwrites every text inside the tree, which holds copies of the secrets.
void wipe_pairing_tree(json::Ordered& v) {
  if (v.is_string()) {
    // Taken by reference so that the tree's own text is overwritten and not a copy of it.
    crypto::secure_wipe(v.get_ref<std::string&>());
  } else if (v.is_structured()) {
    for (auto& item : v) wipe_pairing_tree(item);
  }
}

}  // namespace

// Gathers certificate, key, application id and enrollments, in that order, and stops at the first
// that cannot be read. Certificate and key are required; the enrollments may be an empty list.
Result<PairingPayload> build_payload() {
  PairingPayload out;

  auto cert_b64 = vault::vault_entry_get(bank::KEY_CERT_PEM);
  if (!cert_b64) return fail(std::move(cert_b64.error()));
  if (!cert_b64->has_value()) return fail("Teller certificate not configured");
  auto cert = base64::decode(**cert_b64);
  if (!cert) return fail("Invalid cert base64");
  if (!text::is_valid_utf8(*cert)) return fail("Invalid cert PEM UTF-8");
  out.cert_pem = std::move(*cert);

  auto key_b64 = vault::vault_entry_get(bank::KEY_KEY_PEM);
  if (!key_b64) return fail(std::move(key_b64.error()));
  if (!key_b64->has_value()) return fail("Teller key not configured");
  // The key has one layer more than the certificate: its base64 holds a DPAPI blob, which Windows
  // decrypts for the account or machine that protected it.
  auto blob = base64::decode(**key_b64);
  if (!blob) return fail("Invalid key base64");
  auto key = platform::dpapi_unprotect(*blob);
  if (!key) return fail("DPAPI unprotect key failed");
  if (!text::is_valid_utf8(*key)) {
    crypto::secure_wipe(*key);
    wipe_payload(out);
    return fail("Invalid key PEM UTF-8");
  }
  out.key_pem = std::move(*key);

  auto app_id = vault::vault_entry_get(KEY_APPLICATION_ID);
  if (!app_id) {
    wipe_payload(out);
    return fail(std::move(app_id.error()));
  }
  // A missing application id is not an error and goes out as an empty text, while a failed vault
  // read is.
  out.app_id = app_id->value_or("");

  auto enrollments = bank::load_enrollments();
  if (!enrollments) {
    wipe_payload(out);
    return fail(std::move(enrollments.error()));
  }
  log::info(LOG_TARGET, "[Pairing] build_payload loaded {} enrollments from vault",
            enrollments->size());

  // The loop carries on past a token that fails, so the message can name each institution to
  // reconnect. A single failure still rejects the whole payload, so the phone does not end up with
  // part of the accounts.
  std::vector<std::string> failures;
  for (const bank::TellerEnrollment& e : *enrollments) {
    auto token = bank::decrypt_enrollment_token(e.access_token_encrypted);
    if (!token) {
      log::error(LOG_TARGET, "[Pairing] FAILED to decrypt token for enrollment {} ({}): {}",
                 e.enrollment_id, e.institution_name, token.error());
      failures.push_back(e.institution_name + " (" + e.enrollment_id + ")");
      continue;
    }
    log::info(LOG_TARGET, "[Pairing] including enrollment {} ({}) with {} accounts",
              e.enrollment_id, e.institution_name, e.accounts.size());
    PairingEnrollment entry{e.enrollment_id, std::move(*token), e.institution_name, {}};
    for (const bank::TellerAccount& a : e.accounts) entry.accounts.push_back(pairing_account(a));
    out.enrollments.push_back(std::move(entry));
  }
  if (!failures.empty()) {
    wipe_payload(out);
    return failf(
        "Failed to decrypt access tokens for {} enrollment(s): {}. Reconnect these "
        "institutions on desktop, then retry pairing.",
        failures.size(), text::join(failures, ", "));
  }
  return out;
}

std::string payload_json(const PairingPayload& payload) {
  json::Ordered tree = pairing_tree(payload);
  // The text is a separate copy, so the tree can be wiped at once. The caller has to wipe the
  // returned text.
  std::string out = json::dump(tree);
  wipe_pairing_tree(tree);
  return out;
}

Result<EncryptedPairing> encrypt_pairing_payload(std::string_view mobile_pubkey,
                                                 const PairingPayload& payload) {
  auto peer_bytes = base64::decode(mobile_pubkey);
  if (!peer_bytes) return fail("Invalid mobile public key base64");
  auto peer = crypto::p256_public_point(*peer_bytes);
  if (!peer) return failf("Invalid mobile public key: {}", peer.error());
  // The agreement yields the shared secret and this side's public point. The phone needs that
  // point to compute the same secret with its private key.
  auto agreement = crypto::p256_ephemeral_agreement(*peer);
  if (!agreement) return failf("Invalid mobile public key: {}", agreement.error());

  // Derives 32 bytes, the key size of AES-256, with no salt. The phone must use the same inputs.
  std::string key = crypto::hkdf_sha256(agreement->shared_secret, "", PAIRING_HKDF_LABEL, 32);
  crypto::secure_wipe(agreement->shared_secret);
  std::string plaintext = payload_json(payload);
  std::string nonce = crypto::random_bytes(PAIRING_NONCE_BYTES);
  auto sealed = crypto::aes256gcm_seal(key, nonce, plaintext);
  // Key and plaintext are wiped before the result is tested, so a failed seal leaves neither
  // behind.
  crypto::secure_wipe(key);
  crypto::secure_wipe(plaintext);
  if (!sealed) return failf("AES-GCM encrypt failed: {}", sealed.error());
  // The nonce goes in front of the sealed bytes inside one base64 text, so the phone takes the
  // first 12 decoded bytes as nonce and the rest as the sealed data.
  return EncryptedPairing{base64::encode(agreement->public_point),
                          base64::encode(nonce + *sealed)};
}

Result<EncryptedPairing> build_encrypted_pairing_payload(std::string_view mobile_pubkey) {
  auto payload = build_payload();
  if (!payload) return fail(std::move(payload.error()));
  auto out = encrypt_pairing_payload(mobile_pubkey, *payload);
  // Runs whether or not encryption worked, so the test of the result is left to the caller.
  wipe_payload(*payload);
  return out;
}

void wipe_payload(PairingPayload& payload) {
  crypto::secure_wipe(payload.cert_pem);
  crypto::secure_wipe(payload.key_pem);
  crypto::secure_wipe(payload.app_id);
  // Tokens are overwritten before clear(), which frees the strings without erasing their contents.
  // Names and ids are dropped without wiping.
  for (PairingEnrollment& e : payload.enrollments) crypto::secure_wipe(e.access_token);
  payload.enrollments.clear();
}

}  // namespace kiru::mobile

#undef LOG_TARGET
