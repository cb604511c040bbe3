// The vault-sync key's text form and life in the vault, the bundle's sealing and
// reading, and the payload's collection and application.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "cloud/vault_sync_bundle.h"
#include "cloud/vault_sync_key.h"
#include "cloud/vault_sync_payload.h"
#include "common/crypto.h"
#include "common/files.h"
#include "common/log.h"
#include "vault/enrollment_lock.h"
#include "vault_sync_fixture.h"

namespace kiru::cloud::testing {
namespace {

// Fixed texts pin the digit alphabet and the order of the digits. A round trip alone would also
// pass if the encoder and the parser changed together, and keys already written down would then
// stop working.
TEST(VaultSyncKeyText, KnownKeysBothWays) {
  struct Case {
    std::string key;
    std::string text;
  };
  const std::vector<Case> cases{
      {std::string(32, '\0'), "kiru-vk-" + std::string(32, '0')},
      {counting_key(), "kiru-vk-03aUlTJC7tjlCTQj2uNU3MFagCXG9LRKRcwGkBIDlf"},
      {std::string(32, '\xFF'), "kiru-vk-yhjskwdA6OZ1AL1YmHWZWm8LLG7HjnuCA2j5rOw8Xp1"},
      {std::string(2, '\0') + std::string(30, '\x7F'), ""},
  };
  for (const Case& c : cases) {
    std::string text = "kiru-vk-" + encode_sync_key_base62(c.key);
    // A case without a known text is checked by the round trip alone.
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    auto back = parse_sync_key_text(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, c.key);
  }
  // Leading zero bytes add nothing to the number that base 62 writes, so they are kept as leading
  // '0' digits, one for each byte. This key starts with two of them; without the digits it would
  // come back as 30 bytes instead of 32. The counting key has one and its text starts with a
  // single '0'.
  EXPECT_TRUE(encode_sync_key_base62(cases[3].key).starts_with("00"));
  for (int i = 0; i < 50; ++i) {
    std::string key = crypto::random_bytes(32);
    EXPECT_EQ(parse_sync_key_text("kiru-vk-" + encode_sync_key_base62(key)), key);
  }
  // White space is accepted around the text and also between the prefix and the digits, as may
  // happen when a key is copied by hand.
  std::string spaced = " \t kiru-vk-  " + encode_sync_key_base62(counting_key()) + " \n";
  EXPECT_EQ(parse_sync_key_text(spaced), counting_key());
}

TEST(VaultSyncKeyText, ParseErrors) {
  const std::string prefix_error = "Vault key must start with 'kiru-vk-'";
  // The prefix is matched exactly, including case and the final dash. An unknown character is
  // reported whole, even when it takes two bytes as é does. The length is checked last: 43 base-62
  // digits hold about 256 bits, enough for any 32-byte key, so 44 digits of 'z' run over into a
  // 33rd byte.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"KIRU-VK-0000", prefix_error},
      {"03aUlTJC7tjlCTQj2uNU3MFagCXG9LRKRcwGkBIDlf", prefix_error},
      {"kiru-vk", prefix_error},
      {"kiru-vk-", "Invalid vault key length: expected 32 bytes, got 0"},
      {"kiru-vk-03aU-", "Invalid base62 character: '-'"},
      {"kiru-vk-03aU+", "Invalid base62 character: '+'"},
      {"kiru-vk-03aU/", "Invalid base62 character: '/'"},
      {"kiru-vk-03aU_", "Invalid base62 character: '_'"},
      {"kiru-vk-03a\u00e9U", "Invalid base62 character: '\u00e9'"},
      {"kiru-vk-" + std::string(44, 'z'), "Invalid vault key length: expected 32 bytes, got 33"},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse_sync_key_text(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

// Pins the derivation to one known result: the 32 key bytes, the salt 0x00 to 0x0F, and 32 bytes
// out. A bundle carries its salt and not the derived key, so a changed derivation would make
// stored bundles impossible to open.
TEST(VaultSyncKdf, KnownVector) {
  std::string salt = counting_key().substr(0, 16);
  EXPECT_EQ(crypto::hex_encode(derive_aes256_key(counting_key(), salt)),
            "e357b7bb22a413cd531f06b63820bbef3c2a9e3bd2e805e014b887f72095572d");
}

class VaultSyncKeyStore : public CloudHome {};

// Follows one vault entry from absent through generated, replaced and stored by hand to damaged,
// and checks that the display, the loader and the ensure call agree at each stage.
TEST_F(VaultSyncKeyStore, LifeInTheVault) {
  // With no key stored, the display answers null and has_key false, both as successes; only
  // loading the key is an error.
  EXPECT_EQ(*vault_get_key_display(), (json::Value{{"vault_key", nullptr}}));
  EXPECT_EQ(*vault_has_key(), (json::Value{{"has_key", false}}));
  EXPECT_EQ(load_sync_key().error(), "No vault key stored locally \u2014 generate one first");

  auto first = generate_sync_key();
  auto second = generate_sync_key();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // The display gives a result around an optional. A failed read is folded into "no key" here,
  // which cannot equal the expected text.
  EXPECT_EQ(sync_key_display().value_or(std::nullopt), std::optional<std::string>(*second));
  EXPECT_EQ(ensure_sync_key(), *second);
  // The displayed text and the loaded bytes are two forms of the same key.
  EXPECT_EQ(parse_sync_key_text(*second), load_sync_key());

  ASSERT_TRUE(store_sync_key(counting_key()));
  EXPECT_EQ(*vault_ensure_key(), (json::Value{{"vault_key", "kiru-vk-03aUlTJC7tjlCTQj2uNU3MFagCXG9LRKRcwGkBIDlf"}}));

  // The entry is properly encoded and protected, so it opens without trouble and only the length
  // check, 5 bytes against 32, turns it down.
  ASSERT_TRUE(vault::vault_entry_set(SYNC_KEY_ENTRY, protect_b64("short")));
  EXPECT_EQ(load_sync_key().error(), "Corrupt vault key: expected 32 bytes, got 5");
  ASSERT_TRUE(vault::vault_entry_set(SYNC_KEY_ENTRY, ""));
  EXPECT_EQ(*vault_has_key(), (json::Value{{"has_key", true}}));
}

TEST_F(VaultSyncKeyStore, ConcurrentEnsuresAgreeOnOneKey) {
  log::Capture logs;
  std::vector<std::string> texts(8);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < texts.size(); ++i) {
      // Each thread fills its own slot. Had all eight failed, the set below would hold the single
      // text "error" and pass; the comparison with the stored key rules that out.
      threads.emplace_back([&, i] { texts[i] = ensure_sync_key().value_or("error"); });
    }
  }
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), 1u);
  EXPECT_EQ(texts[0], sync_key_display().value_or(std::nullopt));
  // Looking for a key and creating one must be a single step under concurrency: a second
  // generation would replace a key already handed to a caller.
  EXPECT_EQ(logs.count("[VaultSync] Generated new vault key"), 1u);
}

// One enrollment and no payee categories. FailedProtectionChangesNothing counts on that single
// enrollment when it chooses which call fails.
VaultSyncPayload sample_payload() {
  VaultSyncPayload p;
  p.app_id = "app";
  p.cert_pem = "CERT";
  p.key_pem_plaintext = "KEY";
  p.enrollments.push_back({"e1", "Bank", "tok", json::Value::array({{{"id", "a1"}}})});
  return p;
}

TEST(VaultSyncBundle, SealsFreshlyAndOpensOnlyWithTheKey) {
  VaultSyncPayload p = sample_payload();
  auto a = encrypt_sync_payload(p, counting_key());
  // The same payload and key are sealed twice on purpose: salt, nonce and ciphertext must all
  // differ, so two equal uploads cannot be recognised as such.
  auto b = encrypt_sync_payload(p, counting_key());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->salt, b->salt);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  auto opened = decrypt_vault_bundle(*a, counting_key());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // Compared in JSON form, which covers all written fields at once.
  EXPECT_EQ(payload_to_json(*opened), payload_to_json(p));

  const std::string failed = "Decryption failed \u2014 wrong vault key or corrupted data";
  // A wrong key and damaged data give the same message, since a failed authentication cannot tell
  // which of the two it was.
  EXPECT_EQ(decrypt_vault_bundle(*a, std::string(32, 'k')).error(), failed);
  EncryptedVaultBundle changed = *a;
  std::string sealed = *base64::decode(changed.ciphertext);
  // Flips one bit of the fourth byte. The data must then be refused as a whole, not opened with a
  // wrong character in it.
  sealed[3] ^= 1;
  changed.ciphertext = base64::encode(sealed);
  EXPECT_EQ(decrypt_vault_bundle(changed, counting_key()).error(), failed);
  // Valid base64, but only 5 bytes. It must end in the ordinary decryption error, so the length
  // has to be handled before the data is split or opened.
  changed.ciphertext = base64::encode("short");
  EXPECT_EQ(decrypt_vault_bundle(changed, counting_key()).error(), failed);
}

TEST(VaultSyncBundle, FieldChecksComeInOrder) {
  auto sealed = encrypt_sync_payload(sample_payload(), counting_key());
  ASSERT_TRUE(sealed);
  struct Case {
    std::string salt, nonce, ciphertext;
    std::string error_start;
  };
  const std::string salt15 = base64::encode(std::string(15, 's'));
  const std::string nonce11 = base64::encode(std::string(11, 'n'));
  // 16 bytes make 24 base64 characters, of which the last two are "==". Cutting them leaves 22
  // characters that a lenient decoder would accept; this one has to refuse them.
  std::string unpadded_salt = sealed->salt.substr(0, sealed->salt.size() - 2);
  // Rows with two faults show the order. With "@@" as both nonce and ciphertext, the nonce is
  // named; with a short salt and a short nonce, the salt is named. A field is thus reported before
  // those that come after it.
  const std::vector<Case> cases{
      {salt15, sealed->nonce, sealed->ciphertext, "Invalid salt length: expected 16, got 15"},
      {sealed->salt, "@@", "@@", "Invalid nonce base64: "},
      {salt15, nonce11, sealed->ciphertext, "Invalid salt length: expected 16, got 15"},
      {sealed->salt, nonce11, sealed->ciphertext, "Invalid nonce length: expected 12, got 11"},
      {unpadded_salt, sealed->nonce, sealed->ciphertext, "Invalid salt base64: "},
      {sealed->salt, sealed->nonce, "%%", "Invalid ciphertext base64: "},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so that the fault of one row does not carry over to the next.
    EncryptedVaultBundle b = *sealed;
    b.salt = c.salt;
    b.nonce = c.nonce;
    b.ciphertext = c.ciphertext;
    auto r = decrypt_vault_bundle(b, counting_key());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
  }
}

TEST(VaultSyncBundle, StrictReaders) {
  // The extra key "x" is accepted, so a bundle with additional fields can still be read, while
  // each of the other five is required.
  auto good = json::Value{{"ciphertext", "c"}, {"nonce", "n"}, {"salt", "s"}, {"synced_at", 5}, {"version", 1}, {"x", 1}};
  EXPECT_TRUE(bundle_from_json(good).has_value());
  for (const char* key : {"ciphertext", "nonce", "salt", "synced_at", "version"}) {
    json::Value b = good;
    b.erase(key);
    EXPECT_FALSE(bundle_from_json(b).has_value()) << key;
  }
  // The version must be a whole number that fits 32 unsigned bits: 4294967296 is 2^32, one past
  // the largest. A number written as text is not converted.
  for (json::Value version : {json::Value(-1), json::Value(1.5), json::Value(4294967296), json::Value("1")}) {
    json::Value b = good;
    b["version"] = version;
    EXPECT_FALSE(bundle_from_json(b).has_value()) << version;
  }
  json::Value written = bundle_to_json(*encrypt_sync_payload(sample_payload(), counting_key()));
  EXPECT_TRUE(written["version"].is_number_integer());
  // The time is written as a fraction-capable number, yet the reader above also takes the integer
  // 5.
  EXPECT_TRUE(written["synced_at"].is_number_float());

  EXPECT_FALSE(payload_from_json(R"({"app_id":"a","cert_pem":"c","key_pem_plaintext":"k"})").has_value());
  // Leaving out "accounts" is an error, whereas the null in the next payload is accepted: the key
  // has to be there, its value may be null.
  EXPECT_FALSE(payload_from_json(
                   R"({"app_id":"a","cert_pem":"c","key_pem_plaintext":"k","enrollments":[{"enrollment_id":"e",)"
                   R"("institution_name":"i","access_token_plaintext":"t"}]})")
                   .has_value());
  auto nulls = payload_from_json(
      R"({"app_id":"a","cert_pem":"c","key_pem_plaintext":"k","payee_categories":null,"enrollments":[)"
      R"({"enrollment_id":"e","institution_name":"i","access_token_plaintext":"t","accounts":null}]})");
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  // A null for the categories reads as not set, while null accounts are kept as a JSON null.
  EXPECT_FALSE(nulls->payee_categories.has_value());
  EXPECT_TRUE(nulls->enrollments[0].accounts.is_null());
}

class VaultSyncPayloadTest : public CloudHome {};

TEST_F(VaultSyncPayloadTest, CollectTable) {
  ASSERT_TRUE(vault::vault_entry_set("teller.app_id", "app"));
  ASSERT_TRUE(vault::vault_entry_set("teller.cert_pem", base64::encode("CERT")));
  ASSERT_TRUE(vault::vault_entry_set("teller.key_pem", protect_b64("KEY")));
  // With the app id, certificate and key present, a missing enrollment list and a missing
  // categories file are not errors; they give an empty list and no categories.
  auto none = collect_sync_payload();
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->enrollments.empty());
  EXPECT_FALSE(none->payee_categories.has_value());

  // Valid JSON but not a list, so it is refused instead of being taken for no enrollments.
  ASSERT_TRUE(vault::vault_entry_set("teller.enrollments", "{}"));
  EXPECT_TRUE(collect_sync_payload().error().starts_with("Invalid enrollments JSON: ")) << collect_sync_payload().error();

  log::Capture logs;
  json::Value no_accounts = stored_enrollment("e4", "tok4", nullptr);
  json::Value list = json::Value::array({stored_enrollment("e1", ""), stored_enrollment("e3", ""), no_accounts});
  // e3 gets a real protected blob, so it passes the check for a missing token and is dropped only
  // after decryption; e1 is dropped before that.
  list[1]["access_token_encrypted"] = protect_b64("");
  ASSERT_TRUE(vault::vault_entry_set("teller.enrollments", json::dump(list)));
  test::write_bytes(file("payee_categories.json"), " {\"ACME\":\"Shopping\"} ");
  auto collected = collect_sync_payload();
  ASSERT_TRUE(collected.has_value()) << collected.error();
  // Three entries go in and two are skipped with a log line. Only e4 is left, and its missing
  // accounts become null.
  ASSERT_EQ(collected->enrollments.size(), 1u);
  EXPECT_EQ(collected->enrollments[0].access_token_plaintext, "tok4");
  EXPECT_TRUE(collected->enrollments[0].accounts.is_null());
  EXPECT_EQ(collected->payee_categories, (json::Value{{"ACME", "Shopping"}}));
  EXPECT_TRUE(logs.contains("[VaultSync] Skipping enrollment 'e1' \u2014 missing access token"));
  EXPECT_TRUE(logs.contains("[VaultSync] Skipping enrollment 'e3' \u2014 empty decrypted token"));

  test::write_bytes(file("payee_categories.json"), "not json");
  list.push_back(stored_enrollment("e2", "x"));
  // A token that cannot be decoded stops the whole collection, unlike a missing one, which only
  // skips its entry. Otherwise an upload could silently lose a bank that is still linked.
  list.back()["access_token_encrypted"] = "***";
  ASSERT_TRUE(vault::vault_entry_set("teller.enrollments", json::dump(list)));
  auto bad = collect_sync_payload();
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Bad base64 in access_token for enrollment 'e2': ")) << bad.error();

  // Removes e2 again, so the unreadable categories file is the only fault left. It costs the
  // categories but does not stop the collection.
  list.erase(list.size() - 1);
  ASSERT_TRUE(vault::vault_entry_set("teller.enrollments", json::dump(list)));
  EXPECT_FALSE(collect_sync_payload()->payee_categories.has_value());
}

TEST_F(VaultSyncPayloadTest, ApplyReplacesWholeAndRoundTrips) {
  // The app id has 12 characters, so the log line below can show that only the first 8,
  // "abcdefgh", are written.
  store_bank_credentials({stored_enrollment("a1", "tok_a1"), stored_enrollment("a2", "tok_a2")}, "abcdefghijkl");
  auto from_a = collect_sync_payload();
  ASSERT_TRUE(from_a.has_value());

  // Device B: its own list, replaced whole.
  store_bank_credentials({stored_enrollment("b_only", "tok_b")}, "other");
  log::Capture logs;
  ASSERT_TRUE(apply_sync_payload(*from_a));
  EXPECT_TRUE(logs.contains("[VaultSync] Applied sync payload: app_id=abcdefgh, 2 enrollments"));
  auto from_b = collect_sync_payload();
  ASSERT_TRUE(from_b.has_value());
  // The categories are left out of the comparison, which is about the vault entries.
  from_a->payee_categories.reset();
  from_b->payee_categories.reset();
  EXPECT_EQ(payload_to_json(*from_b), payload_to_json(*from_a));
  // The list is replaced and not merged, so an enrollment known only to B is gone afterwards.
  EXPECT_EQ(vault::vault_entry_get("teller.enrollments")->value().find("b_only"), std::string::npos);

  VaultSyncPayload empty = *from_a;
  empty.enrollments.clear();
  ASSERT_TRUE(apply_sync_payload(empty));
  // An empty list is written as "[]". Skipping the write would leave the old enrollments in place.
  EXPECT_EQ(vault::vault_entry_get("teller.enrollments")->value(), "[]");
}

TEST_F(VaultSyncPayloadTest, FailedProtectionChangesNothing) {
  store_bank_credentials({stored_enrollment("mine", "tok_m")}, "mine_app");
  const std::vector<std::string> keys{"teller.app_id", "teller.cert_pem", "teller.key_pem", "teller.enrollments"};
  std::vector<std::string> before;
  for (const auto& k : keys) before.push_back(vault::vault_entry_get(k)->value());

  VaultSyncPayload other = sample_payload();
  other.enrollments.push_back({"e2", "Bank", "tok2", nullptr});
  int calls = 0;
  auto st = apply_sync_payload(other, [&](std::string_view data) -> Result<std::string> {
    // The payload needs three protections: the private key and the tokens of e1 and e2. Failing
    // the third means two have already succeeded, so an apply that wrote each value as soon as it
    // was protected would be caught with the vault half changed.
    if (++calls == 3) return fail("The data is invalid. (0x8007000D)");
    return platform::dpapi_protect(data);
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error(), "The data is invalid. (0x8007000D)");
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(vault::vault_entry_get(keys[i])->value(), before[i]) << keys[i];
  // A fresh load from the file agrees.
  vault::testing::reset();
  // The first comparison covers the loaded vault, this one the file, so a partial save would not
  // go unseen.
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(vault::vault_entry_get(keys[i])->value(), before[i]) << keys[i];
}

// Both orders are valid. If the link save goes first, the apply replaces its list and e1 remains;
// if the apply goes first, the link save adds to it and the result is e1, new. "old" must not
// survive in either.
TEST_F(VaultSyncPayloadTest, ApplyRacingALinkSaveKeepsAWholeList) {
  store_bank_credentials({stored_enrollment("old", "tok_old")});
  VaultSyncPayload payload = sample_payload();
  std::jthread link([] {
    // A link save as the bank code does it: read, add, write under the lock.
    auto lock = vault::lock_enrollment_list();
    auto list = *json::parse(vault::vault_entry_get("teller.enrollments")->value());
    list.push_back(stored_enrollment("new", "tok_new"));
    ASSERT_TRUE(vault::vault_entry_set("teller.enrollments", json::dump(list)));
  });
  ASSERT_TRUE(apply_sync_payload(payload));
  // The link save must have finished before the list is read, or the check could see a state
  // between the two writes.
  link.join();
  std::vector<std::string> ids;
  // Held in a named variable because looping directly over the dereferenced temporary would leave
  // the loop with a destroyed value before C++23.
  const json::Value stored = *json::parse(vault::vault_entry_get("teller.enrollments")->value());
  for (const auto& e : stored) ids.push_back(e["enrollment_id"]);
  EXPECT_TRUE(ids == std::vector<std::string>{"e1"} || ids == (std::vector<std::string>{"e1", "new"}))
      << json::Value(ids);
}

}  // namespace
}  // namespace kiru::cloud::testing
