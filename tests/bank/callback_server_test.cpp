// The bank-link loopback server over raw sockets: routing, the callback's state
// and delivery rules, the Host and Origin checks, slow and silent peers, its
// lifetime, and the launcher page's escaping.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>
#include <vector>

#include "bank/callback_server.h"
#include "bank/connect_page.h"
#include "common/log.h"
#include "platform/loopback.h"
#include "support/env.h"
#include "support/ports.h"
#include "webview/raw_http.h"
#include "support/pattern.h"

namespace kiru::bank {
namespace {

using namespace std::chrono_literals;
using test::http_request;
using test::raw_request;

// Tests compare this with every byte received, so a changed header order, an extra header or a
// wrong length fails them even if the status stays 200.
constexpr std::string_view ANSWER_OK =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK";
constexpr std::string_view ANSWER_403 = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";

// A server on a port the system picks, with its state read from its page.
struct LinkServer {
  // A failed start is recorded and the constructor returns early, leaving port 0, no receiver and
  // an empty state. The test body still runs after that, so the first recorded failure is the one
  // to read.
  explicit LinkServer(TellerCallbackOptions options = any_port(30s)) {
    auto started = start_teller_callback_server("app_test", "sandbox", options);
    EXPECT_TRUE(started.has_value()) << started.error();
    if (!started) return;
    port = started->port;
    receiver = started->receiver;
    // The page is the only place the tests get the state from: it is cut out of the script
    // constant ST, which must hold exactly 32 lowercase hex digits. Fetching the page also uses up
    // one connection before the test proper begins.
    auto page = raw_request(port, get("/teller/start"));
    if (auto m = test::search(page.body, "const ST = '([0-9a-f]{32})';")) state = (*m)[1];
    EXPECT_EQ(state.size(), 32u) << page.body;
  }

  // With both ends of the range at 0 the system chooses the port, so these servers do not compete
  // for the fixed range that the last test in the file fills. The real number is known only from
  // the started server.
  static TellerCallbackOptions any_port(std::chrono::milliseconds lifetime) {
    TellerCallbackOptions o;
    o.first_port = 0;
    o.last_port = 0;
    o.lifetime = lifetime;
    return o;
  }
  std::string host() const { return "Host: localhost:" + std::to_string(port); }
  std::string get(std::string_view target) const { return http_request("GET", target, {host()}); }
  std::string post(std::string_view form) const {
    return http_request("POST", "/teller/callback",
                        {host(), "Content-Type: application/x-www-form-urlencoded"}, form);
  }
  // The whole answer to `request`, as sent.
  std::string exchange(const std::string& request) const {
    // Each request gets a connection of its own, because the server closes after answering.
    // Reading to the end is therefore what marks the answer as complete, and the 15 seconds only
    // bound a server that never closes.
    test::RawConnection c(port);
    EXPECT_TRUE(c.ok() && c.send(request));
    c.read_to_end(15s);
    return c.data();
  }
  // The delivered pair, if one comes within `wait`.
  std::optional<std::pair<std::string, std::string>> delivered(std::chrono::milliseconds wait) {
    // An empty result means either that the wait ran out or that the channel closed, so tests that
    // care about the difference also ask is_closed(). Checks that expect nothing spend the whole
    // wait, which is why they pass 300ms and the others 5s.
    auto r = receiver->recv_for(wait);
    if (!r) return std::nullopt;
    return std::pair{r->enrollment_id, r->access_token};
  }

  uint16_t port = 0;
  TellerCallbackReceiver receiver;
  std::string state;
};

TEST(TellerCallbackServer, RoutesByMethodAndTarget) {
  LinkServer s;
  const std::string not_found = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
  const std::string not_allowed = "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n";
  // The table fixes how paths and methods are matched. A query is ignored after /teller/start but
  // any other suffix is a 404, while GET on the callback matches by prefix, so /teller/callbackX
  // still gets the page. The method is judged before the path: GET / is 404 but HEAD / is 405.
  // Method names are case-sensitive, so "get" is refused.
  struct Case {
    std::string method, target, expect;  // expect: whole answer, or a text of the page
  } cases[] = {
      {"GET", "/teller/start", "Connect Your Bank"},
      {"GET", "/teller/start?x=1", "Connect Your Bank"},
      {"GET", "/teller/callback?done=1", "Bank Connected"},
      {"GET", "/teller/callbackX", "Bank Connected"},
      {"GET", "/favicon.ico", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"},
      {"GET", "/teller/start/", not_found},
      {"GET", "/teller/startX", not_found},
      {"GET", "/", not_found},
      {"POST", "/teller/start", not_allowed},
      {"PUT", "/teller/callback", not_allowed},
      {"OPTIONS", "/teller/callback", not_allowed},
      {"HEAD", "/", not_allowed},
      {"get", "/teller/start", not_allowed},
  };
  // One server answers all the rows in turn, so the loop also shows that a 404 or 405 does not end
  // it.
  for (const Case& c : cases) {
    std::string answer = s.exchange(http_request(c.method, c.target, {s.host()}));
    if (c.expect.starts_with("HTTP/")) {
      EXPECT_EQ(answer, c.expect) << c.method << " " << c.target;
      continue;
    }
    auto r = test::parse_response(answer);
    EXPECT_EQ(r.status, 200) << c.method << " " << c.target;
    EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(r.headers["content-length"], std::to_string(r.body.size()));
    // The parsed headers above are looked up by name and cannot show order, so the raw start of
    // the answer is compared too.
    EXPECT_TRUE(answer.starts_with(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: "))
        << answer.substr(0, 200);
    EXPECT_NE(r.body.find(c.expect), std::string::npos) << c.target;
  }
}

TEST(TellerCallbackServer, ForeignHostOrOriginIsForbiddenBeforeRouting) {
  LinkServer s;
  const std::string port = std::to_string(s.port);
  // The form carries the right state and both values, so a 403 below can come only from the
  // headers.
  const std::string form = "accessToken=t&enrollmentId=e&state=" + s.state;
  // The sets are a foreign Host, no Host at all, a good Host followed by a foreign one, a foreign
  // Origin and the literal Origin "null". The third set fails if the server looks only at the
  // first Host line.
  for (const std::vector<std::string>& headers :
       {std::vector<std::string>{"Host: evil.example:" + port},
        std::vector<std::string>{},
        std::vector<std::string>{s.host(), "Host: evil.example:" + port},
        std::vector<std::string>{s.host(), "Origin: http://evil.example"},
        std::vector<std::string>{s.host(), "Origin: null"}}) {
    EXPECT_EQ(s.exchange(http_request("GET", "/teller/start", headers)), ANSWER_403);
    EXPECT_EQ(s.exchange(http_request("POST", "/teller/callback", headers, form)), ANSWER_403);
  }
  // None of the five refused POSTs may have reached the channel, although each one carried a form
  // that would otherwise be delivered.
  EXPECT_FALSE(s.delivered(300ms));
  // The server's own origin passes, under either name.
  EXPECT_EQ(s.exchange(http_request("POST", "/teller/callback",
                                    {"Host: 127.0.0.1:" + port, "Origin: http://localhost:" + port},
                                    form)),
            ANSWER_OK);
  // A server delivers once, so this pair arriving also shows that the refused requests did not use
  // up that delivery.
  EXPECT_EQ(s.delivered(5s), (std::pair<std::string, std::string>{"e", "t"}));
}

// The answer and the delivery are separate results. A good state is answered 200 even when a value
// is missing, and then nothing is delivered; a bad state is answered 403. An empty accessToken
// counts as present, so the access_token beside it is not used in its place.
TEST(TellerCallbackServer, CallbackDeliversOnlyAGoodStateWithBothValues) {
  struct Case {
    std::string name;
    std::string form;  // "{S}" stands for the server's state
    bool accepted;
    std::optional<std::pair<std::string, std::string>> delivery;
  } cases[] = {
      {"camel case", "accessToken=tok_1&enrollmentId=enr_1&state={S}", true,
       std::pair{"enr_1", "tok_1"}},
      {"snake case", "access_token=tok_2&enrollment_id=enr_2&state={S}", true,
       std::pair{"enr_2", "tok_2"}},
      {"percent-encoded", "accessToken=a%2Bb%3D&enrollmentId=enr_3&state={S}", true,
       std::pair{"enr_3", "a+b="}},
      {"empty camel beside snake", "accessToken=&access_token=tok&enrollmentId=enr&state={S}",
       true, std::nullopt},
      {"no enrollment id", "accessToken=tok&state={S}", true, std::nullopt},
      {"no state", "accessToken=tok&enrollmentId=enr", false, std::nullopt},
      {"empty state", "accessToken=tok&enrollmentId=enr&state=", false, std::nullopt},
      {"state one byte off", "accessToken=tok&enrollmentId=enr&state={S-}", false, std::nullopt},
      {"state longer", "accessToken=tok&enrollmentId=enr&state={S}0", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row needs a fresh server, because an earlier delivery would keep a later one from
    // being sent.
    LinkServer s;
    std::string form = c.form;
    std::string off = s.state;
    // Only the last digit changes, and to one that surely differs: a state ending in "0" ends in
    // "1", any other ends in "0". Length and alphabet stay valid, so only a comparison of the full
    // value can refuse it.
    off.back() = off.back() == '0' ? '1' : '0';
    form = test::replace_all(form, "\\{S-\\}", off);
    form = test::replace_all(form, "\\{S\\}", s.state);
    // The capture begins once the server is up and its page has been read, so it counts only what
    // the callback itself logs.
    log::Capture logs;
    EXPECT_EQ(s.exchange(s.post(form)), c.accepted ? ANSWER_OK : ANSWER_403);
    EXPECT_EQ(logs.count("[TellerCallback] CSRF state mismatch — rejecting callback"),
              c.accepted ? 0u : 1u);
    EXPECT_EQ(s.delivered(c.delivery ? 5000ms : 300ms), c.delivery);
    // Neither a refusal nor a delivery closes the channel.
    EXPECT_FALSE(s.receiver->is_closed());
  }
}

TEST(TellerCallbackServer, OneDeliveryPerServerAndABodyInASecondWriteCounts) {
  LinkServer s;
  const std::string form = "accessToken=tok_late&enrollmentId=enr_late&state=" + s.state;
  std::string request = s.post(form);
  // The 4 steps over the blank line that ends the head, so the first write holds the whole head
  // and no byte of the body.
  size_t head_end = request.find("\r\n\r\n") + 4;
  {
    test::RawConnection c(s.port);
    ASSERT_TRUE(c.send(request.substr(0, head_end)));
    // Without the pause both writes could reach the server in one read, and the case of a late
    // body would go untested.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(c.send(request.substr(head_end)));
    c.read_to_end(15s);
    EXPECT_EQ(c.data(), ANSWER_OK);
  }
  EXPECT_EQ(s.delivered(5s), (std::pair<std::string, std::string>{"enr_late", "tok_late"}));
  // A second valid callback is answered the same and sends nothing.
  EXPECT_EQ(s.exchange(s.post("accessToken=tok_2&enrollmentId=enr_2&state=" + s.state)),
            ANSWER_OK);
  EXPECT_FALSE(s.delivered(300ms));
}

TEST(TellerCallbackServer, SilentAndStalledPeers) {
  auto options = LinkServer::any_port(30s);
  // Half a second is far below the 10s read limits below, so the stalled peers are answered
  // because of the deadline and not because the test gave up.
  options.read_deadline = 500ms;
  LinkServer s(options);
  {
    // Nothing sent, then the peer closes its side: no answer at all.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A bare socket is used here because the test must close only its sending side and still read
    // what comes back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(s.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::shutdown(fd, SHUT_WR);
    // Should the server never close, recv gives up after five seconds with -1 instead of 0, and
    // the test fails rather than hangs.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[64];
    EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);  // closed without a byte
    ::close(fd);
  }
  {
    // A peer that stops before its head ends is answered on what it sent once
    // its read deadline has passed.
    test::RawConnection c(s.port);
    // The request line and Host are complete, but the empty line that ends a head is missing.
    ASSERT_TRUE(c.send("GET /teller/start HTTP/1.1\r\n" + s.host() + "\r\n"));
    c.read_to_end(10s);
    EXPECT_EQ(test::parse_response(c.data()).status, 200);
  }
  {
    // A body announced but never sent: the form is what arrived (no state).
    test::RawConnection c(s.port);
    // The head promises 90 bytes and only the 13 of "accessToken=t" follow. The server must stop
    // waiting and judge those 13, which hold no state.
    std::string head = "POST /teller/callback HTTP/1.1\r\n" + s.host() + "\r\nContent-Length: 90\r\n\r\n";
    ASSERT_TRUE(c.send(head + "accessToken=t"));
    c.read_to_end(10s);
    EXPECT_EQ(c.data(), ANSWER_403);
  }
}

TEST(TellerCallbackServer, LifetimeEndClosesThePortAndTheChannel) {
  for (bool deliver : {false, true}) {
    SCOPED_TRACE(deliver ? "after a delivery" : "undelivered");
    // The capture is set up before the server so that it is in place for the line logged when the
    // lifetime ends.
    log::Capture logs;
    LinkServer s(LinkServer::any_port(1s));
    if (deliver) {
      EXPECT_EQ(s.exchange(s.post("accessToken=t&enrollmentId=e&state=" + s.state)), ANSWER_OK);
      EXPECT_TRUE(s.delivered(5s));
    }
    // The lifetime counts from the start and is not extended by a callback, so 1.5s is past the
    // end in both runs.
    std::this_thread::sleep_for(1500ms);
    test::RawConnection late(s.port);
    EXPECT_FALSE(late.ok());
    if (!deliver) {
      EXPECT_FALSE(s.delivered(5s));
      EXPECT_TRUE(s.receiver->is_closed());
    }
    // The line appears once in both runs, so a delivery neither stops the server early nor
    // silences its timeout.
    EXPECT_EQ(logs.count("[TellerCallback] Timeout after 1s"), 1u);
  }
}

TEST(TellerCallbackServer, StatesAreFreshHexEachTime) {
  std::string a = make_callback_state(), b = make_callback_state();
  EXPECT_TRUE(test::full_match(a, "[0-9a-f]{32}")) << a;
  EXPECT_NE(a, b);
}

TEST(ConnectPage, ValuesAreEscapedForTheirScriptStringsInOnePass) {
  test::EnvVar connect("KIRU_TELLER_CONNECT_URL", "https://cdn.example/a\"b<");
  const std::string hostile = "x'</script><script>alert(1)//";
  // The environment value is itself a placeholder name. If placeholders were replaced one after
  // another, it would turn into 17361; it must come out as it went in. The emoji, U+1F600, lies
  // beyond 16 bits and so needs the surrogate pair d83d de00.
  std::string page = render_connect_page(hostile, 17361, "__PORT__ \xf0\x9f\x98\x80", "0a1b");
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
  EXPECT_NE(page.find("const APP = 'x\\u0027\\u003c\\u002fscript\\u003e\\u003cscript\\u003ealert"
                      "\\u00281\\u0029\\u002f\\u002f';"),
            std::string::npos);
  EXPECT_NE(page.find("environment: '__PORT__\\u0020\\ud83d\\ude00',"), std::string::npos);
  EXPECT_NE(page.find("const CB = 'http://localhost:17361/teller/callback';"), std::string::npos);
  EXPECT_NE(page.find("const ST = '0a1b';"), std::string::npos);
  EXPECT_NE(page.find("<script src=\"https://cdn.example/a&quot;b&lt;/connect/connect.js\">"),
            std::string::npos);
  // __PORT__ is left out of this list because the page rightly contains it as the environment
  // value.
  for (std::string_view placeholder : {"__APP_ID__", "__CSRF_STATE__", "__ENVIRONMENT__"}) {
    EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
  }
  EXPECT_EQ(script_string_escape("ok_1-2.3"), "ok_1-2.3");
  // The byte 0xff cannot occur in UTF-8, so it becomes the replacement character instead of being
  // passed through.
  EXPECT_EQ(script_string_escape("\xff"), "\\ufffd");
}

// The fixed port range itself; tests of this suite share one CTest resource lock.
TEST(TellerPorts, TheEleventhServerFindsNoFreePort) {
  // If something else already holds a port of the range, the expected numbers below cannot come
  // out, so the test is skipped rather than failed.
  if (auto why = test::range_held_reason(TELLER_CALLBACK_FIRST_PORT, TELLER_CALLBACK_LAST_PORT); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TellerCallbackOptions options;
  // The second must be long enough for all ten to be still up when the eleventh is tried, and
  // short enough that the range is soon free again.
  options.lifetime = 1s;
  std::vector<TellerCallbackServer> ten;
  for (int i = 0; i < 10; ++i) {
    auto s = start_teller_callback_server("app", "development", options);
    ASSERT_TRUE(s.has_value()) << s.error();
    // Each server takes the lowest free port, so the first gets 17360 and the tenth 17369.
    EXPECT_EQ(s->port, TELLER_CALLBACK_FIRST_PORT + i);
    ten.push_back(std::move(*s));
  }
  auto eleventh = start_teller_callback_server("app", "development", options);
  ASSERT_FALSE(eleventh.has_value());
  EXPECT_EQ(eleventh.error(), "Could not bind Teller callback server to any port in 17360-17369");
  // Leave the range free for the next test.
  for (TellerCallbackServer& s : ten) {
    // The receive ends empty when the server's lifetime is over and its channel closes, so this
    // waits for the end without a fixed sleep.
    EXPECT_FALSE(s.receiver->recv_for(10s).has_value());
    EXPECT_TRUE(s.receiver->is_closed());
  }
}

}  // namespace
}  // namespace kiru::bank
