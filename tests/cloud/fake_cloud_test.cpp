// The fake cloud's contract: what later cloud tests rely on.
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "fakes/fake_cloud.h"
#include "fakes/test_certs.h"
#include "platform/http.h"

namespace kiru::fakes {
namespace {

namespace http = platform::http;

// Sends HTTP requests to the fake cloud and compares status and body, then looks at the accounts,
// the vault bundle and the request log that the fake keeps. GoogleTest builds a new fixture for
// each test, so each one starts with its own fake and the default account a@x. Inside a test the
// order counts: a refresh retires the earlier access token, a stored bundle changes later answers,
// and scripted replies are used up one by one.
class FakeCloudContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // trust_ is constructed before SetUp runs, so the test CA is set up by the time the client is
    // created.
    auto built = http::HttpClient::create();
    ASSERT_TRUE(built) << built.error();
    client_ = std::move(*built);
  }
  // Status and body of one request.
  std::pair<int, std::string> send(std::string method, std::string url, std::string body = "",
                                   std::string bearer = "") {
    http::HttpRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.body = std::move(body);
    // Both headers depend on their argument: no body means no Content-Type, and an empty bearer
    // means no Authorization header, which is how the tests ask without a session.
    if (!req.body.empty()) req.headers.add("Content-Type", "application/json");
    if (!bearer.empty()) req.headers.add("Authorization", "Bearer " + bearer);
    auto res = client_->send(req);
    // A transport failure becomes status -1 with the error text as the body, so it cannot be
    // mistaken for an HTTP status.
    if (!res) return {-1, res.error().message};
    return {res->status(), res->raw_body()};
  }
  static json::Value body(const std::pair<int, std::string>& r) {
    // Text that does not parse turns into a plain string, so the comparison fails with a readable
    // value.
    return json::parse(r.second).value_or(json::Value("unparsable"));
  }

  TrustTestCa trust_;
  FakeCloud cloud_;
  // Empty until SetUp fills it. If creation fails, the fatal assertion there keeps the test body
  // from running, so send can use it without a check.
  std::optional<http::HttpClient> client_;
};

TEST_F(FakeCloudContract, DefaultAccountSignsInRefreshesAndAnswersMe) {
  const std::string auth = cloud_.auth_url();
  auto login = send("POST", auth + "/auth/login", R"({"email":"a@x","password":"pw"})");
  EXPECT_EQ(login.first, 200);
  EXPECT_EQ(json::dump(body(login)),
            R"({"access_token":"access-1","account":{"email":"a@x","id":"u1"},"refresh_token":"refresh-1"})");
  EXPECT_EQ(send("POST", auth + "/auth/login", R"({"email":"a@x","password":"no"})").first, 401);

  EXPECT_EQ(json::dump(body(send("GET", auth + "/auth/me", "", "access-1"))),
            R"({"email":"a@x","id":"u1"})");
  auto bad = send("GET", auth + "/auth/me", "", "nope");
  EXPECT_EQ(bad.first, 401);
  EXPECT_EQ(json::get_string(body(bad), "detail"), "Invalid token");

  auto refreshed = send("POST", auth + "/auth/refresh", R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(json::dump(body(refreshed)), R"({"access_token":"access-2","refresh_token":"refresh-2"})");
  // access-1 was accepted above; the refresh has retired it.
  EXPECT_EQ(send("GET", auth + "/auth/me", "", "access-1").first, 401);
  EXPECT_EQ(cloud_.account("a@x")->access_token, "access-2");

  // Auth paths live only on the auth base.
  EXPECT_EQ(send("GET", cloud_.api_url() + "/auth/me", "", "access-2").first, 404);
}

TEST_F(FakeCloudContract, RegistrationVerificationAndCodes) {
  const std::string auth = cloud_.auth_url();
  auto taken = send("POST", auth + "/auth/register", R"({"email":"a@x","password":"p","name":"A"})");
  EXPECT_EQ(taken.first, 409);
  EXPECT_EQ(json::dump(body(taken)), R"({"code":"EXISTS","message":"Email taken"})");

  // From here on, registering returns no tokens. The account has to be confirmed with a code
  // first: 000000 is refused and 123456 accepted.
  cloud_.require_verification(true);
  auto reg = send("POST", auth + "/auth/register", R"({"email":"b@x","password":"p","name":"B"})");
  EXPECT_EQ(json::dump(body(reg)), R"({"verification_required":true})");
  EXPECT_EQ(send("POST", auth + "/auth/verify-email", R"({"code":"000000","email":"b@x"})").first, 400);
  auto verified = send("POST", auth + "/auth/verify-email", R"({"code":"123456","email":"b@x"})");
  // The new account gets the id after the default account's u1.
  EXPECT_EQ(body(verified)["user"], json::Value({{"email", "b@x"}, {"id", "u2"}, {"name", "B"}}));

  EXPECT_EQ(send("POST", auth + "/auth/resend-code", R"({"email":"b@x","purpose":"verify"})").first, 204);
  EXPECT_EQ(send("POST", auth + "/auth/forgot-password", R"({"email":"b@x"})").first, 204);
  // The code was requested for b@x, yet it resets a@x: the fake takes 123456 without an earlier
  // request for that address.
  EXPECT_EQ(send("POST", auth + "/auth/reset-password",
                 R"({"code":"123456","email":"a@x","newPassword":"n"})").first, 204);
  EXPECT_EQ(cloud_.account("a@x")->password, "n");
  EXPECT_EQ(send("GET", auth + "/auth/google?state=s").first, 200);
}

TEST_F(FakeCloudContract, VaultSyncKeepsOneBundle) {
  const std::string sync = cloud_.api_url() + "/vault/sync";
  EXPECT_EQ(send("GET", sync).first, 401);
  auto none = send("GET", sync, "", "access-1");
  // With a session, 404 means that nothing is stored yet; without one, the same request gave 401.
  EXPECT_EQ(none.first, 404);
  EXPECT_NE(none.second.find("No vault bundle"), std::string::npos);
  EXPECT_EQ(send("PUT", sync, R"({"v":1})", "access-1").first, 200);
  EXPECT_EQ(send("PUT", sync, R"({"v":2})", "access-1").first, 200);
  // The second PUT replaced the first bundle, and the body comes back exactly as it was sent.
  EXPECT_EQ(send("GET", sync, "", "access-1"), std::make_pair(200, std::string(R"({"v":2})")));
  EXPECT_EQ(cloud_.vault_bundle(), R"({"v":2})");
  EXPECT_EQ(send("DELETE", sync, "", "access-1").first, 200);
  // The first delete removed the bundle, so a repeat finds nothing and answers 404.
  EXPECT_EQ(send("DELETE", sync, "", "access-1").first, 404);
  EXPECT_FALSE(cloud_.vault_bundle());
}

TEST_F(FakeCloudContract, ApiRoutesAnswerWithASession) {
  const std::string api = cloud_.api_url();
  struct Route {
    const char* method;
    const char* path;
    const char* body;
    bool needs_session;
  };
  // needs_session gives the status expected without a bearer: 401 when true, 200 when false.
  // Reading the reviews of l1 is open, while posting to the same path needs a session.
  const std::vector<Route> routes = {
      {"GET", "/marketplace/search", "", false},
      {"GET", "/marketplace/listings/l1", "", false},
      {"GET", "/marketplace/listings/l1/reviews", "", false},
      {"POST", "/marketplace/listings/l1/reviews", R"({"comment":"c","rating":5})", true},
      {"GET", "/marketplace/purchases", "", true},
      {"POST", "/marketplace/checkout", R"({"listing_id":"l1","skill_id":"s"})", true},
      {"POST", "/marketplace/install", R"({"listing_id":"l1"})", true},
      {"DELETE", "/developer/listings/l1", "", true},
      {"DELETE", "/developer/submissions/s1", "", true},
      {"GET", "/developer/balance", "", true},
      {"POST", "/developer/stripe/onboard", "{}", true},
      {"POST", "/connect/refresh", "{}", true},
      {"POST", "/api/v1/household/sync", R"({"version":1,"workspaces":[]})", true},
      {"GET", "/api/v1/household/sync", "", true},
      {"GET", "/intel/pull?since=", "", true},
      {"POST", "/intel/contribute", R"({"profiles":[]})", true},
  };
  for (const auto& r : routes) {
    // With a bearer every route must answer 200, the open ones included.
    EXPECT_EQ(send(r.method, api + r.path, r.body, "access-1").first, 200) << r.path;
    EXPECT_EQ(send(r.method, api + r.path, r.body).first, r.needs_session ? 401 : 200) << r.path;
  }
  // The bearer is sent so that the 404 comes from the unknown path and not from a missing session.
  EXPECT_EQ(send("GET", api + "/nowhere", "", "access-1").first, 404);
}

TEST_F(FakeCloudContract, ScriptsGoFirstInOrderAndTheLogKeepsBothBases) {
  // One queued reply is used per matching request: first 500, then 503, and once the queue is
  // empty the fake's own 200. The valid bearer makes no difference while a script is waiting.
  cloud_.script("GET", "/auth/me", FakeResponse::json(500, "{}"));
  cloud_.script("GET", "/auth/me", FakeResponse::text(503, "<html>down</html>", "text/html"));
  const std::string me = cloud_.auth_url() + "/auth/me";
  EXPECT_EQ(send("GET", me, "", "access-1").first, 500);
  EXPECT_EQ(send("GET", me, "", "access-1").first, 503);
  EXPECT_EQ(send("GET", me, "", "access-1").first, 200);
  // Goes to the other base so that the log holds entries from both; its reply is not needed.
  send("PUT", cloud_.api_url() + "/vault/sync", "{}", "access-1");

  auto log = cloud_.requests();
  // Scripted replies are logged too, so three account requests and the PUT make four. The
  // assertion is fatal because the lines below index up to log[3].
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].base, CloudRequest::Base::Auth);
  EXPECT_EQ(log[3].base, CloudRequest::Base::Api);
  EXPECT_EQ(log[3].request.method, "PUT");
  EXPECT_EQ(log[0].request.header("Authorization"), "Bearer access-1");
  EXPECT_EQ(cloud_.requests_to("/auth/me").size(), 3u);
  cloud_.clear_log();
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace kiru::fakes
