/*
 * Checks hashing, key derivation, authenticated encryption and their helpers. The algorithms are
 * compared with published vectors, written as hex and turned into raw bytes where needed.
 * Encryption is also run with random keys, then each input of the open call is altered in turn to
 * see it refused. The small helpers are tried on empty input and on bytes that a C string would
 * cut off.
 */
#include "common/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace kiru::crypto {
namespace {

// Bad hex marks the test as failed but does not stop it; the caller goes on with an empty string.
std::string unhex(std::string_view h) {
  auto r = hex_decode(h);
  EXPECT_TRUE(r) << h;
  return r.value_or("");
}

TEST(Crypto, Sha256) {
  struct Case {
    std::string in;
    const char* hex;
  };
  const Case cases[] = {
      {"0|||", "2ecdc0712cc25877282a9a50b7fbdd0a8af9ab56d8d395beb17db1e2dd8ca0b1"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  // One hasher over all cases in turn: nothing of a text stays for the next.
  Sha256Hasher hasher;
  // Starts with content so that a hasher that appends to its output, instead of replacing it, is
  // caught at the first case.
  std::string reused = "stale";
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.in), c.hex) << c.in;
    // sha256 gives the 32 raw bytes, sha256_hex their 64 hex digits, so the expected text is
    // decoded first.
    EXPECT_EQ(sha256(c.in), unhex(c.hex)) << c.in;
    hasher.hex(c.in, reused);
    EXPECT_EQ(reused, c.hex) << c.in;
  }
}

TEST(Crypto, HmacSha256Rfc4231) {
  EXPECT_EQ(hex_encode(hmac_sha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex_encode(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first.
  EXPECT_EQ(hex_encode(hmac_sha256(std::string(131, '\xaa'),
                                   "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(hmac_sha256("", "").size(), 32u);
}

TEST(Crypto, Hex) {
  EXPECT_EQ(hex_encode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(hex_encode(""), "");
  // Decoding takes upper and lower case, even mixed, while encoding writes lower case.
  EXPECT_EQ(hex_decode("0001abFF").value(), std::string("\x00\x01\xab\xff", 4));
  EXPECT_EQ(hex_decode("").value(), "");
  struct Case {
    const char* in;
    const char* error;
  };
  // A bad character is reported before an odd length: "zz0" has three characters, yet the error
  // names the z at position 0. "abc" has valid digits throughout, so its length is what is
  // reported.
  const Case cases[] = {
      {"abc", "Odd number of digits"},
      {"0g", "Invalid character 'g' at position 1"},
      {"zz0", "Invalid character 'z' at position 0"},
      {"00 1", "Invalid character ' ' at position 2"},
  };
  for (const auto& c : cases) {
    auto r = hex_decode(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}

TEST(Crypto, RandomBytes) {
  EXPECT_EQ(random_bytes(0), "");
  EXPECT_EQ(random_bytes(1).size(), 1u);
  EXPECT_EQ(random_bytes(64).size(), 64u);
  // Two equal draws of 32 random bytes are too unlikely to make this test flaky, so equality would
  // mean a stuck generator.
  EXPECT_NE(random_bytes(32), random_bytes(32));
}

TEST(Crypto, AesGcmKnownVectors) {
  // NIST GCM test cases 13 and 14 (256-bit zero key, zero nonce).
  const std::string key(32, '\0');
  const std::string nonce(12, '\0');
  auto empty = aes256gcm_seal(key, nonce, "");
  ASSERT_TRUE(empty);
  // With no plaintext the sealed result is the 16-byte tag alone, here 32 hex digits.
  EXPECT_EQ(hex_encode(*empty), "530f8afbc74536b9a963b4f1c4cb738b");
  auto block = aes256gcm_seal(key, nonce, std::string(16, '\0'));
  ASSERT_TRUE(block);
  // The first line is the 16 bytes of ciphertext, the second the tag appended to it.
  EXPECT_EQ(hex_encode(*block),
            "cea7403d4d606b6e074ec5d3baf39d18"
            "d0d1c8a799996bf0265b98b5d48ab919");
  EXPECT_EQ(aes256gcm_open(key, nonce, *block).value(), std::string(16, '\0'));
  EXPECT_EQ(aes256gcm_open(key, nonce, *empty).value(), "");
}

TEST(Crypto, AesGcmRoundTripAndTamper) {
  const std::string key = random_bytes(32);
  const std::string nonce = random_bytes(12);
  const std::string plain = "the quick brown fox jumps over the lazy dog";
  auto sealed = aes256gcm_seal(key, nonce, plain);
  ASSERT_TRUE(sealed);
  // Ciphertext is as long as the plaintext, so the tag accounts for the extra bytes: 43 characters
  // become 59. The nonce is not part of the result and has to be kept by the caller.
  ASSERT_EQ(sealed->size(), plain.size() + 16);
  EXPECT_EQ(aes256gcm_open(key, nonce, *sealed).value(), plain);

  // A failed ASSERT inside leaves this lambda only, so the remaining refusals are still tried; the
  // label tells which one failed.
  auto expect_refused = [&](std::string_view k, std::string_view n, std::string_view c,
                            std::string_view aad, const char* what) {
    auto r = aes256gcm_open(k, n, c, aad);
    ASSERT_FALSE(r) << what;
    // Tampering, a wrong key and a wrong length share one error text, so a caller cannot tell from
    // it what was wrong.
    EXPECT_EQ(r.error(), "aead::Error") << what;
  };
  std::string flipped_body = *sealed;
  flipped_body[3] ^= 1;
  expect_refused(key, nonce, flipped_body, {}, "ciphertext");
  std::string flipped_tag = *sealed;
  flipped_tag.back() ^= static_cast<char>(0x80);
  expect_refused(key, nonce, flipped_tag, {}, "tag");
  // With one byte gone, the last 16 bytes are no longer the tag that was written.
  expect_refused(key, nonce, sealed->substr(0, sealed->size() - 1), {}, "truncated");
  // Fifteen bytes cannot hold a tag, so the length has to be checked before the tag is split off,
  // or the subtraction would wrap.
  expect_refused(key, nonce, sealed->substr(0, 15), {}, "shorter than a tag");
  std::string other_key = key;
  other_key[0] ^= 1;
  expect_refused(other_key, nonce, *sealed, {}, "key");
  std::string other_nonce = nonce;
  other_nonce[11] ^= 1;
  expect_refused(key, other_nonce, *sealed, {}, "nonce");
  expect_refused(key, nonce, *sealed, "aad", "unexpected aad");
  // A 16-byte key is valid for AES-128 but must be refused here, not silently used with a smaller
  // cipher.
  expect_refused(key.substr(0, 16), nonce, *sealed, {}, "short key");
  expect_refused(key, nonce.substr(0, 8), *sealed, {}, "short nonce");
}

TEST(Crypto, AesGcmWithAad) {
  const std::string key = random_bytes(32);
  const std::string nonce = random_bytes(12);
  auto sealed = aes256gcm_seal(key, nonce, "secret", "header");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(aes256gcm_open(key, nonce, *sealed, "header").value(), "secret");
  // The changed header has the same length and differs in its last letter, so its content must be
  // authenticated. Leaving it out, as on the next line, fails as well.
  EXPECT_FALSE(aes256gcm_open(key, nonce, *sealed, "headex"));
  EXPECT_FALSE(aes256gcm_open(key, nonce, *sealed));
  // Sealing checks the key length too: 31 bytes give the same error as a failed open.
  EXPECT_EQ(aes256gcm_seal(key.substr(1), nonce, "x").error(), "aead::Error");
}

TEST(Crypto, Pbkdf2Sha256) {
  struct Case {
    std::string password;
    std::string salt;
    uint32_t iterations;
    size_t len;
    const char* hex;
  };
  // The first three cases differ in the iteration count alone. The last asks for 40 bytes, more
  // than the 32 of one SHA-256 block, so a second block must be derived and cut to eight bytes.
  const Case cases[] = {
      {"password", "salt", 1, 32,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 2, 32,
       "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_encode(pbkdf2_sha256(c.password, c.salt, c.iterations, c.len)), c.hex)
        << c.password << " " << c.iterations;
  }
  EXPECT_EQ(pbkdf2_sha256("", "", 1, 32).size(), 32u);
}

// Both vectors ask for 42 bytes, which takes one full 32-byte expansion block and ten bytes of the
// next. Salt, input key and info are raw bytes, so they are decoded from hex before the call.
TEST(Crypto, HkdfSha256Rfc5869) {
  // Test case 1.
  EXPECT_EQ(hex_encode(hkdf_sha256(std::string(22, '\x0b'), unhex("000102030405060708090a0b0c"),
                                   unhex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Test case 3: no salt and no info.
  EXPECT_EQ(hex_encode(hkdf_sha256(std::string(22, '\x0b'), "", "", 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // An empty salt is the same as 32 zero bytes.
  EXPECT_EQ(hkdf_sha256("ikm", "", "label", 32), hkdf_sha256("ikm", std::string(32, '\0'), "label", 32));
}

TEST(Crypto, SecureWipe) {
  std::string s = "very secret key material that is long enough to be on the heap";
  // Wiping also empties the string, so the caller must not expect its old size afterwards.
  secure_wipe(s);
  EXPECT_TRUE(s.empty());
  std::string empty;
  secure_wipe(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(Crypto, ConstantTimeEquals) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  // The last pair differs after a NUL, so a comparison that stops there would wrongly call them
  // equal. Texts of different length are unequal even when one is a prefix of the other.
  const Case cases[] = {
      {"", "", true},         {"abc", "abc", true},    {"abc", "abd", false},
      {"abc", "ab", false},   {"", "a", false},         {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(constant_time_equals(c.a, c.b), c.equal) << c.a << "|" << c.b;
}

}  // namespace
}  // namespace kiru::crypto
