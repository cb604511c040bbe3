// The request conventions, error messages, token verification and refresh,
// against the fake cloud.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/env.h"
#include "cloud/client.h"
#include "cloud_fixture.h"
#include "common/log.h"
#include "fakes/fake_cloud.h"
#include "fakes/test_certs.h"
#include "relay/relay_state.h"

namespace kiru::cloud::testing {
namespace {

using fakes::FakeResponse;

// Queues replies on a local server, calls a client function, then checks its result together with
// the session fields, the stored auth.json, the log and the requests the server recorded. The two
// table tests at the start need no server. ClientTest points the client at the server through
// environment variables, and Refresh adds a signed-in session that is already on disk. Within a
// test the scripts must be queued before the call that uses them, and session changes carry over
// from one call to the next.
FakeResponse dropped() {
  FakeResponse r;
  r.fault = FakeResponse::Fault::DropBeforeHead;
  return r;
}

TEST(CloudErrorMessage, CodeMessageDetailAndStatusFallbacks) {
  struct Case {
    const char* body;
    int status;
    const char* message;
  };
  // A value that is not a string counts as absent. With code "E1", message 5 and detail "d", the
  // number is passed over, detail takes its place and the result is "E1: d". A body that offers no
  // usable text, or is not a JSON object, falls back to the status and its reason phrase.
  const std::vector<Case> cases = {
      {R"({"code":"E1","message":"m"})", 400, "E1: m"},
      {R"({"code":"E1","detail":"d"})", 400, "E1: d"},
      {R"({"code":"E1","message":5,"detail":"d"})", 400, "E1: d"},
      {R"({"message":5,"detail":"d"})", 400, "d"},
      {R"({"code":"E1"})", 400, "E1"},
      {R"({"message":"m"})", 400, "m"},
      {R"({"code":5})", 400, "HTTP 400 Bad Request"},
      {R"([1])", 404, "HTTP 404 Not Found"},
      {"<html>down</html>", 503, "HTTP 503 Service Unavailable"},
      {"", 599, "HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_error_message(c.body, c.status), c.message) << c.body;
}

TEST(CloudContract, KnowsTheServicePathsOnly) {
  for (const char* p : {"/auth/me", "/auth/google", "/vault/sync", "/marketplace/listings/l1",
                        "/marketplace/listings/l1/reviews", "/developer/submissions/s"}) {
    EXPECT_TRUE(is_cloud_contract_path(p)) << p;
  }
  // Mostly near misses: an empty last segment, one segment too many, or a listing id that would
  // have to contain a slash.
  for (const char* p : {"/", "/auth/", "/auth/a/b", "/marketplace/listings/", "/other",
                        "/marketplace/listings/a/b/reviews", "/vault/sync/x"}) {
    EXPECT_FALSE(is_cloud_contract_path(p)) << p;
  }
}

class ClientTest : public CloudHome {
 protected:
  // The members below are constructed before this runs, so the test CA and both URL variables are
  // in place when the client is built.
  void SetUp() override {
    CloudHome::SetUp();
    session_.cloud_client = build_cloud_client();
    ASSERT_TRUE(session_.cloud_client);
  }
  std::string auth_file() { return read_bytes(file("auth.json")); }

  fakes::TrustTestCa trust_;
  // Must stay above the two variables, because their initializers ask it for its URLs.
  fakes::FakeCloud cloud_;
  test::EnvVar auth_env_{"KIRU_CLOUD_AUTH_URL", cloud_.auth_url().c_str()};
  test::EnvVar api_env_{"KIRU_CLOUD_API_URL", cloud_.api_url().c_str()};
  CloudSession session_;
  relay::RelayState relay_;
};

TEST_F(ClientTest, RequestHelperSendsSortedJsonAndBearerOnlyWhenAsked) {
  auto res = send_cloud(session_, {"POST", "/auth/login",
                                   json::Value{{"password", "p"}, {"email", "e"}}, std::nullopt,
                                   std::nullopt, std::nullopt});
  ASSERT_TRUE(res);
  auto sent = cloud_.requests_to("/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  // The password was given first, so this exact text also shows that the keys are sorted.
  EXPECT_EQ(sent[0].body, R"({"email":"e","password":"p"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(sent[0].header("Authorization"));

  ASSERT_TRUE(send_cloud(session_, {"GET", "/vault/sync", std::nullopt, "tok", std::nullopt, std::nullopt}));
  EXPECT_EQ(cloud_.requests().back().base, fakes::CloudRequest::Base::Api);
  EXPECT_EQ(cloud_.requests().back().request.header("Authorization"), "Bearer tok");

  auto refused = send_cloud(session_, {"GET", "/elsewhere", std::nullopt, "tok", std::nullopt, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_builder());
  // The refused path fails while the request is being built, so the server still counts just the
  // two earlier requests.
  EXPECT_EQ(cloud_.requests().size(), 2u);
}

TEST_F(ClientTest, VerifyFailuresLeaveTheSessionAlone) {
  log::Capture capture;
  cloud_.script("GET", "/auth/me", FakeResponse::json(401, R"({"detail":"Token expired"})"));
  EXPECT_EQ(verify_oauth_tokens(session_, relay_, "a", "r").error(), "Token expired");
  EXPECT_TRUE(capture.contains("[Cloud] oauth_login: verification failed: Token expired"));

  // An HTML body holds no message to show, so the error is the status and its reason phrase.
  cloud_.script("GET", "/auth/me", FakeResponse::text(401, "<html>no</html>", "text/html"));
  EXPECT_EQ(verify_oauth_tokens(session_, relay_, "a", "r").error(), "HTTP 401 Unauthorized");

  // A success status is not enough: a body that does not parse also fails the verification.
  cloud_.script("GET", "/auth/me", FakeResponse::text(200, "not json"));
  EXPECT_EQ(verify_oauth_tokens(session_, relay_, "a", "r").error(),
            "error decoding response body");

  // Twice: the client may retry once on a fresh connection.
  cloud_.script("GET", "/auth/me", dropped());
  cloud_.script("GET", "/auth/me", dropped());
  // From here on this local hides the dropped() helper, so both scripts have to be queued above
  // it.
  auto dropped = verify_oauth_tokens(session_, relay_, "a", "r");
  EXPECT_TRUE(dropped.error().starts_with("error sending request for url (")) << dropped.error();
  // Nothing resets the session between the four failures, so these checks cover all of them.
  EXPECT_FALSE(session_.auth_token || session_.logged_in);
  EXPECT_FALSE(exists("auth.json"));
  EXPECT_FALSE(exists(".last_user_id"));
}

TEST_F(ClientTest, VerifyStoresTheSessionAndKeepsAnEmptyRefreshToken) {
  auto ok = verify_oauth_tokens(session_, relay_, "access-1", "");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(json::dump(*ok), R"({"account":{"email":"a@x","id":"u1"},"status":"ok"})");
  EXPECT_EQ(session_.auth_token, "access-1");
  EXPECT_EQ(session_.refresh_token, "");
  EXPECT_TRUE(session_.logged_in);
  EXPECT_EQ(read_bytes(file(".last_user_id")), "u1");
  // Comparing the whole text pins the key order and the two-space indent, and shows that the empty
  // refresh token is written out.
  EXPECT_EQ(unprotected("auth.json"),
            "{\n  \"auth_token\": \"access-1\",\n  \"refresh_token\": \"\",\n  \"account_info\": "
            "{\n    \"email\": \"a@x\",\n    \"id\": \"u1\"\n  }\n}");

  // With the log cleared, an empty list below can only mean that the refresh sent nothing. An
  // empty refresh token is stored, but counts as having none.
  cloud_.clear_log();
  log::Capture capture;
  EXPECT_FALSE(refresh_auth_token(session_));
  EXPECT_TRUE(capture.contains("[Cloud] no refresh token available"));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(ClientTest, VerifyOfAnotherUserWipesAndStopsTheRelayFirst) {
  // The fake's account is u1, so a stored u0 makes this a change of user. That is what removes
  // schedules.json, ends the relay task and turns mobile off.
  write_bytes(file(".last_user_id"), "u0");
  write_bytes(file("schedules.json"), "[]");
  relay_.task.emplace();
  session_.mobile_enabled = true;
  ASSERT_TRUE(verify_oauth_tokens(session_, relay_, "access-1", "refresh-1"));
  EXPECT_FALSE(exists("schedules.json"));
  EXPECT_FALSE(relay_.task.has_value());
  EXPECT_FALSE(session_.mobile_enabled);
  EXPECT_EQ(read_bytes(file(".last_user_id")), "u1");
}

// Starts each test from a stored session whose account carries "old", so that a kept account can
// be told from a freshly fetched one. The last user id matches the fake's u1, which keeps a change
// of user out of these tests.
class Refresh : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    session_.auth_token = "old-access";
    session_.refresh_token = "r";
    session_.account_info = json::Value{{"id", "u1"}, {"old", true}};
    persist_auth_state(session_);
    // Read after the session is persisted. Tests compare these raw bytes with the file later to
    // show that a failed refresh did not touch it.
    old_file_ = auth_file();
    write_bytes(file(".last_user_id"), "u1");
  }
  std::string old_file_;
};

TEST_F(Refresh, RepliesWithoutAUsableTokenChangeNothing) {
  // In the first body access_token is null, and the reply is refused although token holds a
  // string. A missing access_token lets token stand in, a null one does not.
  for (const char* body : {R"({"access_token":null,"token":"t2"})", R"({"access_token":5})",
                           R"({"refresh_token":"r2"})", "not json"}) {
    cloud_.script("POST", "/auth/refresh", FakeResponse::json(200, body));
    EXPECT_FALSE(refresh_auth_token(session_)) << body;
    EXPECT_EQ(session_.auth_token, "old-access") << body;
    EXPECT_EQ(session_.refresh_token, "r") << body;
  }
  EXPECT_EQ(auth_file(), old_file_);
  // Without a new token the refresh stops before it asks for the account.
  EXPECT_TRUE(cloud_.requests_to("/auth/me").empty());
  auto sent = cloud_.requests_to("/auth/refresh");
  ASSERT_FALSE(sent.empty());
  // The refresh token travels in the body, and the old access token is not sent along as a bearer.
  EXPECT_EQ(sent[0].body, R"({"refresh_token":"r"})");
  EXPECT_FALSE(sent[0].header("Authorization"));
}

TEST_F(Refresh, AcceptedRepliesStoreTheNewPair) {
  struct Case {
    const char* reply;
    const char* access;
    const char* refresh;
  };
  // The rows share one session, so the refresh token carries over: the first reply has none and
  // the second an empty one, which both leave "r", and the third replaces it with "r4". That row
  // also shows access_token winning over token.
  const std::vector<Case> cases = {
      {R"({"token":"t2"})", "t2", "r"},
      {R"({"access_token":"t3","refresh_token":""})", "t3", "r"},
      {R"({"access_token":"t4","token":"x","refresh_token":"r4"})", "t4", "r4"},
  };
  for (const auto& c : cases) {
    cloud_.script("POST", "/auth/refresh", FakeResponse::json(200, c.reply));
    cloud_.script("GET", "/auth/me", FakeResponse::json(200, R"({"id":"u1","fresh":1})"));
    log::Capture capture;
    EXPECT_TRUE(refresh_auth_token(session_)) << c.reply;
    EXPECT_TRUE(capture.contains("[Cloud] token refresh succeeded"));
    EXPECT_EQ(session_.auth_token, c.access);
    EXPECT_EQ(session_.refresh_token, c.refresh);
    // The account is replaced as a whole, not merged, so "old" is gone.
    EXPECT_EQ(session_.account_info, json::Value({{"id", "u1"}, {"fresh", 1}}));
    EXPECT_NE(unprotected("auth.json").find(std::string("\"") + c.access + "\""),
              std::string::npos);
    // The account request comes last and already uses the new access token.
    EXPECT_EQ(cloud_.requests().back().request.header("Authorization"),
              std::string("Bearer ") + c.access);
  }
}

TEST_F(Refresh, FailingAccountRequestKeepsTheRotatedPairAndTheOldAccount) {
  for (auto me : {FakeResponse::json(500, "{}"), FakeResponse::text(200, "not json")}) {
    cloud_.script("POST", "/auth/refresh",
                  FakeResponse::json(200, R"({"access_token":"n","refresh_token":"rn"})"));
    // The new pair has been handed out by the time this request fails, so the refresh still counts
    // as a success. The pair is saved and the account with "old" stays beside it.
    cloud_.script("GET", "/auth/me", me);
    EXPECT_TRUE(refresh_auth_token(session_)) << me.status;
    EXPECT_TRUE(session_.logged_in);
    EXPECT_EQ(unprotected("auth.json"),
              "{\n  \"auth_token\": \"n\",\n  \"refresh_token\": \"rn\",\n  \"account_info\": "
              "{\n    \"id\": \"u1\",\n    \"old\": true\n  }\n}");
  }
}

TEST_F(Refresh, RefusalsAndTransportFailuresAreLogged) {
  log::Capture capture;
  cloud_.script("POST", "/auth/refresh", FakeResponse::json(401, R"({"detail":"x"})"));
  EXPECT_FALSE(refresh_auth_token(session_));
  EXPECT_TRUE(capture.contains("[Cloud] token refresh returned 401 Unauthorized"));
  cloud_.script("POST", "/auth/refresh", dropped());
  cloud_.script("POST", "/auth/refresh", dropped());
  EXPECT_FALSE(refresh_auth_token(session_));
  EXPECT_TRUE(capture.contains("[Cloud] token refresh request failed: error sending request for url ("));
  EXPECT_TRUE(capture.contains("[Cloud] attempting token refresh"));
  // Neither a refusal nor a lost connection signs the user out: the old token and the file stay as
  // they were.
  EXPECT_EQ(session_.auth_token, "old-access");
  EXPECT_EQ(auth_file(), old_file_);
}

TEST_F(Refresh, DefaultFakeRotatesThroughTheWholeExchange) {
  // No replies are scripted here, so the fake's own exchange answers. It accepts refresh-1 and
  // hands out access-2 and refresh-2, and the account request then succeeds with the new token.
  session_.refresh_token = "refresh-1";
  EXPECT_TRUE(refresh_auth_token(session_));
  EXPECT_EQ(session_.auth_token, "access-2");
  EXPECT_EQ(session_.refresh_token, "refresh-2");
  EXPECT_EQ(session_.account_info, json::Value({{"email", "a@x"}, {"id", "u1"}}));
}

}  // namespace
}  // namespace kiru::cloud::testing
