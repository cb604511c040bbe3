// Password sign-in, registration, e-mail verification, codes and password reset
// through `kiru invoke` against the fake cloud.
#include <string>
#include <vector>

#include "cloud_invoke_fixture.h"

namespace kiru::cloud::testing {
namespace {

using fakes::FakeResponse;

// Sign-in commands run one after another through invoke(), and what one leaves on disk is what the
// next one finds. The session is kept in auth.json, and .last_user_id names the user to whom the
// local data belongs. Each test compares some of four things: the printed reply, the log on
// standard error, those files and the requests the fake received. Token and account come from the
// sign-in reply, with /auth/me or the typed values filling in a missing account. A refused sign-in
// must leave both files as they were.
const json::Value LOGIN = {{"email", "a@x"}, {"password", "pw"}};

// Adds readers for the stored session, which undo the file protection and then parse the state, so
// tests can compare contents and not protected bytes.
class SignIn : public CloudInvoke {
 protected:
  // The auth token stored in "auth.json", or "" when there is none.
  std::string stored_token() {
    // A file that cannot be unprotected, a state that does not parse and a missing token all end
    // as "", so a test expecting a real token fails on each of them.
    auto inner = unprotect_file_text(read_bytes(file("auth.json")));
    if (!inner) return "";
    auto state = parse_auth_state(*inner);
    return state && state->auth_token ? *state->auth_token : "";
  }
  json::Value stored_account() {
    // The two fallback strings tell a file that could not be unprotected from a session without an
    // account. Neither can equal the JSON object a test expects, so the failure message shows
    // which it was.
    auto inner = unprotect_file_text(read_bytes(file("auth.json")));
    if (!inner) return json::Value("unreadable");
    auto state = parse_auth_state(*inner);
    return state && state->account_info ? *state->account_info : json::Value("none");
  }
};

TEST_F(SignIn, LoginOpensTheSessionAndNeverLogsThePassword) {
  auto r = invoke("cloud_login", LOGIN);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"account":{"email":"a@x","id":"u1"},"status":"ok"})" "\n");
  auto sent = cloud_.requests_to("/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"email":"a@x","password":"pw"})");
  // The whole log is searched for the password, so no other logged text in this run may contain
  // "pw".
  EXPECT_EQ(r.err.find("pw"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[Cloud] cloud_login for a@x"), std::string::npos);
  EXPECT_NE(r.err.find("[Cloud] login: success for a@x"), std::string::npos);
  EXPECT_EQ(stored_token(), "access-1");
  // The marker holds the account's id, not its e-mail, and the next sign-in is compared with it.
  EXPECT_EQ(read_bytes(file(".last_user_id")), "u1");
  // The reply already named the account, so no second request is needed to find it.
  EXPECT_TRUE(cloud_.requests_to("/auth/me").empty());
  EXPECT_EQ(resolved("cloud_account_status"),
            R"({"account":{"email":"a@x","id":"u1"},"authenticated":true})");
}

TEST_F(SignIn, ReplyKeysDecideTokenAndAccount) {
  struct Case {
    const char* command;
    json::Value args;
    const char* reply;
    const char* token;
    const char* account;
  };
  const json::Value verify = {{"email", "a@x"}, {"code", "1"}};
  // An access_token wins over a token. Login takes account before user, whereas verification takes
  // user before account. With neither key, verification keeps the typed e-mail, and registration
  // adds display_name as the name. The text "true" is not the boolean true, so that registration
  // still opens a session.
  const std::vector<Case> cases = {
      {"cloud_login", LOGIN, R"({"access_token":"A","token":"T","account":{"id":"u1"}})", "A", R"({"id":"u1"})"},
      {"cloud_login", LOGIN, R"({"token":"T","account":{"id":"u1"},"user":{"id":"x"}})", "T", R"({"id":"u1"})"},
      {"cloud_verify_email", verify, R"({"token":"V","account":{"id":"x"},"user":{"id":"u1"}})", "V", R"({"id":"u1"})"},
      {"cloud_verify_email", verify, R"({"token":"V"})", "V", R"({"email":"a@x"})"},
      {"cloud_register", {{"email", "a@x"}, {"password", "p"}, {"display_name", "A"}},
       R"({"token":"R","verification_required":"true"})", "R", R"({"email":"a@x","name":"A"})"},
  };
  for (const auto& c : cases) {
    std::string path = std::string(c.command) == "cloud_login"      ? "/auth/login"
                       : std::string(c.command) == "cloud_register" ? "/auth/register"
                                                                     : "/auth/verify-email";
    cloud_.script("POST", path, FakeResponse::json(200, c.reply));
    auto r = invoke(c.command, c.args);
    EXPECT_EQ(r.exit_code, 0) << c.reply << r.err;
    EXPECT_EQ(stored_token(), c.token) << c.reply;
    EXPECT_EQ(json::dump(stored_account()), c.account) << c.reply;
  }
  // The login cases all carry an account, and verification and registration fall back to their own
  // arguments, so none of them has a reason to ask /auth/me.
  EXPECT_TRUE(cloud_.requests_to("/auth/me").empty());
}

TEST_F(SignIn, LoginWithoutAccountKeysAsksMeWithTheNewToken) {
  cloud_.script("POST", "/auth/login", FakeResponse::json(200, R"({"access_token":"access-1"})"));
  EXPECT_EQ(resolved("cloud_login", LOGIN),
            R"({"account":{"email":"a@x","id":"u1"},"status":"ok"})");
  auto me = cloud_.requests_to("/auth/me");
  ASSERT_EQ(me.size(), 1u);
  // The lookup must use the token just received, as the session it belongs to is only being set up
  // at this point.
  EXPECT_EQ(me[0].header("Authorization"), "Bearer access-1");

  // The token "new" is not the fake's own "access-1", so the lookup yields no account. The login
  // still succeeds and keeps the typed e-mail as the whole account.
  cloud_.script("POST", "/auth/login", FakeResponse::json(200, R"({"access_token":"new"})"));
  EXPECT_EQ(resolved("cloud_login", LOGIN), R"({"account":{"email":"a@x"},"status":"ok"})");
}

TEST_F(SignIn, RegistrationAskingForVerificationStoresNothing) {
  // The reply also holds an access_token, yet the request for verification takes precedence: no
  // session and no user marker may be written until the e-mail is confirmed.
  cloud_.script("POST", "/auth/register",
                FakeResponse::json(200, R"({"verification_required":true,"access_token":"x"})"));
  auto r = invoke("cloud_register", {{"email", "a@x"}, {"password", "p"}, {"display_name", "A"}});
  EXPECT_EQ(r.out, R"({"email":"a@x","status":"verification_required"})" "\n");
  EXPECT_NE(r.err.find("[Cloud] register: verification email sent to a@x"), std::string::npos);
  EXPECT_FALSE(exists("auth.json"));
  EXPECT_FALSE(exists(".last_user_id"));
}

TEST_F(SignIn, RefusalsGiveTheServiceMessage) {
  // The fake already has an account for a@x, so registering it again is refused. Code and message
  // are joined as "EXISTS: Email taken", in the rejection and in the log alike.
  auto r = invoke("cloud_register", {{"email", "a@x"}, {"password", "p"}, {"display_name", "A"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(rejection(r), "EXISTS: Email taken");
  EXPECT_NE(r.err.find("[Cloud] register failed: EXISTS: Email taken"), std::string::npos);

  cloud_.script("POST", "/auth/login", FakeResponse::text(200, "not json"));
  EXPECT_EQ(rejection(invoke("cloud_login", LOGIN)), "error decoding response body");
  EXPECT_FALSE(exists("auth.json"));
}

TEST_F(SignIn, ReplyWithoutAccessTokenIsRefusedAndChangesNothing) {
  ASSERT_EQ(resolved("cloud_login", LOGIN).find("rejected"), std::string::npos);
  // Every start rewrites the restored session (a new nonce): compare contents.
  std::string auth_before = unprotected("auth.json");
  std::string marker_before = read_bytes(file(".last_user_id"));
  cloud_.clear_log();
  // A present access_token decides even when it is null, so {"access_token":null,"token":"t"} is
  // refused although token alone would do. An empty token and a reply that is no object are
  // refused the same way.
  for (const char* reply : {R"({"user":{"id":"u"}})", R"({"access_token":null,"token":"t"})",
                            R"({"access_token":""})", "[1]"}) {
    cloud_.script("POST", "/auth/login", FakeResponse::json(200, reply));
    auto r = invoke("cloud_login", LOGIN);
    EXPECT_EQ(rejection(r), "Sign-in reply has no access token") << reply;
    EXPECT_NE(r.err.find("[Cloud] login failed: Sign-in reply has no access token"),
              std::string::npos);
    // The session and the marker are compared after each reply, so that a refusal which damaged
    // them is reported with the reply that caused it.
    EXPECT_EQ(unprotected("auth.json"), auth_before) << reply;
    EXPECT_EQ(read_bytes(file(".last_user_id")), marker_before) << reply;
  }
  EXPECT_TRUE(cloud_.requests_to("/auth/me").empty());
}

TEST_F(SignIn, NewSessionNeverKeepsThePreviousRefreshToken) {
  ASSERT_EQ(resolved("cloud_login", LOGIN).find("rejected"), std::string::npos);
  // This second reply has no refresh token, while the first login stored one. Keeping the old one
  // would pair it with an access token from another session.
  cloud_.script("POST", "/auth/login",
                FakeResponse::json(200, R"({"access_token":"n","account":{"id":"u1"}})"));
  ASSERT_EQ(resolved("cloud_login", LOGIN).find("rejected"), std::string::npos);
  auto state = parse_auth_state(*unprotect_file_text(read_bytes(file("auth.json"))));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->auth_token, "n");
  EXPECT_FALSE(state->refresh_token);
}

// Someone who budgeted and kept files before signing in to sync keeps all of it.
TEST_F(SignIn, FirstSignInKeepsTheLocalData) {
  // Data is written before any sign-in, so no .last_user_id exists yet and the login cannot tell
  // whose data it is. It must treat it as the new user's own.
  ASSERT_EQ(invoke("budget_month_set",
                   {{"month", "2024-05"},
                    {"categories_json", json::Value::array({{{"category", "Food"}, {"budgeted", 100}}})}})
                .exit_code,
            0);
  write_bytes(file("schedules.json"), "[]");
  auto r = invoke("cloud_login", LOGIN);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[UserData] No prior user marker \u2014 keeping local data and stamping for u1"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(exists("schedules.json"));
  // Stamping matters as much as keeping: from here on a sign-in by a different user can be
  // recognised as a switch.
  EXPECT_EQ(read_bytes(file(".last_user_id")), "u1");
  auto month = invoke("budget_month_get", {{"month", "2024-05"}});
  EXPECT_NE(month.out.find("\"Food\""), std::string::npos) << month.out;
}

TEST_F(SignIn, SignInsOfTwoUsersInTurnWipe) {
  cloud_.add_account({"b@x", "pw2", {{"email", "b@x"}, {"id", "u2"}}, "access-b", "refresh-b"});
  ASSERT_EQ(resolved("cloud_login", LOGIN).find("rejected"), std::string::npos);
  write_bytes(file("schedules.json"), "[]");
  // The marker already says u1 and the reply names u1 again, so nothing is wiped and no [UserData]
  // line is logged.
  auto same = invoke("cloud_login", LOGIN);
  EXPECT_TRUE(exists("schedules.json"));
  EXPECT_EQ(same.err.find("[UserData]"), std::string::npos);

  // Now the marker says u1 and the reply says u2, so the local files go. The new session has to
  // survive that wipe, which the stored token access-b confirms below.
  auto other = invoke("cloud_login", {{"email", "b@x"}, {"password", "pw2"}});
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_NE(other.err.find("[UserData] User switch detected (u1 -> u2). Wiping local user data."),
            std::string::npos);
  EXPECT_FALSE(exists("schedules.json"));
  EXPECT_EQ(read_bytes(file(".last_user_id")), "u2");
  EXPECT_EQ(stored_token(), "access-b");
}

TEST_F(SignIn, MissingArgumentFailsBeforeAnyRequest) {
  // The key is looked for before the cloud is contacted, so an incomplete login never sends the
  // e-mail on its own.
  auto r = invoke("cloud_login", {{"email", "a"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(rejection(r), "command cloud_login missing required key password");
  EXPECT_TRUE(cloud_.requests().empty());
}

// ---- codes and password reset --------------------------------------------

TEST_F(SignIn, CodeRequestsAnswerByStatusAlone) {
  const json::Value reset = {{"email", "a@x"}, {"code", "123456"}, {"new_password", "n"}};
  EXPECT_EQ(resolved("cloud_resend_code", {{"email", "a@x"}, {"purpose", "verify"}}),
            R"({"status":"ok"})");
  EXPECT_EQ(cloud_.requests_to("/auth/resend-code")[0].body, R"({"email":"a@x","purpose":"verify"})");
  // The page is not JSON but the status is 200, and the command succeeds because it does not
  // depend on the body.
  cloud_.script("POST", "/auth/forgot-password", FakeResponse::text(200, "<html>sent</html>"));
  EXPECT_EQ(resolved("cloud_forgot_password", {{"email", "a@x"}}), R"({"status":"ok"})");

  // A session is opened first to show two things about a reset: it sends no token even when one is
  // stored, and it leaves the stored session unchanged.
  ASSERT_EQ(resolved("cloud_login", LOGIN).find("rejected"), std::string::npos);
  std::string auth_before = unprotected("auth.json");
  auto r = invoke("cloud_reset_password", reset);
  EXPECT_EQ(r.out, R"({"status":"ok"})" "\n");
  // The argument new_password is renamed to newPassword in the request, and the keys are written
  // in sorted order.
  EXPECT_EQ(cloud_.requests_to("/auth/reset-password")[0].body,
            R"({"code":"123456","email":"a@x","newPassword":"n"})");
  EXPECT_FALSE(cloud_.requests_to("/auth/reset-password")[0].header("Authorization"));
  // The code is a short-lived secret like the password, so the log may name the e-mail address but
  // not the code.
  EXPECT_EQ(r.err.find("123456"), std::string::npos);
  EXPECT_NE(r.err.find("[Cloud] cloud_reset_password for a@x"), std::string::npos);
  EXPECT_EQ(unprotected("auth.json"), auth_before);

  auto bad = invoke("cloud_reset_password", {{"email", "a@x"}, {"code", "0"}, {"new_password", "n"}});
  EXPECT_EQ(rejection(bad), "Invalid code");
  EXPECT_NE(bad.err.find("[Cloud] reset_password failed: Invalid code"), std::string::npos);

  // A refusal whose body holds no readable message falls back to the status and its reason phrase.
  cloud_.script("POST", "/auth/resend-code", FakeResponse::text(502, "<html>bad</html>", "text/html"));
  EXPECT_EQ(rejection(invoke("cloud_resend_code", {{"email", "a@x"}, {"purpose", "p"}})),
            "HTTP 502 Bad Gateway");
}

}  // namespace
}  // namespace kiru::cloud::testing
