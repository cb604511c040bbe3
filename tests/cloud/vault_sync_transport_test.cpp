// The /vault/sync requests against the fake cloud: the 404 rules, the health
// values, the time-out, the token rules, and a bundle read and written by an
// independent decoder on OpenSSL alone.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "cloud/vault_sync_commands.h"
#include "cloud/vault_sync_key.h"
#include "cloud/vault_sync_transport.h"
#include "cloud/vault_sync_transport_testing.h"
#include "common/log.h"
#include "vault_sync_fixture.h"

namespace kiru::cloud::testing {
namespace {

using fakes::FakeResponse;

// Each test starts with a stored sync key and one bank enrollment, e1 with token tok_1, so a push
// has something to seal and a pull has a key to open it with. The base class supplies the fake
// cloud, cloud_, and the session, session_, that the tests change freely.
class VaultSyncTransport : public VaultSyncHome {
 protected:
  void SetUp() override {
    VaultSyncHome::SetUp();
    ASSERT_TRUE(store_sync_key(counting_key()));
    store_bank_credentials({stored_enrollment("e1", "tok_1")});
  }
  void TearDown() override {
    // Clears the shortened time-out here as well as in the test body, because a failed ASSERT
    // returns from the test before its own reset and the short limit would then reach the next
    // test.
    set_vault_sync_timeout_for_tests(std::nullopt);
    VaultSyncHome::TearDown();
  }
};

// Runs each 404 body through the call for its method and compares the reduced outcome. The same
// body can mean different things by method: "Cannot GET" marks the endpoint as missing for GET but
// is an ordinary failure for PUT, and DELETE reports even the "Not Found" detail as an ordinary
// failure.
TEST_F(VaultSyncTransport, NotFoundRulesInTableOrder) {
  const std::string missing(VAULT_ENDPOINT_MISSING);
  struct Case {
    const char* method;
    std::string body;
    std::string outcome;  // "none", or the error text
  };
  // The first body holds both "No vault bundle" and "Cannot GET" and must give "none", which pins
  // that the empty-vault text wins over the missing-route text. The bare "Not Found" of the fourth
  // row matches neither rule and also counts as no bundle.
  const std::vector<Case> cases{
      {"GET", R"({"detail":"No vault bundle"} Cannot GET)", "none"},
      {"GET", R"({"detail":"Not Found"})", missing},
      {"GET", "Cannot GET /vault/sync", missing},
      {"GET", "Not Found", "none"},
      {"PUT", "Cannot GET /vault/sync", "Vault sync push failed: 404 Not Found \u2014 Cannot GET /vault/sync"},
      {"PUT", "Cannot PUT /vault/sync", missing},
      {"PUT", R"({"detail":"Not Found"})", missing},
      {"DELETE", R"({"detail":"Not Found"})", "Vault sync delete failed: 404 Not Found \u2014 {\"detail\":\"Not Found\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body);
    cloud_.script(c.method, "/vault/sync", FakeResponse::text(404, c.body));
    // Created inside the loop so that the log check below sees the lines of this case alone.
    log::Capture logs;
    std::string outcome;
    if (std::string(c.method) == "GET") {
      auto r = fetch_vault_bundle(session_);
      // Two layers are unpacked: the outer result tells failure from success, the inner optional
      // tells a bundle from an empty vault.
      outcome = r ? (*r ? "bundle" : "none") : r.error();
    } else {
      auto r = std::string(c.method) == "PUT" ? push_vault_bundle(session_) : delete_vault_bundle(session_);
      outcome = r ? "ok" : r.error();
    }
    EXPECT_EQ(outcome, c.outcome);
    // Compares two booleans, so the warning must appear for the bare "Not Found" body and must be
    // absent for the other rows.
    EXPECT_EQ(logs.contains("[Cloud] vault sync 404 with unexpected body: Not Found"), c.body == "Not Found");
  }
}

TEST_F(VaultSyncTransport, BadBodiesHealthAndTokens) {
  // Both replies carry a success status, yet neither body is a bundle: one lacks the fields, the
  // other is empty. Fetch must report a decoding error and not take them for an empty vault.
  for (FakeResponse reply : {FakeResponse::json(200, "{}"), FakeResponse::text(204, "")}) {
    cloud_.script("GET", "/vault/sync", reply);
    EXPECT_EQ(fetch_vault_bundle(session_).error(), "error decoding response body");
  }
  // A scripted reply serves one request. The first health check gets this 404, the second gets the
  // fake cloud's own answer, which is no bundle until the push below stores one.
  cloud_.script("GET", "/vault/sync", FakeResponse::text(404, "Cannot GET /vault/sync"));
  EXPECT_EQ(vault_health_json(check_vault_sync_health(session_)),
            (json::Value{{"endpoint_missing", {{"detail", std::string(VAULT_ENDPOINT_MISSING)}}}}));
  EXPECT_EQ(vault_health_json(check_vault_sync_health(session_)), (json::Value{{"ok", {{"has_bundle", false}}}}));
  ASSERT_TRUE(push_vault_bundle(session_));
  EXPECT_EQ(vault_health_json(check_vault_sync_health(session_)), (json::Value{{"ok", {{"has_bundle", true}}}}));

  FakeResponse slow = FakeResponse::json(200, "{}");
  // The reply is held for 1500 ms against a limit of 300 ms, so the client gives up long before
  // the answer comes and the probe reports "unavailable".
  slow.delay = std::chrono::milliseconds(1500);
  cloud_.script("GET", "/vault/sync", slow);
  set_vault_sync_timeout_for_tests(std::chrono::milliseconds(300));
  json::Value timed_out = vault_health_json(check_vault_sync_health(session_));
  ASSERT_TRUE(timed_out.contains("unavailable")) << timed_out;
  EXPECT_TRUE(timed_out["unavailable"]["detail"].get<std::string>().starts_with("error sending request for url ("))
      << timed_out;
  set_vault_sync_timeout_for_tests(std::nullopt);

  // An empty token is still sent; the probe does not count it.
  session_.auth_token = "";
  // Empties the request log so that the counts below start at zero.
  cloud_.clear_log();
  EXPECT_TRUE(fetch_vault_bundle(session_).error().starts_with("Vault sync fetch failed: 401 Unauthorized"));
  ASSERT_EQ(cloud_.requests_to("/vault/sync").size(), 1u);
  // "Bearer " as sent; a server drops the blank that ends a header value.
  EXPECT_EQ(cloud_.requests_to("/vault/sync")[0].header("Authorization"), "Bearer");
  // The count stays at one after this probe, which proves that it answered "not_authenticated"
  // without sending a request.
  EXPECT_EQ(vault_health_json(check_vault_sync_health(session_)), json::Value("not_authenticated"));
  EXPECT_EQ(cloud_.requests_to("/vault/sync").size(), 1u);

  // No token at all differs from the empty one above: fetch, push and delete all stop with the
  // login message instead of a 401 from the server.
  session_.auth_token.reset();
  for (auto r : {fetch_vault_bundle(session_).error(), push_vault_bundle(session_).error(),
                 delete_vault_bundle(session_).error()}) {
    EXPECT_EQ(r, "No auth token \u2014 not logged in");
  }
  log::Capture logs;
  // The automatic push hands no error back here, so its failure is checked through the log.
  auto_push_vault(session_);
  EXPECT_TRUE(logs.contains("[VaultSync] Auto-push failed (will retry on next change): No auth token \u2014 not logged in"));
}

// --- An independent reader and writer of the bundle, on OpenSSL alone. ---

std::string evp_b64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "";
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off by hand. A
  // 24-character text ending in "==" gives n = 18, and 18 - 2 leaves the 16 bytes of a salt.
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}
std::string evp_b64_encode(const std::string& bytes) {
  // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a closing
  // NUL, hence the extra byte. For 16 bytes that is 4 * 6 + 1 = 25; the returned length of 24
  // leaves the NUL out, and the resize drops it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}
// Derives the 32-byte AES-256 key with PBKDF2-HMAC-SHA256. The 600000 rounds must equal what the
// transport uses, or neither side could open the other's bundles.
std::string evp_pbkdf2(const std::string& password, const std::string& salt) {
  std::string key(32, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 600000,
                    EVP_sha256(), 32, reinterpret_cast<unsigned char*>(key.data()));
  return key;
}
// Seals (encrypt) or opens (decrypt) with AES-256-GCM; "" when the tag does not verify.
std::string evp_gcm(bool encrypt, const std::string& key, const std::string& nonce, const std::string& input) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto k = reinterpret_cast<const unsigned char*>(key.data());
  auto iv = reinterpret_cast<const unsigned char*>(nonce.data());
  // A sealed text is the ciphertext followed by its 16-byte tag. When opening, the tag is split
  // off here, since feeding it to the cipher as data would spoil both the plaintext and the check.
  std::string data = encrypt ? input : input.substr(0, input.size() - 16);
  std::string out(data.size() + 16, '\0');
  int len = 0, fin = 0;
  // No nonce length is set because 12 bytes, the length used in these bundles, is the GCM default.
  EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, iv, encrypt ? 1 : 0);
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  if (!encrypt) {
    std::string tag = input.substr(input.size() - 16);
    // The expected tag has to be in place before the final call, which is where it is compared.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  }
  int okay = EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin);
  out.resize(static_cast<size_t>(len + fin));
  if (encrypt) {
    std::string tag(16, '\0');
    // The tag exists only once the final call has run, so it is read here and appended after the
    // ciphertext, in the layout the opening branch expects.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    out += tag;
  }
  EVP_CIPHER_CTX_free(ctx);
  // Drops the output when the final call fails, so plaintext with a bad tag does not reach the
  // caller.
  return okay == 1 ? out : "";
}

// Tests the bundle format in both directions: what push stores is opened with the helpers above,
// then a bundle sealed by those helpers is pulled back. An error shared by the transport's own
// sealing and opening would therefore still show.
TEST_F(VaultSyncTransport, IndependentDecoderReadsAndWritesBundles) {
  ASSERT_TRUE(push_vault_bundle(session_));
  auto stored = cloud_.vault_bundle();
  ASSERT_TRUE(stored.has_value());
  auto bundle = nlohmann::json::parse(*stored);
  std::vector<std::string> keys;
  for (auto it = bundle.begin(); it != bundle.end(); ++it) keys.push_back(it.key());
  // nlohmann::json iterates object keys in sorted order, so this checks which fields exist, not
  // their order in the text.
  EXPECT_EQ(keys, (std::vector<std::string>{"ciphertext", "nonce", "salt", "synced_at", "version"}));
  const std::string salt_text = bundle["salt"], nonce_text = bundle["nonce"];
  // 16 salt bytes encode to 24 characters ending in "==", while 12 nonce bytes divide evenly by 3
  // and give 16 characters with no padding.
  EXPECT_EQ(salt_text.size(), 24u);
  EXPECT_TRUE(salt_text.ends_with("=="));
  EXPECT_EQ(nonce_text.size(), 16u);
  EXPECT_TRUE(bundle["version"].is_number_integer());
  EXPECT_EQ(bundle["version"], 1);
  EXPECT_TRUE(bundle["synced_at"].is_number_float());
  // Looks at the raw text, because parsing hides the order: version must be written as a bare 1
  // and stand last in its object.
  EXPECT_NE(stored->find("\"version\":1}"), std::string::npos) << *stored;

  std::string key = evp_pbkdf2(counting_key(), evp_b64_decode(salt_text));
  std::string plain = evp_gcm(false, key, evp_b64_decode(nonce_text), evp_b64_decode(bundle["ciphertext"]));
  // Compares the whole plaintext as text, so field order and the absence of blanks are part of the
  // format, as are the names of the plaintext fields.
  EXPECT_EQ(plain,
            R"({"app_id":"app_abcdefgh_1","cert_pem":"CERT PEM\n","key_pem_plaintext":"KEY PEM\n","enrollments":[)"
            R"({"enrollment_id":"e1","institution_name":"Bank e1","access_token_plaintext":"tok_1","accounts":[{"id":"acc"}]}]})");

  // A bundle sealed here is restored by the typed-key pull.
  const std::string salt(16, 'S'), nonce(12, 'N');
  const std::string payload =
      R"({"app_id":"sealed_app","cert_pem":"C2","key_pem_plaintext":"K2","enrollments":[)"
      R"({"enrollment_id":"s1","institution_name":"Sealed","access_token_plaintext":"tok_s1","accounts":[]}]})";
  nlohmann::json sealed{{"ciphertext", evp_b64_encode(evp_gcm(true, evp_pbkdf2(counting_key(), salt), nonce, payload))},
                        {"nonce", evp_b64_encode(nonce)},
                        {"salt", evp_b64_encode(salt)},
                        {"synced_at", 1.5},
                        {"version", 1}};
  cloud_.script("GET", "/vault/sync", FakeResponse::json(200, sealed.dump()));
  // Puts a different key in place first. The last check of the test can then pass only if the pull
  // stored the typed key.
  ASSERT_TRUE(store_sync_key(std::string(32, 'x')));
  CloudState state;
  state.session = session_;
  auto pulled = vault_sync_pull("kiru-vk-" + encode_sync_key_base62(counting_key()), state);
  ASSERT_TRUE(pulled.has_value()) << pulled.error();
  EXPECT_EQ(*pulled, (json::Value{{"restored", true}}));
  EXPECT_EQ(vault::vault_entry_get("teller.app_id")->value(), "sealed_app");
  EXPECT_EQ(load_sync_key(), counting_key());
}

// A pull whose apply fails reports that failure and keeps the local vault and key.
TEST_F(VaultSyncTransport, PullsStopAtAFailedApply) {
  // Puts a bundle under the counting key in the cloud. The local vault is then changed to
  // "mine_app", so a partial overwrite by the pulled data would show.
  ASSERT_TRUE(push_vault_bundle(session_));
  store_bank_credentials({stored_enrollment("mine", "tok_m")}, "mine_app");
  const std::string enrollments_before = vault::vault_entry_get("teller.enrollments")->value();
  // Stands in for the protect step and fails on each call, so a pull gets as far as applying the
  // bundle and breaks there.
  const ProtectFn refuse = [](std::string_view) -> Result<std::string> {
    return fail("The data is invalid. (0x8007000D)");
  };

  log::Capture logs;
  EXPECT_FALSE(auto_pull_vault(session_, refuse));
  EXPECT_TRUE(logs.contains("[VaultSync] Auto-pull: apply failed: The data is invalid. (0x8007000D)"));

  const std::string other_key(32, 'x');
  // The typed key opens the cloud bundle but differs from the stored one, so the key check below
  // shows whether a failed restore had already replaced it.
  ASSERT_TRUE(store_sync_key(other_key));
  auto restored = restore_vault_from_cloud(session_, counting_key(), refuse);
  ASSERT_FALSE(restored.has_value()) << *restored;
  EXPECT_EQ(restored.error(), "The data is invalid. (0x8007000D)");
  EXPECT_EQ(load_sync_key(), other_key);
  EXPECT_EQ(vault::vault_entry_get("teller.app_id")->value(), "mine_app");
  EXPECT_EQ(vault::vault_entry_get("teller.enrollments")->value(), enrollments_before);
}

}  // namespace
}  // namespace kiru::cloud::testing
