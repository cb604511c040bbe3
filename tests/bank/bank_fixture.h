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
#include "common/json.h"
#include "common/numbers.h"
#include "fakes/fake_https_server.h"
#include "fakes/fake_teller.h"
#include "fakes/test_certs.h"
#include "platform/protect.h"
#include "store/connection.h"
#include "support/scratch_home.h"
#include "vault/vault_store.h"

namespace kiru::bank::testing {

namespace fs = std::filesystem;

class BankHome : public test::ScratchHomeTest {};

using fakes::bank_element;
using fakes::query_value;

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

}  // namespace kiru::bank::testing
