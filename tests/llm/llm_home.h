// A fresh HOME (vault and data directory reset) for each test, the fake servers'
// CA trusted, and the Anthropic endpoint at its compiled default.
#pragma once
#include <string>

#include "fakes/test_certs.h"
#include "llm/config.h"
#include "vault/temp_home.h"
#include "vault/vault_store.h"

namespace kiru::llm {

class LlmHome : public testenv::VaultHome {
 protected:
  void put_key(const std::string& entry, const std::string& value) {
    auto st = vault::vault_entry_set(entry, value);
    ASSERT_TRUE(st.has_value()) << st.error();
  }
  std::optional<std::string> vault_value(const std::string& entry) {
    auto v = vault::vault_entry_get(entry);
    EXPECT_TRUE(v.has_value()) << v.error();
    return v ? *v : std::nullopt;
  }
  void write_config(std::string_view text) {
    std::filesystem::create_directories(data_dir());
    test::write_bytes(config_file(), text);
  }
  std::string read_config() const { return test::read_bytes(config_file()); }
  std::filesystem::path config_file() const { return data_dir() / "llm_config.json"; }

 private:
  fakes::TrustTestCa trust_;
  test::EnvVar anthropic_{"KIRU_ANTHROPIC_API_URL", nullptr};
};

}  // namespace kiru::llm
