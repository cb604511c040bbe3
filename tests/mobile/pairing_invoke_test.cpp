// pair_check_ready in process, and pair_complete_exchange through the real program
// against the fake cloud, with the test playing the phone.
#include <gtest/gtest.h>

#include "cloud/cloud_invoke_fixture.h"
#include "mobile/commands.h"
#include "mobile/pairing_fixture.h"
#include "support/scratch_home.h"

namespace kiru::mobile {
namespace {

using testing::PairingVault;
using testing::Phone;

class PairCheckReady : public test::ScratchHomeTest {
 protected:
  std::string ready() { return json::dump(*pair_check_ready()); }
};

TEST_F(PairCheckReady, ReportsWhatIsStoredWithoutOpeningIt) {
  EXPECT_EQ(ready(), R"({"enrollment_count":0,"has_cert":false,"has_key":false,"ready":false})");
  PairingVault::set(bank::KEY_CERT_PEM, "");
  PairingVault::set(bank::KEY_ENROLLMENTS, "not json");
  EXPECT_EQ(ready(), R"({"enrollment_count":0,"has_cert":true,"has_key":false,"ready":false})");
  PairingVault::set(bank::KEY_KEY_PEM, "%%%");
  PairingVault::enrollments({PairingVault::enrollment("e1", "Bank A", "")});
  EXPECT_EQ(ready(), R"({"enrollment_count":1,"has_cert":true,"has_key":true,"ready":true})");
}

class PairExchange : public cloud::testing::CloudInvoke {
 protected:
  void sign_in() {
    plant_session({{"auth_token", "tok"}, {"refresh_token", "r"}, {"account_info", {{"id", "u1"}}}});
  }
  void credentials() {
    PairingVault::cert("CERT");
    PairingVault::key("KEY");
  }
  void pending(int status, std::string body) {
    cloud_.script("GET", "/pair/pending", fakes::FakeResponse::json(status, std::move(body)));
  }
  std::string pair(const std::string& code) {
    auto r = invoke("pair_complete_exchange", {{"code", code}});
    if (r.exit_code == 0) return r.out.substr(0, r.out.find('\n'));
    return "rejected: " + rejection(r);
  }
};

TEST_F(PairExchange, HandsThePhoneItsCredentials) {
  sign_in();
  credentials();
  Phone phone;
  pending(200, json::dump(json::Value{{"mobile_pubkey", base64::encode(phone.compact())}}));
  cloud_.script("POST", "/pair/complete", fakes::FakeResponse::json(201, "{}"));
  EXPECT_EQ(pair(" 123456\n"),
            R"({"message":"Pairing complete — credentials securely transferred to mobile","ok":true})");

  auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& get = requests[0].request;
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/pair/pending?code=123456");
  EXPECT_EQ(get.header("Authorization").value_or(""), "Bearer tok");
  const auto& post = requests[1].request;
  EXPECT_EQ(post.target, "/pair/complete");
  EXPECT_EQ(post.header("Authorization").value_or(""), "Bearer tok");
  EXPECT_EQ(post.header("Content-Type").value_or(""), "application/json");
  auto body = json::parse_ordered(post.body);
  ASSERT_TRUE(body) << post.body;
  std::vector<std::string> keys;
  for (const auto& [k, v] : body->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "desktop_pubkey", "encrypted_blob"}));
  EXPECT_EQ((*body)["code"], "123456");
  EncryptedPairing e{(*body)["desktop_pubkey"].get<std::string>(),
                     (*body)["encrypted_blob"].get<std::string>()};
  EXPECT_EQ(phone.open(e), R"({"cert_pem":"CERT","key_pem":"KEY","app_id":"","enrollments":[]})");
}

TEST_F(PairExchange, ACodeThatIsNotSixDigitsSendsNothing) {
  for (const char* code : {"12345", "1234567", "12a456", "", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93"
                                                               "\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96"}) {
    EXPECT_EQ(pair(code), "rejected: Invalid pairing code — must be exactly 6 digits") << code;
  }
  sign_in();
  EXPECT_EQ(pair("12 3456"), "rejected: Invalid pairing code — must be exactly 6 digits");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(PairExchange, SignedOutAsksToLogIn) {
  EXPECT_EQ(pair("123456"), "rejected: Not logged in — please log in first");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(PairExchange, PendingKeyRepliesThatEndIt) {
  sign_in();
  credentials();
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {404, R"({"error":"x"})",
       R"(Pairing code not found or expired (HTTP 404 Not Found): {"error":"x"})"},
      {401, "", "Pairing code not found or expired (HTTP 401 Unauthorized): "},
      {200, R"({"mobile_pubkey":5})", "Missing mobile_pubkey in pairing response"},
      {200, R"({"mobile_pubkey":null})", "Missing mobile_pubkey in pairing response"},
      {200, "[]", "Missing mobile_pubkey in pairing response"},
      {200, "", "Invalid response from pairing server: error decoding response body"},
      {200, R"({"mobile_pubkey":"AAAA"})", "Pairing encryption failed: Invalid mobile public key: crypto error"},
  };
  for (const Case& c : cases) {
    cloud_.clear_log();
    pending(c.status, c.body);
    EXPECT_EQ(pair("123456"), "rejected: " + c.error) << c.body;
    EXPECT_EQ(cloud_.requests().size(), 1u) << c.body;
  }
}

TEST_F(PairExchange, NoKeyFailsAfterTheOneRequest) {
  sign_in();
  PairingVault::cert("CERT");
  pending(200, json::dump(json::Value{{"mobile_pubkey", base64::encode(Phone().uncompressed())}}));
  EXPECT_EQ(pair("123456"), "rejected: Pairing encryption failed: Teller key not configured");
  EXPECT_EQ(cloud_.requests().size(), 1u);
}

TEST_F(PairExchange, ARefusedCompletion) {
  sign_in();
  credentials();
  pending(200, json::dump(json::Value{{"mobile_pubkey", base64::encode(Phone().compressed())}}));
  cloud_.script("POST", "/pair/complete", fakes::FakeResponse::json(409, R"({"detail":"used"})"));
  EXPECT_EQ(pair("654321"),
            R"(rejected: Failed to complete pairing (HTTP 409 Conflict): {"detail":"used"})");
}

}  // namespace
}  // namespace kiru::mobile
