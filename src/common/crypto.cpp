/*
 * Wraps OpenSSL hashing, key derivation, random bytes and AES-256-GCM in functions that take
 * string views and return byte strings. Failures leave by two paths: functions that return a plain
 * string abort through fatal, while hex decoding and the AEAD pair return a Result the caller must
 * check. Sealing and opening run the same sequence of cipher, nonce length, key and nonce,
 * associated data, then text, and differ in when the tag is handled. Only the hasher object
 * carries state from one call to the next.
 */
#include "common/crypto.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "common/text.h"
#include "common/openssl_ptr.h"

namespace kiru::crypto {
namespace {

constexpr size_t KEY_LEN = 32;
constexpr size_t NONCE_LEN = 12;
constexpr size_t TAG_LEN = 16;
constexpr const char* AEAD_ERROR = "aead::Error";

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
// Chosen for non-const strings so OpenSSL can write straight into the buffer. The string must
// already have its full size, because writing through this pointer never changes size().
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Failures of the primitives that cannot fail short of a broken library or no memory.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal: OpenSSL %s failed\n", what);
  std::abort();
}

using CipherCtx = ossl::CipherCtxPtr;

}  // namespace

std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), bytes(out), &len, EVP_sha256(), nullptr) != 1) {
    fatal("SHA-256");
  }
  return out;
}

std::string sha256_hex(std::string_view data) { return hex_encode(sha256(data)); }

// Defined here so that the header needs no OpenSSL types.
struct Sha256Hasher::Context {
  EVP_MD* md = nullptr;
  EVP_MD_CTX* ctx = nullptr;
};

Sha256Hasher::Sha256Hasher() : context_(new Context) {
  // Fetching the digest by name is a provider lookup; doing it once here spares each hex call that
  // cost.
  context_->md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  context_->ctx = EVP_MD_CTX_new();
  if (context_->md == nullptr || context_->ctx == nullptr) fatal("SHA-256");
}

Sha256Hasher::~Sha256Hasher() {
  EVP_MD_CTX_free(context_->ctx);
  EVP_MD_free(context_->md);
  delete context_;
}

void Sha256Hasher::hex(std::string_view data, std::string& out) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  unsigned char digest[32];
  unsigned int len = 0;
  // Init restarts the context, so nothing of an earlier text enters this digest. The digest is
  // finished before `out` is touched, so `data` may even view `out` itself.
  if (EVP_DigestInit_ex2(context_->ctx, context_->md, nullptr) != 1 ||
      EVP_DigestUpdate(context_->ctx, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context_->ctx, digest, &len) != 1 || len != sizeof digest) {
    fatal("SHA-256");
  }
  // An `out` reused across calls keeps its capacity, so later calls need no new allocation.
  out.resize(64);
  for (size_t i = 0; i < sizeof digest; ++i) {
    // The high half of the byte comes first: digest[1] = 0x3c puts '3' at index 2 and 'c' at index
    // 3.
    out[2 * i] = DIGITS[digest[i] >> 4];
    out[2 * i + 1] = DIGITS[digest[i] & 0xF];
  }
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  // HMAC() with a null key pointer would mean "no key": give it a valid pointer.
  static const unsigned char empty = 0;
  const unsigned char* k = key.empty() ? &empty : bytes(key);
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()), bytes(data), data.size(), bytes(out),
           &len) == nullptr) {
    fatal("HMAC-SHA-256");
  }
  return out;
}

std::string hex_encode(std::string_view in) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(in.size() * 2);
  // The loop variable must be unsigned: a negative char shifted right would index before DIGITS.
  for (unsigned char c : in) {
    out += DIGITS[c >> 4];
    out += DIGITS[c & 15];
  }
  return out;
}

Result<std::string> hex_decode(std::string_view hex) {
  // Characters are checked before the length, so "abz" reports 'z' at position 2 and not an odd
  // number of digits. The decoding loop below relies on this pass and does not check again.
  for (size_t i = 0; i < hex.size(); ++i) {
    if (text::hex_value(hex[i]) < 0) {
      return failf("Invalid character '{}' at position {}", hex[i], i);
    }
  }
  if (hex.size() % 2 != 0) return fail("Odd number of digits");
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    // "7f" becomes 7 * 16 + 15 = 127.
    out += static_cast<char>(text::hex_value(hex[i]) * 16 + text::hex_value(hex[i + 1]));
  }
  return out;
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(bytes(out), static_cast<int>(n)) != 1) fatal("RAND_bytes");
  return out;
}

Result<std::string> aes256gcm_seal(std::string_view key, std::string_view nonce,
                                   std::string_view plaintext, std::string_view aad) {
  // OpenSSL receives the key and nonce as bare pointers, so a short one would be read past its end
  // without this check.
  if (key.size() != KEY_LEN || nonce.size() != NONCE_LEN) return fail(AEAD_ERROR);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail(AEAD_ERROR);
  // The order matters: the cipher is chosen first, then its nonce length, and only then are key
  // and nonce loaded. The null cipher in the last call keeps the one already chosen.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
    return fail(AEAD_ERROR);
  }
  int len = 0;
  // A null output pointer marks the input as associated data: it is covered by the tag but not
  // written to `out`. It has to be fed before any text.
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1) {
    return fail(AEAD_ERROR);
  }
  std::string out(plaintext.size() + TAG_LEN, '\0');
  // Kept apart from `len`, which may still hold the associated data's length when the plaintext is
  // empty.
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), bytes(out), &len, bytes(plaintext),
                          static_cast<int>(plaintext.size())) != 1) {
      return fail(AEAD_ERROR);
    }
    written = len;
  }
  // Finalising computes the tag, so the tag can be fetched only afterwards. GCM adds no padding: 5
  // bytes of plaintext give 5 + 16 = 21 bytes of output.
  if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + written, &len) != 1) return fail(AEAD_ERROR);
  written += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, bytes(out) + written) != 1) {
    return fail(AEAD_ERROR);
  }
  out.resize(written + TAG_LEN);
  return out;
}

Result<std::string> aes256gcm_open(std::string_view key, std::string_view nonce,
                                   std::string_view ciphertext_and_tag, std::string_view aad) {
  // Exactly 16 bytes is valid input: a tag over an empty message. Anything shorter would make the
  // subtraction below wrap around.
  if (key.size() != KEY_LEN || nonce.size() != NONCE_LEN || ciphertext_and_tag.size() < TAG_LEN) {
    return fail(AEAD_ERROR);
  }
  std::string_view ciphertext = ciphertext_and_tag.substr(0, ciphertext_and_tag.size() - TAG_LEN);
  // Copied because the control call that sets the tag takes a non-const pointer.
  std::string tag(ciphertext_and_tag.substr(ciphertext.size()));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail(AEAD_ERROR);
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
    return fail(AEAD_ERROR);
  }
  int len = 0;
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1) {
    return fail(AEAD_ERROR);
  }
  std::string out(ciphertext.size(), '\0');
  int written = 0;
  if (!ciphertext.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(ciphertext),
                          static_cast<int>(ciphertext.size())) != 1) {
      // `out` may already hold decrypted bytes that no tag has vouched for, so they are erased
      // before returning.
      secure_wipe(out);
      return fail(AEAD_ERROR);
    }
    written = len;
  }
  // The tag must be set before the final call, which compares it with the computed one. Until that
  // call succeeds, `out` is unauthenticated and must not reach the caller.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(out) + written, &len) != 1) {
    secure_wipe(out);
    return fail(AEAD_ERROR);
  }
  out.resize(written + len);
  return out;
}

std::string pbkdf2_sha256(std::string_view password, std::string_view salt, uint32_t iterations,
                          size_t out_len) {
  std::string out(out_len, '\0');
  if (out_len == 0) return out;
  static const char empty = 0;
  // An empty view may carry a null pointer, so a valid address stands in; with length 0 its byte
  // is not read.
  const char* pw = password.empty() ? &empty : password.data();
  const unsigned char* s = salt.empty() ? reinterpret_cast<const unsigned char*>(&empty) : bytes(salt);
  if (PKCS5_PBKDF2_HMAC(pw, static_cast<int>(password.size()), s, static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out_len),
                        bytes(out)) != 1) {
    fatal("PBKDF2");
  }
  return out;
}

std::string hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info,
                        size_t out_len) {
  std::string out(out_len, '\0');
  if (out_len == 0) return out;
  ossl::KdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) fatal("HKDF fetch");
  ossl::KdfCtxPtr ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) fatal("HKDF context");

  // OSSL_PARAM wants non-const pointers; the buffers are only read.
  char digest[] = "SHA256";
  static char empty = 0;
  auto octets = [](std::string_view s) {
    return s.empty() ? &empty : const_cast<char*>(s.data());
  };
  // Room for digest, key, salt, info and the end marker. `n` advances only for entries in use, so
  // without salt and info the marker lands at index 2 and leaves no gap.
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, octets(ikm), ikm.size());
  // Without a salt HKDF uses a block of zero bytes, which is what an empty salt means.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt), salt.size());
  }
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  // No mode is set, so OpenSSL runs its default, extract followed by expand.
  if (EVP_KDF_derive(ctx.get(), bytes(out), out_len, params) != 1) fatal("HKDF");
  return out;
}

void secure_wipe(std::string& s) {
  // Cover the whole buffer: earlier, longer contents may linger past size().
  s.resize(s.capacity());
  // An ordinary memset could be optimised away; OPENSSL_cleanse is not. It must run before
  // clear(), which only resets the length.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Empty views may hold null pointers, so they are settled without calling the comparison.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kiru::crypto
