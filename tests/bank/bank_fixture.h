// Shared set-up of the bank tests: a scratch HOME (tests/support) and a fake bank API on 127.0.0.1
// that requires the test client certificate.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bank/client.h"
#include "bank/records.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/numbers.h"
#include "fakes/fake_https_server.h"
#include "fakes/fake_teller.h"
#include "fakes/test_certs.h"
#include "platform/protect.h"
#include "store/connection.h"
#include "support/run_kiru.h"
#include "support/scratch_home.h"
#include "vault/vault_store.h"

namespace kiru::bank::testing {

namespace fs = std::filesystem;

class BankHome : public test::ScratchHomeTest {};

using fakes::bank_element;
using fakes::query_value;

// The test client certificate and key, stored as an import leaves them, and the
// enrollments, in the vault of the current HOME.
inline void store_bank(const std::vector<json::Value>& enrollments) {
  const auto& pki = fakes::TestPki::shared();
  ASSERT_TRUE(vault::vault_entry_set(KEY_CERT_PEM, base64::encode(pki.client.cert_pem)));
  ASSERT_TRUE(vault::vault_entry_set(KEY_KEY_PEM,
                                     base64::encode(*platform::dpapi_protect(pki.client.key_pem))));
  ASSERT_TRUE(save_enrollments(enrollments));
}

// A stored enrollment entry whose token is protected for this user.
inline json::Value enrollment(const std::string& id, const std::string& institution,
                              const std::string& token, const std::vector<TellerAccount>& accounts) {
  return json::Value{{"enrollment_id", id},
                     {"institution_name", institution},
                     {"access_token_encrypted", base64::encode(*platform::dpapi_protect(token))},
                     {"accounts", accounts_to_json(accounts)}};
}

// The fake bank API, and a client of the test certificate that reaches it.
class FakeTeller : public fakes::FakeTellerServer {
 public:
  TellerClient client() const {
    const auto& pki = fakes::TestPki::shared();
    auto c = build_teller_client(pki.client.cert_pem, pki.client.key_pem);
    EXPECT_TRUE(c.has_value()) << c.error();
    return *c;
  }
};

// The real program's `kiru invoke` against the fake bank (skipped when the
// program is not built).
class BankInvokeHome : public BankHome {
 protected:
  void SetUp() override {
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    BankHome::SetUp();
  }
  test::EnvChanges invoke_env() const override {
    return {{"KIRU_TELLER_API_URL", teller_.server().base_url()},
            {"KIRU_CA_FILE", fakes::TestPki::shared().ca_file()},
            {"TZ", "UTC"}};
  }
  // The rejection text: the last line on standard error (log lines come before it).
  static std::string rejection(const test::RunResult& r) {
    std::string err = r.err;
    if (err.ends_with('\n')) err.pop_back();
    size_t nl = err.rfind('\n');
    return nl == std::string::npos ? err : err.substr(nl + 1);
  }

  FakeTeller teller_;
};

}  // namespace kiru::bank::testing
