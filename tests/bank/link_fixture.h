// A scratch HOME holding the test client certificate and key as an import leaves
// them, and a fake bank that lists accounts and serves their transactions; used by
// the enrollment save and completion tests.
#pragma once
#include <fstream>
#include <string>
#include <vector>

#include "bank/records.h"
#include "bank_fixture.h"
#include "common/base64.h"
#include "platform/protect.h"
#include "vault/vault_store.h"

namespace kiru::bank::testing {

// One account as the bank lists it.
inline json::Value bank_account(const std::string& id, const std::string& institution) {
  return json::Value{{"id", id},
                     {"name", "Checking " + id},
                     {"last_four", "1234"},
                     {"type", "depository"},
                     {"subtype", "checking"},
                     {"institution", {{"name", institution}, {"id", "inst"}}}};
}

class LinkHome : public BankHome {
 protected:
  void SetUp() override {
    BankHome::SetUp();
    const auto& pki = fakes::TestPki::shared();
    ASSERT_TRUE(vault::vault_entry_set(KEY_CERT_PEM, base64::encode(pki.client.cert_pem)));
    ASSERT_TRUE(vault::vault_entry_set(
        KEY_KEY_PEM, base64::encode(*platform::dpapi_protect(pki.client.key_pem))));
  }

  void serve_accounts(std::vector<json::Value> accounts) {
    json::Value list = json::Value::array();
    for (auto& a : accounts) list.push_back(std::move(a));
    teller_.server().on("GET", "/accounts", fakes::FakeResponse::json(200, json::dump(list)));
  }

  // The stored "teller.enrollments" text; empty when absent.
  static std::string stored_list() {
    auto v = vault::vault_entry_get(KEY_ENROLLMENTS);
    return v && v->has_value() ? **v : "";
  }

  // The per-user protection key file, read or written whole.
  static std::string key_path() { return (*platform::protection_key_dir() / "protect.key").string(); }
  static std::string read_key_file() {
    std::ifstream in(key_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write_key_file(const std::string& bytes) {
    std::ofstream(key_path(), std::ios::binary | std::ios::trunc) << bytes;
  }

  FakeTeller teller_;
};

}  // namespace kiru::bank::testing
