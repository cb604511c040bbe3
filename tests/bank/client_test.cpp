/*
 * Checks the bank client against a fake server: each test registers an answer for a path, calls a
 * fetch function and compares the parsed result or the error text, and some then read back the
 * requests the server recorded. The cases cover the client identity, error statuses, bodies with
 * missing or mistyped members, and account ids placed in a path. The rule throughout is that a
 * wrong member falls back to a default, while a body that cannot be decoded is an error.
 */
#include "bank/client.h"

#include <gtest/gtest.h>

#include "bank_fixture.h"
#include "common/base64.h"

namespace kiru::bank::testing {
namespace {

using fakes::FakeResponse;
using fakes::TestPki;

// GoogleTest builds a new fixture for each test, so recorded requests, connection counts and
// registered answers never carry over from one test to the next.
class ClientTest : public ::testing::Test {
 protected:
  FakeTeller teller_;
};

TEST_F(ClientTest, PresentsTheCertificateAndTheTokenAsBasicUser) {
  const auto& pki = TestPki::shared();
  // Blanks around the texts do not change the identity.
  auto client = build_teller_client("  \n" + pki.client.cert_pem + "\n\n", "\t" + pki.client.key_pem);
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->base_url, teller_.server().base_url());
  teller_.server().on("GET", "/accounts", FakeResponse::json(200, "[]"));

  auto accounts = fetch_accounts(*client, "test_token_abc");
  ASSERT_TRUE(accounts.has_value()) << accounts.error();
  auto requests = teller_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/accounts");
  // Basic authentication joins user and password with a colon. The token is the user and the
  // password is empty, so the colon must be there with nothing after it.
  EXPECT_EQ(requests[0].header("Authorization").value_or(""),
            "Basic " + base64::encode("test_token_abc:"));
  // The subject is what the server saw of the client's certificate, so this shows that it was
  // really presented and not merely loaded.
  EXPECT_NE(requests[0].client_cert_subject.find("kiru-test-client"), std::string::npos);
}

TEST_F(ClientTest, BadIdentityFailsBeforeAnyRequest) {
  const auto& pki = TestPki::shared();
  // The two bad identities fail at different stages, and the prefixes tell them apart: text that
  // is not a key fails while the identity is built, and a well-formed key belonging to another
  // certificate fails while the client is built.
  auto not_pem = build_teller_client(pki.client.cert_pem, "not a key");
  ASSERT_FALSE(not_pem.has_value());
  EXPECT_TRUE(not_pem.error().starts_with("Failed to build mTLS identity: ")) << not_pem.error();
  // The error must be longer than its prefix, so the underlying reason cannot be lost.
  EXPECT_GT(not_pem.error().size(), std::string_view("Failed to build mTLS identity: ").size());

  auto mismatched = build_teller_client(pki.client.cert_pem, pki.other_client.key_pem);
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_TRUE(mismatched.error().starts_with("Failed to build mTLS client: ")) << mismatched.error();
  EXPECT_EQ(teller_.server().connections(), 0u);
}

TEST_F(ClientTest, StatusOutsideTwoHundredsCarriesStatusAndBody) {
  const std::string body = R"({"error":{"code":"unauthorized","message":"bad token"}})";
  // The body breaks off after 4 bytes. The error must still carry the status, and it ends with an
  // empty body rather than the fragment that arrived.
  FakeResponse cut = FakeResponse::text(500, "this body never arrives whole");
  cut.fault = FakeResponse::Fault::CutBody;
  cut.cut_at = 4;
  struct Case {
    FakeResponse response;
    std::string error;
  } cases[] = {
      {FakeResponse::json(401, body), "Teller API error (401 Unauthorized): " + body},
      {cut, "Teller API error (500 Internal Server Error): "},
      {FakeResponse::json(599, "x"), "Teller API error (599 <unknown status code>): x"},
  };
  for (const auto& c : cases) {
    teller_.server().on("GET", "/accounts", c.response);
    // A client per case: each one starts on a connection of its own.
    auto accounts = fetch_accounts(teller_.client(), "tok");
    ASSERT_FALSE(accounts.has_value());
    EXPECT_EQ(accounts.error(), c.error);
  }
}

TEST_F(ClientTest, AccountsAreReadMemberByMember) {
  // The elements get worse in turn: a full account, a name and an institution name of the wrong
  // type, an institution that is a string instead of an object, and an element that is no object.
  // Each still yields an entry, blank where nothing usable was found, so positions and count match
  // the body.
  teller_.server().on("GET", "/accounts", FakeResponse::json(200, R"([
    {"id":"acc_1","name":"Checking","last_four":"1234","type":"depository","subtype":"checking",
     "institution":{"id":"chase","name":"Chase"},"links":{}},
    {"id":"acc_2","name":7,"institution":{"name":null}},
    {"id":"acc_3","institution":"Chase"},
    "odd"
  ])"));
  auto accounts = fetch_accounts(teller_.client(), "tok");
  ASSERT_TRUE(accounts.has_value()) << accounts.error();
  ASSERT_EQ(accounts->size(), 4u);
  EXPECT_EQ((*accounts)[0],
            (TellerAccount{"acc_1", "Checking", "1234", "depository", "checking", "Chase"}));
  EXPECT_EQ((*accounts)[1], (TellerAccount{"acc_2", "", "", "", "", ""}));
  EXPECT_EQ((*accounts)[2], (TellerAccount{"acc_3", "", "", "", "", ""}));
  EXPECT_EQ((*accounts)[3], TellerAccount{});
}

TEST_F(ClientTest, AccountsBodyOfTheWrongShapeIsADecodingError) {
  auto client = teller_.client();
  // Valid JSON without an array at the top and text that is not JSON at all are reported under the
  // same prefix.
  for (const char* body : {R"({"accounts":[]})", "not json"}) {
    teller_.server().on("GET", "/accounts", FakeResponse::json(200, body));
    auto accounts = fetch_accounts(client, "tok");
    ASSERT_FALSE(accounts.has_value()) << body;
    EXPECT_TRUE(accounts.error().starts_with("error decoding response body")) << accounts.error();
  }
}

TEST_F(ClientTest, BalancesTakeDefaultsForMissingOrMistypedMembers) {
  // Missing or mistyped amounts become "0" and a missing currency "USD". An amount sent as the
  // number 12.34 counts as mistyped, since only strings are taken. The account id comes from the
  // argument: the first body says "x" and the result still says acc_1.
  struct Case {
    const char* body;
    TellerBalance expected;
  } cases[] = {
      {R"({"available":"12.34","ledger":"20.00","currency":"EUR","account_id":"x"})",
       {"acc_1", "12.34", "20.00", "EUR"}},
      {R"({"available":12.34,"ledger":"5"})", {"acc_1", "0", "5", "USD"}},
      {R"([1,2])", {"acc_1", "0", "0", "USD"}},
  };
  auto client = teller_.client();
  for (const auto& c : cases) {
    teller_.server().on("GET", "/accounts/acc_1/balances", FakeResponse::json(200, c.body));
    auto b = fetch_account_balance(client, "tok", "acc_1");
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ(b->account_id, c.expected.account_id);
    EXPECT_EQ(b->available, c.expected.available) << c.body;
    EXPECT_EQ(b->ledger, c.expected.ledger) << c.body;
    EXPECT_EQ(b->currency, c.expected.currency) << c.body;
  }
  // The defaults apply only to JSON that parses; a body cut off after its opening brace is an
  // error.
  teller_.server().on("GET", "/accounts/acc_1/balances", FakeResponse::json(200, "{"));
  EXPECT_TRUE(fetch_account_balance(client, "tok", "acc_1")
                  .error()
                  .starts_with("error decoding response body"));
}

TEST_F(ClientTest, AccountIdStaysOnePathSegment) {
  EXPECT_EQ(account_path("acc_oiin624kqjrg2mp2ea000"), "/accounts/acc_oiin624kqjrg2mp2ea000");
  EXPECT_EQ(account_path("a-b.c~d"), "/accounts/a-b.c~d");

  // The fallback answers whatever path arrives, so a wrongly built one shows up in the recorded
  // target and not as a 404.
  teller_.server().set_fallback(
      [](const fakes::RecordedRequest&) { return FakeResponse::json(200, "{}"); });
  auto b = fetch_account_balance(teller_.client(), "tok", "../enrollments?x=1#y");
  ASSERT_TRUE(b.has_value()) << b.error();
  // The caller gets the id back as it was given; only the path holds the encoded form.
  EXPECT_EQ(b->account_id, "../enrollments?x=1#y");
  auto requests = teller_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  // With the slash sent as %2F the two dots cannot climb to another path, and the encoded ? and #
  // cannot begin a query or a fragment.
  EXPECT_EQ(requests[0].target, "/accounts/..%2Fenrollments%3Fx%3D1%23y/balances");
}

}  // namespace
}  // namespace kiru::bank::testing
