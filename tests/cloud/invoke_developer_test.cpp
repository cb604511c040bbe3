// Developer listings and the payout account through `kiru invoke`: one signed-in
// request each, the reply on success and the refusal's text otherwise.
#include <sstream>
#include <string>
#include <vector>

#include "relay_invoke_fixture.h"

namespace kiru::cloud::testing {
namespace {

using fakes::FakeResponse;
using json::Value;

// The standard-error lines that hold `needle`.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  // Order is kept and getline strips the newline, so callers can test the end of a line with
  // ends_with. Text without a match, or no text at all, gives an empty vector.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

// One row pairs a command and its arguments with the exact request it must send. The tests use it
// both to check that request and to script the fake's reply at the same method and path.
struct DevCommand {
  const char* command;
  Value args;
  const char* method;
  const char* path;
  const char* body;  // what the request carries; "" for none
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. A deletion's path repeats the id from its arguments ("l1", "s1"), so the two have
// to change together. The POST commands take no arguments yet still carry "{}".
const std::vector<DevCommand>& dev_commands() {
  static const std::vector<DevCommand> all = {
      {"dev_delete_listing", {{"listing_id", "l1"}}, "DELETE", "/developer/listings/l1", ""},
      {"dev_delete_submission", {{"submission_id", "s1"}}, "DELETE", "/developer/submissions/s1", ""},
      {"connect_onboard", Value::object(), "POST", "/developer/stripe/onboard", "{}"},
      {"connect_refresh", Value::object(), "POST", "/connect/refresh", "{}"},
      {"connect_balance", Value::object(), "GET", "/developer/balance", ""},
  };
  return all;
}

TEST_F(RelayInvoke, DeveloperCommandsSendOneSignedInRequestEach) {
  sign_in();
  for (const DevCommand& c : dev_commands()) {
    // Earlier rows leave their requests in the log, and only_request() is meant to see this row's
    // alone.
    cloud_.clear_log();
    // The reply lists url before n and the outcome has n first, which shows that the body is
    // parsed and written again with sorted keys rather than passed through as text.
    cloud_.script(c.method, c.path, FakeResponse::json(200, R"({"url":"https://x","n":1})"));
    EXPECT_EQ(outcome(c.command, c.args), R"({"n":1,"url":"https://x"})") << c.command;
    auto r = only_request();
    EXPECT_EQ(r.method + " " + r.target, std::string(c.method) + " " + c.path);
    EXPECT_EQ(r.body, c.body) << c.command;
    EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer access-1") << c.command;
    // The header must be present exactly when the row has a body: POST rows need it, GET and
    // DELETE rows must do without it.
    EXPECT_EQ(r.header("Content-Type").has_value(), *c.body != '\0') << c.command;
  }

  // No session, then a session whose token is empty.
  for (bool empty_token : {false, true}) {
    if (empty_token) sign_in(""); else sign_out();
    cloud_.clear_log();
    for (const DevCommand& c : dev_commands()) {
      EXPECT_EQ(outcome(c.command, c.args), NOT_LOGGED_IN) << c.command;
    }
    // Checked after the whole inner loop, so one request from any row fails it. The token has to
    // be tested before sending, as an empty one would otherwise go out as a bare "Bearer ".
    EXPECT_TRUE(cloud_.requests().empty());
  }
}

// An id is data inside a path, so its separators are percent-encoded: "a/b?c#d" becomes
// a%2Fb%3Fc%23d. In "../x y" the dots stay but the slash turns into %2F, so the id cannot climb to
// another path.
TEST_F(RelayInvoke, DeletionIdsStayOneSegment) {
  sign_in();
  EXPECT_EQ(outcome("dev_delete_listing", {{"listing_id", "a/b?c#d"}}), R"({"ok":true})");
  EXPECT_EQ(outcome("dev_delete_submission", {{"submission_id", "../x y"}}), R"({"ok":true})");
  EXPECT_EQ(sent(), (std::vector<std::string>{"DELETE /developer/listings/a%2Fb%3Fc%23d",
                                              "DELETE /developer/submissions/..%2Fx%20y"}));
  cloud_.clear_log();
  // An empty id leaves no segment to address and fails while the request is built. The number 3
  // fails earlier, when the arguments are read. Neither reaches the cloud.
  EXPECT_TRUE(outcome("dev_delete_listing", {{"listing_id", ""}}).starts_with("error: builder error"));
  EXPECT_TRUE(outcome("dev_delete_submission", {{"submission_id", 3}})
                  .starts_with("error: invalid args `submission_id` for command `dev_delete_submission`: "));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(RelayInvoke, ARefusalReadsTheCommandsMembersInOrder) {
  sign_in();
  struct Case {
    const char* command;
    FakeResponse reply;
    std::string outcome;
  };
  // Deletions and the balance read only a string detail, so {"error":"x"} still gives their fixed
  // text. Onboarding tries detail first and then error: with both present "Expired" wins over "e".
  // A body that is not JSON is undecodable whatever the status, as the 204 and the 502 show, while
  // a successful reply may be any JSON, even a bare 7.
  const std::vector<Case> cases = {
      {"dev_delete_listing", FakeResponse::json(200, "{}"), "{}"},
      {"dev_delete_listing", bodiless(204), UNDECODABLE},
      {"dev_delete_listing", FakeResponse::json(404, R"({"detail":"No such listing"})"), "error: No such listing"},
      {"dev_delete_listing", FakeResponse::json(403, R"({"error":"x"})"), "error: Delete failed"},
      {"dev_delete_submission", FakeResponse::json(404, R"({"detail":{"m":1},"error":"x"})"), "error: Delete failed"},
      {"dev_delete_submission", FakeResponse::json(500, R"("detail")"), "error: Delete failed"},
      {"connect_onboard", FakeResponse::json(400, R"({"error":"bad"})"), "error: bad"},
      {"connect_onboard", FakeResponse::json(500, R"({"detail":{}})"), "error: Failed to start Stripe Connect onboarding"},
      {"connect_onboard", FakeResponse::json(401, R"({"detail":"Expired","error":"e"})"), "error: Expired"},
      {"connect_refresh", FakeResponse::text(502, "<html>bad gateway</html>", "text/html"), UNDECODABLE},
      {"connect_refresh", FakeResponse::json(500, "{}"), "error: Failed to refresh Connect status"},
      {"connect_refresh", FakeResponse::json(200, R"({"charges_enabled":true})"), R"({"charges_enabled":true})"},
      {"connect_balance", FakeResponse::json(502, "[]"), "error: Failed to fetch balance"},
      {"connect_balance", FakeResponse::json(503, R"({"detail":null,"error":"x"})"), "error: Failed to fetch balance"},
      {"connect_balance", FakeResponse::json(200, "7"), "7"},
  };
  for (const Case& c : cases) {
    // The method, path and arguments come from the shared table, matched by command name. A case
    // therefore needs its command listed there, or nothing would be checked for it.
    for (const DevCommand& d : dev_commands()) {
      if (std::string(d.command) != c.command) continue;
      cloud_.script(d.method, d.path, c.reply);
      EXPECT_EQ(outcome(c.command, d.args), c.outcome) << c.command << " " << c.reply.body;
    }
  }
}

// The onboarding link itself can identify an account, so standard error may carry the status of
// the reply but no part of its body.
TEST_F(RelayInvoke, OnboardingNeedsALinkAndLogsOnlyTheStatus) {
  sign_in();
  struct Case {
    FakeResponse reply;
    std::string outcome;
    const char* status;
  };
  const std::string none = "error: Stripe returned no onboarding URL. Server response: ";
  // A missing, null or empty url, or a reply that is no object, counts as no link, and the parsed
  // body is appended with sorted keys: {"b": 2, "a": 1} is shown as {"a":1,"b":2}. A url of
  // another type, such as 5, passes through. 599 has no standard reason phrase, hence the
  // placeholder in its log line.
  const std::vector<Case> cases = {
      {FakeResponse::json(200, R"({"url":"https://x/acct_secret"})"), R"({"url":"https://x/acct_secret"})", "200 OK"},
      {FakeResponse::json(200, R"({"b": 2, "a": 1})"), none + R"({"a":1,"b":2})", "200 OK"},
      {FakeResponse::json(200, R"({"url":null})"), none + R"({"url":null})", "200 OK"},
      {FakeResponse::json(201, R"({"url":""})"), none + R"({"url":""})", "201 Created"},
      {FakeResponse::json(200, "[]"), none + "[]", "200 OK"},
      {FakeResponse::json(200, R"({"url":5})"), R"({"url":5})", "200 OK"},
      {FakeResponse::json(599, R"({"detail":"later"})"), "error: later", "599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    cloud_.script("POST", "/developer/stripe/onboard", c.reply);
    auto r = invoke("connect_onboard");
    // Standard output ends with a newline that the expected text lacks, so the last character is
    // cut. A failure gets the "error: " prefix here because rejection() returns the bare message.
    std::string got = r.exit_code == 0 ? r.out.substr(0, r.out.size() - 1) : "error: " + rejection(r);
    EXPECT_EQ(got, c.outcome) << c.reply.body;
    auto lines = lines_with(r.err, "[connect_onboard]");
    // This has to stop the test on a mismatch, since lines[0] is read right after it.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(lines[0].ends_with(std::string("[connect_onboard] status=") + c.status)) << lines[0];
    // The search covers the whole of standard error, not just the tagged lines, so a link logged
    // under another tag is caught too.
    EXPECT_TRUE(lines_with(r.err, "acct_secret").empty()) << r.err;
  }
  // A reply that is not JSON is not logged.
  cloud_.script("POST", "/developer/stripe/onboard", bodiless(200));
  auto r = invoke("connect_onboard");
  EXPECT_EQ(rejection(r), "error decoding response body");
  EXPECT_TRUE(lines_with(r.err, "[connect_onboard]").empty()) << r.err;
}

}  // namespace
}  // namespace kiru::cloud::testing
