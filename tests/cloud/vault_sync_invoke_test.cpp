// The vault-sync commands through the real program's `kiru invoke`: the key
// commands, the status, and two desktops (two HOMEs) on one cloud account.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "cloud/vault_sync_bundle.h"
#include "cloud/vault_sync_key.h"
#include "cloud_invoke_fixture.h"
#include "vault_sync_fixture.h"

namespace kiru::cloud::testing {
namespace {

using fakes::FakeResponse;

// The content of a signed-in auth.json. Both desktops get the same one, which puts them on the
// same account.
const json::Value SIGNED_IN{{"auth_token", "access-1"}, {"refresh_token", "refresh-1"},
                            {"account_info", {{"email", "a@x"}, {"id", "u1"}}}, {"logged_in", true}};

class VaultSyncInvoke : public CloudInvoke {
 protected:
  // `kiru invoke` with the second desktop's HOME.
  test::RunResult invoke_b(const std::string& command, const json::Value& args = json::Value::object()) {
    return invoke_at(root() / "home_b", command, args);
  }
  // Folds success and rejection into one text, so a single comparison checks both the exit and the
  // output. Just one line end is cut off.
  std::string out_of(test::RunResult r) {
    if (r.exit_code != 0) return "rejected: " + rejection(r);
    if (r.out.ends_with('\n')) r.out.pop_back();
    return r.out;
  }
  // Writes only the session. Desktop B thus starts signed in but without a vault key or bank
  // credentials, and whatever it holds later came through the cloud.
  void plant_session_b() {
    fs::create_directories(root() / "home_b" / ".kiru");
    write_bytes(root() / "home_b" / ".kiru" / "auth.json", json::dump(SIGNED_IN));
  }
};

TEST_F(VaultSyncInvoke, KeyCommandsAndSignedOutStatus) {
  EXPECT_EQ(resolved("vault_get_key_display"), R"({"vault_key":null})");
  std::string ensured = resolved("vault_ensure_key");
  // Ensuring returns the key that is already there, while generating replaces it each time; the
  // display then shows the latest one.
  EXPECT_EQ(resolved("vault_ensure_key"), ensured);
  std::string first = resolved("vault_generate_key");
  std::string second = resolved("vault_generate_key");
  EXPECT_NE(first, second);
  EXPECT_EQ(resolved("vault_get_key_display"), second);

  // No session was planted, so the status reports the local key but does not get as far as asking
  // the cloud.
  EXPECT_EQ(resolved("vault_sync_status"),
            R"({"has_local_creds":false,"has_remote_bundle":false,"has_vault_key":true,"health":"not_authenticated"})");
  EXPECT_EQ(rejection(invoke("vault_sync_pull")), "command vault_sync_pull missing required key vault_key");
  EXPECT_EQ(rejection(invoke("vault_sync_pull", {{"vault_key", "kiru-vk-+"}})), "Invalid base62 character: '+'");
  // A missing or malformed key is refused before anything is sent, and the signed-out status sends
  // nothing either.
  EXPECT_TRUE(cloud_.requests_to("/vault/sync").empty());
}

TEST_F(VaultSyncInvoke, ConcurrentEnsuresAcrossProcessesAgree) {
  std::vector<test::RunResult> runs(8);
  {
    std::vector<std::jthread> threads;
    // Each thread writes only its own element of a vector sized beforehand, so the results need no
    // lock. The end of the block joins all threads before they are read.
    for (size_t i = 0; i < runs.size(); ++i) threads.emplace_back([&, i] { runs[i] = invoke("vault_ensure_key"); });
  }
  std::set<std::string> texts;
  size_t generated = 0;
  for (const auto& r : runs) {
    ASSERT_EQ(r.exit_code, 0) << r.err;
    texts.insert(r.out);
    // Counts each occurrence in a run's error output, moving one character past the last hit, so a
    // process that generated twice would be counted twice.
    for (size_t at = r.err.find("[VaultSync] Generated new vault key"); at != std::string::npos;
         at = r.err.find("[VaultSync] Generated new vault key", at + 1)) {
      ++generated;
    }
  }
  EXPECT_EQ(texts.size(), 1u);
  // One process creates the key and the other seven return it. Equal texts alone would not show
  // that nothing was generated and then overwritten.
  EXPECT_EQ(generated, 1u);
}

TEST_F(VaultSyncInvoke, FreshHomeStatusAndEmptyKeyEntry) {
  EXPECT_EQ(resolved("vault_sync_status"),
            R"({"has_local_creds":false,"has_remote_bundle":false,"has_vault_key":false,"health":"not_authenticated"})");
  ASSERT_EQ(invoke("vault_set", {{"field_path", "vault_sync.key"}, {"value", ""}}).exit_code, 0);
  EXPECT_EQ(resolved("vault_has_key"), R"({"has_key":true})");
}

TEST_F(VaultSyncInvoke, TwoDesktopsOnOneAccount) {
  plant_session(SIGNED_IN);
  store_bank_credentials({stored_enrollment("e1", "tok_1"), stored_enrollment("e2", "tok_2")});
  vault::testing::reset();  // the program opens the vault file itself
  const std::string key_json = resolved("vault_ensure_key");
  const std::string key_text = json::parse(key_json)->at("vault_key");
  EXPECT_EQ(resolved("vault_sync_push"), R"({"status":"ok"})");
  // The backfill looks first and finds the bundle just pushed, so it uploads nothing. That makes
  // two requests: one push and one check.
  EXPECT_EQ(resolved("vault_sync_backfill"), R"({"pushed":false})");
  EXPECT_EQ(cloud_.requests_to("/vault/sync").size(), 2u);  // the push, then the backfill's check

  plant_session_b();
  EXPECT_EQ(out_of(invoke_b("vault_sync_pull", {{"vault_key", key_text}})), R"({"restored":true})");
  // A pull that restores also keeps the typed key, so B now shows the same key as A.
  EXPECT_EQ(out_of(invoke_b("vault_get_key_display")), key_json);
  // B's tokens unprotect to A's: B's own upload carries them.
  EXPECT_EQ(out_of(invoke_b("vault_sync_push")), R"({"status":"ok"})");
  // B's push has replaced the bundle in the fake cloud, so opening it here shows what B stored
  // after its pull, with tokens and key back in plain form.
  auto bundle = bundle_from_json(*json::parse(*cloud_.vault_bundle()));
  ASSERT_TRUE(bundle.has_value());
  auto payload = decrypt_vault_bundle(*bundle, *parse_sync_key_text(key_text));
  ASSERT_TRUE(payload.has_value()) << payload.error();
  ASSERT_EQ(payload->enrollments.size(), 2u);
  EXPECT_EQ(payload->enrollments[0].access_token_plaintext, "tok_1");
  EXPECT_EQ(payload->enrollments[1].access_token_plaintext, "tok_2");
  EXPECT_EQ(payload->key_pem_plaintext, "KEY PEM\n");

  // Version 2 is refused by both pulls.
  json::Value v2 = *json::parse(*cloud_.vault_bundle());
  v2["version"] = 2;
  cloud_.script("GET", "/vault/sync", FakeResponse::json(200, json::dump(v2)));
  EXPECT_EQ(out_of(invoke_b("vault_sync_pull", {{"vault_key", key_text}})),
            "rejected: Vault bundle version 2 not supported \u2014 please update Kiru");
  // Scripted again for the second pull. The typed pull rejects with a message for the user, while
  // the automatic one still succeeds, answers false and only logs the reason.
  cloud_.script("GET", "/vault/sync", FakeResponse::json(200, json::dump(v2)));
  auto auto_pull = invoke_b("vault_sync_auto_pull");
  EXPECT_EQ(out_of(auto_pull), R"({"pulled":false})");
  EXPECT_NE(auto_pull.err.find("[VaultSync] Auto-pull: unsupported bundle version 2"), std::string::npos);

  cloud_.script("GET", "/vault/sync", FakeResponse::text(500, "oops"));
  // A failed fetch does not fail the status command: the error goes into health, and
  // has_remote_bundle is false although the bundle has not been deleted yet.
  EXPECT_EQ(resolved("vault_sync_status"),
            "{\"has_local_creds\":true,\"has_remote_bundle\":false,\"has_vault_key\":true,\"health\":"
            "{\"unavailable\":{\"detail\":\"Vault sync fetch failed: 500 Internal Server Error \u2014 oops\"}}}");
  EXPECT_EQ(resolved("vault_sync_delete"), R"({"status":"deleted"})");
  EXPECT_EQ(resolved("vault_sync_status"),
            R"({"has_local_creds":true,"has_remote_bundle":false,"has_vault_key":true,"health":{"ok":{"has_bundle":false}}})");

  // No bundle: nothing restored and the typed key is not kept.
  const std::string other = "kiru-vk-" + encode_sync_key_base62(std::string(32, 'q'));
  EXPECT_EQ(out_of(invoke_b("vault_sync_pull", {{"vault_key", other}})), R"({"restored":false})");
  // B still has its earlier key: a typed key replaces the stored one only when a bundle was
  // restored with it.
  EXPECT_EQ(out_of(invoke_b("vault_get_key_display")), key_json);
}

}  // namespace
}  // namespace kiru::cloud::testing
