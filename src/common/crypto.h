// Cryptographic primitives over OpenSSL 3. Byte strings are std::string.
// Stateless; safe from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiru::crypto {

std::string sha256(std::string_view data);      // 32 raw bytes
std::string sha256_hex(std::string_view data);  // 64 lower-case hex digits
std::string hmac_sha256(std::string_view key, std::string_view data);

// SHA-256 of many texts one after another, with one digest context made once:
// for callers that hash thousands of short texts. Not thread-safe.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  // Replaces `out` with the 64 lower-case hex digits of SHA-256 over `data`.
  void hex(std::string_view data, std::string& out);

 private:
  struct Context;
  Context* context_;
};

std::string hex_encode(std::string_view bytes);  // lower case
// Either case. Errors: "Invalid character '{c}' at position {i}", "Odd number of digits".
Result<std::string> hex_decode(std::string_view hex);

// `n` bytes from the secure random source.
std::string random_bytes(size_t n);

// The nonce size AES-256-GCM takes here.
inline constexpr std::size_t AES256GCM_NONCE_LEN = 12;

// AES-256-GCM. seal returns ciphertext || tag(16); open expects the same and fails
// ("aead::Error") when the tag does not verify. key is 32 bytes, nonce 12 bytes; other
// sizes also fail with "aead::Error".
Result<std::string> aes256gcm_seal(std::string_view key, std::string_view nonce,
                                   std::string_view plaintext, std::string_view aad = {});
Result<std::string> aes256gcm_open(std::string_view key, std::string_view nonce,
                                   std::string_view ciphertext_and_tag, std::string_view aad = {});

// PBKDF2-HMAC-SHA256 (iterations >= 1) and HKDF-SHA256 (out_len <= 8160; an empty salt
// means HashLen zero bytes) producing `out_len` bytes. Cannot fail within these bounds.
std::string pbkdf2_sha256(std::string_view password, std::string_view salt, uint32_t iterations,
                          size_t out_len);
std::string hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info,
                        size_t out_len);

// P-256 (prime256v1) points as SEC1 bytes.
// The uncompressed point (0x04 | X | Y, 65 bytes) of a public key given uncompressed
// (65 bytes led by 0x04), compressed (33 bytes led by 0x02 or 0x03) or compact (33
// bytes led by 0x05, X alone; Y is the smaller root, min(y, p - y)). Any other
// length or first byte, X or Y not below p, a point off the curve or the point at
// infinity fails with "crypto error".
Result<std::string> p256_public_point(std::string_view sec1);

// Ephemeral-static key agreement with `peer` (an uncompressed point): a new key
// pair from OpenSSL's key generation, its uncompressed public point (65 bytes) and
// the shared secret, the X coordinate of the shared point (32 bytes; wipe it after
// use). The private key stays inside and is cleared when freed. Error: "crypto error".
struct P256Agreement {
  std::string public_point;
  std::string shared_secret;
};
Result<P256Agreement> p256_ephemeral_agreement(std::string_view peer);

// Overwrites the bytes (the whole buffer) and leaves `s` empty; use on keys and
// plaintext secrets.
void secure_wipe(std::string& s);
// Compares in time that depends only on the lengths.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace kiru::crypto
