// What pairing hands the phone: the bank client certificate and key, the
// application id and every enrollment's access token and accounts, read from the
// vault, written as compact JSON and encrypted to the phone's P-256 key (ECDH
// with a fresh key pair, HKDF-SHA-256, AES-256-GCM). The plaintext never leaves
// the process. Stateless; safe from any thread (each vault read takes the vault's
// lock for that read only).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::mobile {

inline constexpr std::string_view KEY_APPLICATION_ID = "teller.application_id";

struct PairingAccount {
  std::string id;
  std::string name;
  std::string last_four;
  std::string account_type;
  std::string subtype;
  std::string institution;
};

struct PairingEnrollment {
  std::string enrollment_id;
  std::string access_token;
  std::string institution_name;
  std::vector<PairingAccount> accounts;
};

// Holds secrets in clear: wipe it (wipe_payload) once used.
struct PairingPayload {
  std::string cert_pem;
  std::string key_pem;
  std::string app_id;
  std::vector<PairingEnrollment> enrollments;
};

struct EncryptedPairing {
  std::string desktop_pubkey;  // base64 of the uncompressed ephemeral point, 88 characters
  std::string encrypted_blob;  // base64 of nonce(12) | ciphertext | tag(16)
};

// The payload from the vault, every enrollment visited. Errors, first failing step
// wins: the vault's text, "Teller certificate not configured", "Invalid cert
// base64", "Invalid cert PEM UTF-8", "Teller key not configured", "Invalid key
// base64", "DPAPI unprotect key failed", "Invalid key PEM UTF-8", the enrollment
// list's text, then "Failed to decrypt access tokens for N enrollment(s): Bank
// (id), …. Reconnect these institutions on desktop, then retry pairing."
Result<PairingPayload> build_payload();

// The compact JSON text, fields in declared order (an account's type as
// `account_type`).
std::string payload_json(const PairingPayload& payload);

// Encrypts the payload's JSON to `mobile_pubkey` (strict base64 of an uncompressed,
// compressed or compact P-256 point). Errors: "Invalid mobile public key base64",
// "Invalid mobile public key: crypto error", "AES-GCM encrypt failed: {}".
Result<EncryptedPairing> encrypt_pairing_payload(std::string_view mobile_pubkey,
                                                 const PairingPayload& payload);

// build_payload, then encrypt_pairing_payload; the payload is wiped before return.
Result<EncryptedPairing> build_encrypted_pairing_payload(std::string_view mobile_pubkey);

// Overwrites every text of the payload and empties it.
void wipe_payload(PairingPayload& payload);

}  // namespace kiru::mobile
