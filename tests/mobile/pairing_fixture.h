// Vault fixtures for pairing and a phone played with OpenSSL: its key pair, its
// public key in the three forms it may send, and the opening of a pairing blob.
#pragma once
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <string>
#include <vector>

#include "bank/records.h"
#include "common/base64.h"
#include "common/crypto.h"
#include "common/json.h"
#include "common/openssl_ptr.h"
#include "kiru_pairing_settings.h"
#include "mobile/pairing_payload.h"
#include "platform/protect.h"
#include "vault/vault_store.h"

namespace kiru::mobile::testing {

// Stores the vault entries pairing reads.
struct PairingVault {
  // The certificate is stored as plain base64, while key() protects its PEM before encoding it.
  static void cert(std::string_view pem) { set(bank::KEY_CERT_PEM, base64::encode(pem)); }
  static void key(std::string_view pem) {
    auto blob = platform::dpapi_protect(pem);
    ASSERT_TRUE(blob) << blob.error();
    set(bank::KEY_KEY_PEM, base64::encode(*blob));
  }
  static void set(std::string_view key, std::string_view value) {
    auto st = vault::vault_entry_set(key, value);
    ASSERT_TRUE(st) << st.error();
  }
  // One stored enrollment; an empty `token` stores a blob that cannot be opened.
  static json::Value enrollment(std::string id, std::string bank, std::string token,
                                json::Value accounts = json::Value::array()) {
    // This text is base64-encoded below like a real blob, so decoding succeeds and only
    // unprotecting it fails.
    std::string blob = "not a protection blob";
    if (!token.empty()) blob = platform::dpapi_protect(token).value_or("");
    return json::Value{{"enrollment_id", std::move(id)},
                       {"institution_name", std::move(bank)},
                       {"access_token_encrypted", base64::encode(blob)},
                       {"accounts", std::move(accounts)}};
  }
  static void enrollments(const std::vector<json::Value>& entries) {
    auto st = bank::save_enrollments(entries);
    ASSERT_TRUE(st) << st.error();
  }
};

// The phone's side of pairing.
class Phone {
 public:
  // Each Phone gets a fresh P-256 key pair, so a blob opens only with the same object whose public
  // key it was made for.
  Phone() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {}

  std::string uncompressed() const { return point(POINT_CONVERSION_UNCOMPRESSED); }
  std::string compressed() const { return point(POINT_CONVERSION_COMPRESSED); }
  // 0x05 and X alone.
  std::string compact() const { return "\x05" + uncompressed().substr(1, 32); }

  // The payload JSON inside a blob made for this phone, or "open failed: …".
  std::string open(const EncryptedPairing& e) const {
    auto desktop = base64::decode(e.desktop_pubkey);
    auto blob = base64::decode(e.encrypted_blob);
    // 28 is a 12-byte nonce plus the 16-byte GCM tag, the size left when the payload is empty. The
    // check also keeps substr(12) below within range.
    if (!desktop || !blob || blob->size() < 28) return "open failed: base64";
    std::string secret = derive(*desktop);
    // derive() returns an empty string on failure, so this one check covers both a bad peer key
    // and a failed exchange.
    if (secret.size() != 32) return "open failed: ecdh";
    // The shared secret is not the AES key itself: HKDF turns it into the 32 bytes AES-256 needs.
    // Both sides must use the same label, or the keys differ and opening the blob fails.
    std::string aes = crypto::hkdf_sha256(secret, "", KIRU_PAIRING_LABEL, 32);
    auto plain = crypto::aes256gcm_open(aes, blob->substr(0, 12), blob->substr(12));
    return plain ? *plain : "open failed: " + plain.error();
  }

 private:
  std::string point(point_conversion_form_t form) const {
    // An uncompressed P-256 point is 0x04, then X and Y of 32 bytes each: 1 + 32 + 32 = 65.
    // compact() relies on this layout when it takes 32 bytes from offset 1.
    std::string raw(65, '\0');
    size_t len = 0;
    EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                    reinterpret_cast<unsigned char*>(raw.data()), raw.size(),
                                    &len);
    // If the key cannot be read, len is still 0 and the result is empty.
    raw.resize(len);
    if (form == POINT_CONVERSION_UNCOMPRESSED) return raw;
    // The compressed form needs the parity of Y in its first byte, 0x02 for even or 0x03 for odd,
    // so OpenSSL decodes the point and encodes it again.
    ossl::GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    ossl::PointPtr p(EC_POINT_new(group.get()));
    EC_POINT_oct2point(group.get(), p.get(), reinterpret_cast<const unsigned char*>(raw.data()),
                       raw.size(), nullptr);
    // One prefix byte plus the 32 bytes of X. The longer uncompressed form has already returned
    // and never reaches this buffer.
    std::string out(33, '\0');
    EC_POINT_point2oct(group.get(), p.get(), form, reinterpret_cast<unsigned char*>(out.data()),
                       out.size(), nullptr);
    return out;
  }
  std::string derive(const std::string& peer_point) const {
    // The OSSL_PARAM constructors take non-const pointers and keep them without copying, so these
    // writable locals must live until EVP_PKEY_fromdata has run. The name is OpenSSL's other one
    // for P-256, the curve of key_, and its length of 0 means up to the terminator.
    char group_name[] = "prime256v1";
    std::string copy = peer_point;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group_name, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, copy.data(), copy.size()),
        OSSL_PARAM_construct_end()};
    ossl::KeyCtxPtr from(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* peer = nullptr;
    if (EVP_PKEY_fromdata_init(from.get()) != 1 ||
        EVP_PKEY_fromdata(from.get(), &peer, EVP_PKEY_PUBLIC_KEY, params) != 1) {
      return "";
    }
    // Takes ownership as soon as the peer key exists, so the early return below frees it too.
    ossl::KeyPtr peer_key(peer);
    ossl::KeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    // ECDH on P-256 yields the X coordinate of the shared point, 32 bytes. len goes in as the
    // buffer size and comes back as the number of bytes written.
    std::string secret(32, '\0');
    size_t len = secret.size();
    if (EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer_key.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &len) != 1) {
      return "";
    }
    secret.resize(len);
    return secret;
  }

  ossl::KeyPtr key_;
};

}  // namespace kiru::mobile::testing
