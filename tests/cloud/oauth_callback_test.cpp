// The sign-in callback server over raw sockets: routing, the Host and Origin
// checks, the state and delivery rules, the pages, slow and silent peers.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <thread>
#include <vector>

#include "cloud/oauth_callback.h"
#include "cloud/oauth_callback_testing.h"
#include "common/html.h"
#include "common/log.h"
#include "support/env.h"
#include "webview/raw_http.h"

namespace kiru::cloud {
namespace {

using namespace std::chrono_literals;
using test::http_request;

// Each test starts a callback server on a loopback port, writes raw request bytes to it and checks
// the answer, often byte for byte. What the program would learn from the callback is read
// separately from the receiver, because a success page shown to the browser does not prove that an
// outcome was delivered. The server's lifetime and read deadline are set per test, so that a
// closed connection can be traced to one cause.
constexpr std::string_view PLAIN_400 = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
constexpr std::string_view PLAIN_404 = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
constexpr std::string_view BARE_204 = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
// The body is exactly 20 bytes long, so the length in the head must change together with the text.
constexpr std::string_view STATE_403 =
    "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 20\r\n\r\nState mismatch (403)";
constexpr const char* STATE = "S";

// A server on a port the system picks, expecting the state "S".
struct SignInServer {
  explicit SignInServer(std::chrono::milliseconds lifetime = 30s,
                        std::chrono::milliseconds read_deadline = 10s) {
    OAuthCallbackOptions o;
    // Port 0 at both ends lets the system choose, which keeps these tests off the fixed sign-in
    // range.
    o.first_port = 0;
    o.last_port = 0;
    o.lifetime = lifetime;
    o.read_deadline = read_deadline;
    auto started = start_oauth_callback_server(STATE, o);
    EXPECT_TRUE(started.has_value()) << started.error();
    // A constructor cannot use the ASSERT macros, since they return from the function with a
    // value. After a failed start the port stays 0 and the receiver stays as default-constructed.
    if (!started) return;
    port = started->port;
    receiver = started->receiver;
  }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port); }
  std::string request(std::string_view method, std::string_view target,
                      std::vector<std::string> extra = {}, std::string_view body = {}) const {
    // The right Host header goes in front of the extra ones. Cases that need a foreign, repeated
    // or absent Host write their bytes by hand instead.
    extra.insert(extra.begin(), host());
    return http_request(method, target, extra, body);
  }
  std::string exchange(std::string_view bytes) const {
    test::RawConnection c(port);
    EXPECT_TRUE(c.ok() && c.send(bytes));
    // Reads until the server closes the connection, which the expected answers announce with
    // "Connection: close"; the 15 s only bound a server that does not.
    c.read_to_end(15s);
    return c.data();
  }
  std::optional<OAuthCallbackResult> delivered(std::chrono::milliseconds wait = 300ms) const {
    // An empty result means that nothing arrived within the wait, so a check for no delivery can
    // take the full 300 ms.
    return receiver->recv_for(wait);
  }

  // A member initializer runs before the constructor body, so the variable is set by the time the
  // server starts. The preflight answer has to name this same origin.
  test::EnvVar auth_url{"KIRU_CLOUD_AUTH_URL", "https://auth.example.test"};
  uint16_t port = 0;
  OAuthCallbackReceiver receiver;
};

std::string page_answer(std::string_view status, const std::string& page) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\n\r\n" + page;
}

TEST(OAuthCallbackServer, RoutesByMethodAndTargetAfterTheHostCheck) {
  SignInServer s;
  const std::string preflight =
      "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: https://auth.example.test\r\n"
      "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: *\r\n"
      "Access-Control-Allow-Private-Network: true\r\nConnection: close\r\n\r\n";
  const std::string h = s.host();
  struct Case {
    std::string bytes;
    std::string answer;
  };
  // Methods are case-sensitive, so "get" is refused like DELETE. The favicon target is compared
  // with its query, so "/favicon.ico?v=1" gives 404 where "/favicon.ico" gives 204. A foreign,
  // repeated or absent Host, or an Origin other than the sign-in site, gives the 403 although the
  // state is right; even the server's own loopback origin is refused.
  const std::vector<Case> cases = {
      {s.request("OPTIONS", "/x"), preflight},
      {s.request("OPTIONS", "/x", {"Origin: https://auth.example.test"}), preflight},
      {"get / HTTP/1.1\r\n" + h + "\r\n\r\n", std::string(PLAIN_400)},
      {"DELETE /auth/callback HTTP/1.1\r\n" + h + "\r\n\r\n", std::string(PLAIN_400)},
      {s.request("GET", "/favicon.ico"), std::string(BARE_204)},
      {s.request("POST", "/favicon.ico"), std::string(BARE_204)},
      {s.request("GET", "/favicon.ico?v=1"), std::string(PLAIN_404)},
      {s.request("GET", "/"), std::string(PLAIN_404)},
      {"GET /auth/callback?state=S HTTP/1.1\r\nHost: evil.example:" + std::to_string(s.port) +
           "\r\n\r\n",
       std::string(STATE_403)},
      {"GET /auth/callback?state=S HTTP/1.1\r\n" + h + "\r\n" + h + "\r\n\r\n",
       std::string(STATE_403)},
      {"GET /auth/callback?state=S HTTP/1.1\r\n\r\n", std::string(STATE_403)},
      {s.request("GET", "/auth/callback?state=S&access_token=A", {"Origin: https://evil.example"}),
       std::string(STATE_403)},
      {s.request("OPTIONS", "/x", {"Origin: http://127.0.0.1:" + std::to_string(s.port)}),
       std::string(STATE_403)},
  };
  for (const auto& c : cases) EXPECT_EQ(s.exchange(c.bytes), c.answer) << c.bytes;
  // Several refused requests carried the right state and one a token as well, yet none may leave
  // an outcome behind.
  EXPECT_FALSE(s.delivered());

  // A peer that closes without sending anything still gets the plain 400.
  test::RawConnection quiet(s.port);
  ASSERT_TRUE(quiet.ok());
  // Closes only the sending half, so the server sees the end of input while its answer can still
  // be read.
  quiet.shutdown_send();
  quiet.read_to_end(5s);
  EXPECT_EQ(quiet.data(), PLAIN_400);
}

TEST(OAuthCallbackServer, ReadsTheWholeHeadAndClosesSilentPeers) {
  // The 400 ms deadline is longer than the 100 ms pause between the two writes below, yet short
  // enough to see a silent peer dropped.
  SignInServer s(30s, 400ms);
  {
    // A request line sent in two writes is routed on all of it.
    test::RawConnection c(s.port);
    ASSERT_TRUE(c.send("GET /auth/call"));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(c.send("back?state=S&access_token=A HTTP/1.1\r\n" + s.host() + "\r\n\r\n"));
    c.read_to_end(5s);
    EXPECT_TRUE(c.data().starts_with("HTTP/1.1 200 OK\r\n")) << c.data();
    auto got = s.delivered();
    ASSERT_TRUE(got);
    EXPECT_EQ(std::get<OAuthTokens>(*got).access_token, "A");
  }
  {
    // A peer that never sends is closed unanswered once its deadline passes.
    test::RawConnection c(s.port);
    ASSERT_TRUE(c.ok());
    const auto started = std::chrono::steady_clock::now();
    c.read_to_end(5s);
    EXPECT_EQ(c.data(), "");
    // Four seconds lie below both the 5 s read limit and the server's 30 s lifetime, so the close
    // must come from the read deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  }
}

TEST(OAuthCallbackServer, CallbacksDeliverTheFirstOutcomeOnly) {
  const std::string success = page_answer("200 OK", oauth_success_page());
  struct Case {
    std::string method;
    std::string query;
    std::string body;  // form values sent in the body
    std::string answer;
    std::optional<OAuthCallbackResult> delivered;
    // Defaults to false so that only the rows with a wrong, empty or missing state have to name
    // it.
    bool mismatch_line = false;
  };
  const auto tokens = [](std::string a, std::string r) -> std::optional<OAuthCallbackResult> {
    return OAuthTokens{std::move(a), std::move(r)};
  };
  const auto error = [](std::string m) -> std::optional<OAuthCallbackResult> {
    return OAuthCallbackError{std::move(m)};
  };
  const auto failure = [](std::string_view m) {
    return page_answer("400 Bad Request", oauth_failure_page(m));
  };
  // State and tokens count only in the query: a POST with its state in the body is a mismatch, and
  // one with its token there gets the success page but delivers nothing. The state is checked
  // before the error, so "state=S2&error=x" gives the 403. An empty description falls back to
  // "OAuth error: " and the code. In the last row the error after the second question mark goes
  // unseen, which leaves neither an error nor a token.
  const std::vector<Case> cases = {
      {"GET", "state=S&access_token=A&refresh_token=R", "", success, tokens("A", "R")},
      {"POST", "state=S&access_token=A&refresh_token=R", "", success, tokens("A", "R")},
      {"GET", "state=S&access_token=A", "", success, tokens("A", "")},
      {"POST", "", "state=S&access_token=A", std::string(STATE_403), std::nullopt, true},
      {"POST", "state=S", "access_token=A", success, std::nullopt},
      {"GET", "state=S&access_token=", "", success, std::nullopt},
      {"GET", "state=S2&access_token=A", "", std::string(STATE_403), std::nullopt, true},
      {"GET", "state=S2&error=x", "", std::string(STATE_403), std::nullopt, true},
      {"GET", "state=&access_token=A", "", std::string(STATE_403), std::nullopt, true},
      {"GET", "access_token=A", "", std::string(STATE_403), std::nullopt, true},
      {"GET", "state=S&error=access_denied", "", failure("OAuth error: access_denied"),
       error("OAuth error: access_denied")},
      {"GET", "state=S&error=access_denied&error_description=Access%20was%20denied", "",
       failure("Access was denied"), error("Access was denied")},
      {"GET", "state=S&error=e&error_description=", "", failure("OAuth error: e"),
       error("OAuth error: e")},
      {"GET", "state=S&error=e&error_description=%3Cb%3E", "", failure("<b>"), error("<b>")},
      {"GET", "state=S&error_description=why?&error=e", "", success, std::nullopt},
  };
  for (const auto& c : cases) {
    // A server delivers one outcome in its life, so each row needs a fresh one; the new capture
    // likewise counts this row's log lines alone.
    SignInServer s;
    log::Capture capture;
    std::vector<std::string> extra;
    // Declares the body as a form, so that its values are seen to be ignored for their place and
    // not for a missing type.
    if (!c.body.empty()) extra.push_back("Content-Type: application/x-www-form-urlencoded");
    const std::string target = "/auth/callback" + (c.query.empty() ? "" : "?" + c.query);
    EXPECT_EQ(s.exchange(s.request(c.method, target, extra, c.body)), c.answer)
        << c.method << " " << c.query;
    EXPECT_EQ(s.delivered(), c.delivered) << c.method << " " << c.query;
    EXPECT_EQ(capture.count("[OAuthCallback] CSRF state mismatch — rejecting callback"),
              c.mismatch_line ? 1u : 0u)
        << c.query;
  }

  // After one delivery, a second valid callback gets its page and delivers nothing.
  SignInServer s;
  const std::string valid = s.request("GET", "/auth/callback?state=S&access_token=A");
  EXPECT_EQ(s.exchange(valid), success);
  EXPECT_TRUE(s.delivered());
  EXPECT_EQ(s.exchange(valid), success);
  // The first outcome was taken from the receiver above, so a value here could only come from the
  // second callback.
  EXPECT_FALSE(s.receiver->has_value());
}

TEST(OAuthCallbackServer, PagesCarryTheirTitlesAndEscapeTheMessage) {
  const std::string ok = oauth_success_page();
  EXPECT_NE(ok.find("<title>Kiru - Login Successful</title>"), std::string::npos);
  EXPECT_NE(ok.find("You're now signed into Kiru."), std::string::npos);
  EXPECT_NE(ok.find("[250, 900, 1800]"), std::string::npos);
  EXPECT_NE(ok.find("}, 2600);"), std::string::npos);
  // The message holds the five characters that HTML text and attributes need escaped: both angle
  // brackets, both kinds of quote and the ampersand.
  const std::string bad = oauth_failure_page("<b>\"x\" & 'y'");
  EXPECT_NE(bad.find("<title>Kiru - Login Failed</title>"), std::string::npos);
  EXPECT_NE(bad.find("Login Not Completed"), std::string::npos);
  EXPECT_NE(bad.find("&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;"), std::string::npos);
  // Finding the escaped text does not rule out a second, raw copy elsewhere in the page, hence
  // this check.
  EXPECT_EQ(bad.find("<b>"), std::string::npos);
}

// A crowd of idle local connections neither keeps a thread each until its
// deadline nor shuts out the browser's callback.
TEST(OAuthCallbackServer, IdleConnectionsAreCappedAndTheCallbackStillLands) {
  // With a 20 s read deadline, a connection closed within the 5 s allowed below was closed by the
  // cap and not by its deadline.
  SignInServer s(30s, 20s);
  // Holding the connections here keeps them open to the end of the test, so the callback has to
  // get through while the crowd is still present.
  std::vector<std::unique_ptr<test::RawConnection>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<test::RawConnection>(s.port));
    ASSERT_TRUE(idle.back()->ok());
  }
  idle.front()->read_to_end(5s);
  EXPECT_TRUE(idle.front()->ended()) << "the oldest idle connection is still open";
  EXPECT_EQ(idle.front()->data(), "");
  // The status line with its line break is 17 characters, so the comparison leaves out the headers
  // and the page.
  EXPECT_EQ(s.exchange(s.request("GET", "/auth/callback?state=S&access_token=A")).substr(0, 17),
            "HTTP/1.1 200 OK\r\n");
  auto got = s.delivered(3s);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<OAuthTokens>(*got).access_token, "A");
}

TEST(OAuthCallbackServer, AfterItsLifetimeThePortRefusesAndTheChannelCloses) {
  SignInServer s(300ms);
  auto got = s.receiver->recv_for(5s);
  EXPECT_FALSE(got);
  // An empty result alone could also mean that the 5 s ran out; the closed channel shows that the
  // lifetime ended it.
  EXPECT_TRUE(s.receiver->is_closed());
  test::RawConnection late(s.port);
  EXPECT_FALSE(late.ok());
}

}  // namespace
}  // namespace kiru::cloud
