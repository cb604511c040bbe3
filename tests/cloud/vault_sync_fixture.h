// Shared set-up of the vault-sync tests: a scratch HOME, a fake cloud signed in
// as a@x, bank credentials in the vault, and a signed-in session.
#pragma once
#include <string>
#include <vector>

#include "cloud/cloud_state.h"
#include "cloud_fixture.h"
#include "common/base64.h"
#include "common/json.h"
#include "fakes/fake_cloud.h"
#include "fakes/test_certs.h"
#include "platform/protect.h"
#include "vault/vault_store.h"

namespace kiru::cloud::testing {

// The key 0x00, 0x01, … 0x1F.
inline std::string counting_key() {
  std::string k;
  for (int i = 0; i < 32; ++i) k.push_back(static_cast<char>(i));
  return k;
}

inline std::string protect_b64(std::string_view plain) {
  auto blob = platform::dpapi_protect(plain);
  EXPECT_TRUE(blob.has_value());
  return base64::encode(blob.value_or(""));
}

// An enrollment entry as the bank code stores it.
inline json::Value stored_enrollment(const std::string& id, const std::string& token,
                                     json::Value accounts = json::Value::array({{{"id", "acc"}}})) {
  json::Value e{{"enrollment_id", id}, {"institution_name", "Bank " + id},
                {"access_token_encrypted", token.empty() ? "" : protect_b64(token)}};
  if (!accounts.is_null()) e["accounts"] = std::move(accounts);
  return e;
}

// App id, certificate, key and the enrollments in this HOME's vault.
inline void store_bank_credentials(const std::vector<json::Value>& enrollments,
                                   const std::string& app_id = "app_abcdefgh_1") {
  ASSERT_TRUE(vault::vault_entry_set("teller.app_id", app_id));
  ASSERT_TRUE(vault::vault_entry_set("teller.cert_pem", base64::encode("CERT PEM\n")));
  ASSERT_TRUE(vault::vault_entry_set("teller.key_pem", protect_b64("KEY PEM\n")));
  json::Value list = json::Value::array();
  for (const auto& e : enrollments) list.push_back(e);
  ASSERT_TRUE(vault::vault_entry_set("teller.enrollments", json::dump(list)));
}

class VaultSyncHome : public CloudHome {
 protected:
  void SetUp() override {
    CloudHome::SetUp();
    session_.cloud_client = build_cloud_client();
    session_.auth_token = "access-1";
  }
  fakes::TrustTestCa trust_;
  fakes::FakeCloud cloud_;
  test::EnvVar auth_env_{"KIRU_CLOUD_AUTH_URL", cloud_.auth_url().c_str()};
  test::EnvVar api_env_{"KIRU_CLOUD_API_URL", cloud_.api_url().c_str()};
  CloudSession session_;
};

}  // namespace kiru::cloud::testing
