/*
 * Talks to the local HTTP bridge over raw sockets, so that malformed, partial and refused requests
 * can be sent exactly as wanted. The fixture starts a server whose handler records its calls, then
 * prepares Host, Origin and Authorization lines that match it. Tests send these lines or altered
 * ones and compare the status with the number of recorded calls, which shows whether a refused
 * request ran anything. Further tests cover the event stream and its cap, exit codes, and a reply
 * that outlives its server.
 */
#include "platform/webview/bridge_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "webview/fixture_assets.h"
#include "webview/raw_http.h"

namespace kiru::platform::webview {
namespace {

using test::http_request;
using test::raw_request;

// A bridge over the fixture page whose handler records every call: "echo"
// resolves with its arguments, anything else is rejected with "no such thing".
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = BridgeServer::start(
        {}, webview_test::fixture_assets(),
        [this](Host&, const Caller& caller, std::string name, json::Value args, Reply reply) {
          // Every call that passed the checks comes from the window "main", locally.
          EXPECT_EQ(caller.window, "main");
          EXPECT_FALSE(caller.remote_url);
          {
            std::lock_guard lock(mutex_);
            // Recorded before the reply is sent, so a test that has its answer already finds the
            // call counted. The lock is there because the handler may run on a thread of the
            // server.
            calls_.push_back(name);
          }
          if (name == "echo") return reply(true, json::dump(args));
          reply(false, "no such thing");
        });
    ASSERT_TRUE(started) << started.error();
    server_ = *started;
    // The port is known once the server has started, and the checks compare Host and Origin with
    // it, so these lines cannot be constants.
    host_ = "Host: 127.0.0.1:" + std::to_string(server_->port());
    origin_ = "Origin: http://127.0.0.1:" + std::to_string(server_->port());
    bearer_ = "Authorization: Bearer " + server_->token();
  }

  size_t call_count() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

  test::RawResponse invoke(const std::vector<std::string>& headers, std::string_view body) {
    return raw_request(server_->port(), http_request("POST", "/__kiru/invoke", headers, body));
  }

  std::shared_ptr<BridgeServer> server_;
  std::string host_, origin_, bearer_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST_F(BridgeTest, ServesThePageAndItsRoutes) {
  // Page files need the right Host but no token; the invoke and event paths ask for the token.
  auto index = raw_request(server_->port(), http_request("GET", "/", {host_}));
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(index.body, "<!doctype html>\n<title>fixture index</title>\n");

  // The query is cut off before the lookup, and "/settings/x" then falls back to the index.
  auto route = raw_request(server_->port(), http_request("GET", "/settings/x?tab=1", {host_}));
  EXPECT_EQ(route.status, 200);
  EXPECT_EQ(route.body, index.body);

  auto image = raw_request(server_->port(), http_request("GET", "/a%20b.png", {host_}));
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.headers["content-type"], "image/png");
  ASSERT_EQ(image.body.size(), 2048u);
  // A byte above 127 arrives unchanged, so the body is not treated as text on the way.
  EXPECT_EQ(static_cast<unsigned char>(image.body[255]), 255);

  // Names under /__kiru/ do not fall back to the index as page routes do; an unknown one is a
  // plain 404.
  EXPECT_EQ(raw_request(server_->port(), http_request("GET", "/__kiru/other", {host_})).status,
            404);
  EXPECT_EQ(raw_request(server_->port(), http_request("DELETE", "/", {host_})).status, 405);
}

TEST_F(BridgeTest, ResolvesAndRejectsCallsThroughTheHandler) {
  auto resolved = invoke({host_, origin_, bearer_, "Content-Type: application/json"},
                         R"({"name":"echo","args":{"b":[1,2],"a":"x"}})");
  EXPECT_EQ(resolved.status, 200);
  EXPECT_EQ(resolved.headers["content-type"], "application/json");
  // The keys were sent as b, a and come back as a, b: the arguments are parsed and written out
  // again, not passed along as text.
  EXPECT_EQ(resolved.body, R"({"a":"x","b":[1,2]})");

  // A missing Origin is accepted, while a wrong one is refused in a later test. Status 422 marks a
  // rejection by the handler and carries its text as the body.
  auto rejected = invoke({host_, bearer_}, R"({"name":"nothing"})");
  EXPECT_EQ(rejected.status, 422);
  EXPECT_EQ(rejected.body, "no such thing");

  // Absent arguments reach the handler as an empty object.
  auto no_args = invoke({host_, bearer_}, R"({"name":"echo"})");
  EXPECT_EQ(no_args.body, "{}");

  // No body, a body that is not an object, a missing name, a name that is not text, and broken
  // JSON: each is answered with 400 before the handler is reached.
  for (std::string_view bad : {"", "[]", R"({"args":{}})", R"({"name":7})", "{nope"}) {
    auto r = invoke({host_, bearer_}, bad);
    EXPECT_EQ(r.status, 400) << bad;
  }
  // The three calls are echo, nothing and echo; the five bad bodies added none.
  EXPECT_EQ(call_count(), 3u);
}

TEST_F(BridgeTest, RefusesCallsThatFailTheChecksAndRunsNothing) {
  const std::string port = std::to_string(server_->port());
  const std::string body = R"({"name":"echo","args":{}})";
  struct Case {
    std::string what;
    std::vector<std::string> headers;
    int status;
  };
  // Token faults give 401, Host and Origin faults 403. The comparison is literal: "localhost" is
  // refused although it usually leads to the same machine, the https Origin differs in its scheme
  // alone, and even the right token is refused when sent twice. The prefix case lacks just the
  // last of 64 characters.
  const Case cases[] = {
      {"no token", {host_}, 401},
      {"wrong token", {host_, "Authorization: Bearer " + std::string(64, '0')}, 401},
      {"token without Bearer", {host_, "Authorization: " + server_->token()}, 401},
      {"token prefix", {host_, "Authorization: Bearer " + server_->token().substr(0, 63)}, 401},
      {"two tokens", {host_, bearer_, bearer_}, 401},
      {"foreign Host", {"Host: evil.example:" + port, bearer_}, 403},
      {"other port", {"Host: 127.0.0.1:1", bearer_}, 403},
      {"localhost", {"Host: localhost:" + port, bearer_}, 403},
      {"no Host", {bearer_}, 403},
      {"foreign Origin", {host_, "Origin: http://evil.example", bearer_}, 403},
      {"null Origin", {host_, "Origin: null", bearer_}, 403},
      {"https Origin", {host_, "Origin: https://127.0.0.1:" + port, bearer_}, 403},
  };
  for (const Case& c : cases) {
    // Written out by hand so that the request holds just the listed headers; the "no Host" case
    // depends on that.
    std::string request = "POST /__kiru/invoke HTTP/1.1\r\n";
    for (const std::string& h : c.headers) request += h + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    request += body;
    auto r = raw_request(server_->port(), request);
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  // Assets are refused on a foreign Host too (DNS rebinding).
  EXPECT_EQ(raw_request(server_->port(), http_request("GET", "/", {"Host: evil.example:" + port}))
                .status,
            403);
  // Several of these requests carried the right token and a valid body, so a zero here shows that
  // the other checks stop a call too.
  EXPECT_EQ(call_count(), 0u);
  // Host and token are right here, which leaves the method as the reason for the refusal.
  EXPECT_EQ(raw_request(server_->port(), http_request("GET", "/__kiru/invoke", {host_, bearer_}))
                .status,
            405);
}

TEST_F(BridgeTest, RefusesOnTheHeadWithoutWaitingForTheBody) {
  const std::string port = std::to_string(server_->port());
  struct Case {
    std::string what;
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"no token", {host_, origin_}, 401},
      {"foreign Host", {"Host: evil.example:" + port, bearer_}, 403},
      {"foreign Origin", {host_, "Origin: http://evil.example", bearer_}, 403},
  };
  for (const Case& c : cases) {
    // A 30 MB body is announced and never sent: the answer must come from the head.
    std::string head = "POST /__kiru/invoke HTTP/1.1\r\n";
    for (const std::string& h : c.headers) head += h + "\r\n";
    head += "Content-Length: 30000000\r\n\r\n{\"name\":";
    test::RawConnection conn(server_->port());
    ASSERT_TRUE(conn.ok() && conn.send(head)) << c.what;
    // Returns early if the server answers and closes; a server waiting for the announced body
    // would still be silent after ten seconds.
    conn.read_to_end(std::chrono::seconds(10));
    auto r = test::parse_response(conn.data());
    EXPECT_EQ(r.status, c.status) << c.what;
    // The connection cannot be reused, because the rest of the announced body would be read as the
    // start of the next request.
    EXPECT_EQ(r.headers["connection"], "close") << c.what;
  }
  EXPECT_EQ(call_count(), 0u);
  // Shows that the abandoned uploads did not leave the server unable to take a normal call.
  auto resolved = invoke({host_, origin_, bearer_}, R"({"name":"echo","args":{"a":1}})");
  EXPECT_EQ(resolved.status, 200);
}

TEST_F(BridgeTest, ArgumentsNestedPastTheLimitAreRefusedBeforeAnyCall) {
  // The body object is one level, so args of depth - 1 levels make a body of `depth`.
  for (size_t depth : {255u, 256u, 257u, 1'000'000u}) {
    // With depth 256 there are 255 brackets inside the body object, which is still accepted; 257
    // is the first refusal. At a million levels a parser that recursed without a limit would run
    // out of stack, so the limit has to apply during parsing.
    const std::string body = R"({"name":"echo","args":)" + std::string(depth - 1, '[') +
                             std::string(depth - 1, ']') + "}";
    auto r = invoke({host_, origin_, bearer_}, body);
    EXPECT_EQ(r.status, depth <= 256 ? 200 : 400) << depth;
  }
  // Depths 255 and 256 reached the handler, the other two did not.
  EXPECT_EQ(call_count(), 2u);
}

TEST_F(BridgeTest, TheEventStreamNeedsTheTokenAndCarriesEveryEvent) {
  // Without a token, with an empty one and with a wrong one. It travels in the query because a
  // browser's EventSource cannot set request headers.
  for (std::string target : {std::string("/__kiru/events"), std::string("/__kiru/events?token="),
                             "/__kiru/events?token=" + std::string(64, 'a')}) {
    EXPECT_EQ(raw_request(server_->port(), http_request("GET", target, {host_})).status, 401)
        << target;
  }

  test::RawConnection stream(server_->port());
  // The token is not the first parameter here, so it has to be found by name.
  ASSERT_TRUE(stream.send(http_request(
      "GET", "/__kiru/events?x=1&token=" + server_->token(), {host_, "Accept: text/event-stream"})));
  // Events go to streams that are already open, so the test waits for this greeting before it
  // emits. A line that starts with a colon is a comment in the event stream format and raises no
  // event in the page.
  ASSERT_TRUE(stream.read_until(": connected\n\n"));
  EXPECT_NE(stream.data().find("Content-Type: text/event-stream"), std::string::npos);

  server_->emit("backend_ready", json::Value::object());
  server_->emit("kiru://notification", json::Value{{"title", "a\nb"}, {"n", 2}});
  ASSERT_TRUE(stream.read_until("kiru://notification"));
  ASSERT_TRUE(stream.read_until("}}\n\n"));
  const std::string& data = stream.data();
  // A record ends at a blank line. The line break in the second title therefore has to stay
  // escaped inside the JSON, or it would split the data line.
  size_t first = data.find("data: {\"event\":\"backend_ready\",\"payload\":{}}\n\n");
  size_t second = data.find(
      "data: {\"event\":\"kiru://notification\",\"payload\":{\"n\":2,\"title\":\"a\\nb\"}}\n\n");
  ASSERT_NE(first, std::string::npos) << data;
  ASSERT_NE(second, std::string::npos) << data;
  EXPECT_LT(first, second);
}

// A page that opens stream after stream (and never closes one) must not take the
// calls' room: the oldest streams are closed, the newest carry the events.
TEST_F(BridgeTest, EventStreamsHaveACapOfTheirOwnAndCallsAlwaysFindRoom) {
  // Ten times the 16 streams that may stay open, so most of them have to be closed by the server.
  constexpr size_t STREAMS = 160;
  std::vector<std::unique_ptr<test::RawConnection>> streams;
  for (size_t i = 0; i < STREAMS; ++i) {
    auto stream = std::make_unique<test::RawConnection>(server_->port());
    ASSERT_TRUE(stream->send(http_request("GET", "/__kiru/events?token=" + server_->token(), {host_})));
    // Waiting for each greeting before opening the next stream makes the index match the age,
    // which the check on older streams relies on.
    ASSERT_TRUE(stream->read_until(": connected\n\n")) << "stream " << i;
    // Held until the end of the test, so no stream ends because the client closed it.
    streams.push_back(std::move(stream));
  }
  auto answered = invoke({host_, bearer_}, R"({"name":"echo","args":[1]})");
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, "[1]");

  server_->emit("backend_ready", json::Value::object());
  size_t open = 0;
  for (size_t i = 0; i < STREAMS; ++i) {
    if (streams[i]->read_until("backend_ready")) {
      ++open;
      // Indexes 144 to 159 are the newest 16; an event on any lower one means the wrong stream was
      // closed.
      EXPECT_GE(i, STREAMS - 16) << "an older stream outlived a newer one";
    } else {
      // A stream without the event must have been closed by the server; one that is open but
      // silent would be a lost event.
      EXPECT_TRUE(streams[i]->ended()) << "stream " << i;
    }
  }
  EXPECT_GE(open, 1u);
  EXPECT_LE(open, 16u);
  // The newest stream must be among the survivors, since it belongs to the page opened last.
  EXPECT_TRUE(streams.back()->data().find("backend_ready") != std::string::npos);
}

TEST_F(BridgeTest, ExitRequestsEndWaitWithTheirCode) {
  // Both requests come before wait() is called, so the code has to be kept until someone waits for
  // it.
  server_->request_exit(3);
  server_->request_exit(4);  // the first one counts
  EXPECT_EQ(server_->wait(), 3);
}

TEST(BridgeServer, TokensDifferPerLaunchAndTheUrlCarriesIt) {
  // The handler is empty because this test sends no calls.
  auto a = BridgeServer::start({}, webview_test::fixture_assets(), {});
  auto b = BridgeServer::start({}, webview_test::fixture_assets(), {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->token().size(), 64u);
  EXPECT_NE((*a)->token(), (*b)->token());
  // The token stands after "#", a part of the address that browsers do not send to the server.
  EXPECT_EQ((*a)->page_url(), "http://127.0.0.1:" + std::to_string((*a)->port()) +
                                  "/#token=" + (*a)->token());
  // The port is taken: a second server on it fails with the reason.
  BridgeOptions same;
  same.port = (*a)->port();
  auto clash = BridgeServer::start(same, webview_test::fixture_assets(), {});
  ASSERT_FALSE(clash);
  // The text after the colon comes from the system and can vary, so only the start is compared.
  EXPECT_TRUE(clash.error().starts_with("cannot listen on 127.0.0.1:" +
                                        std::to_string(same.port) + ": "))
      << clash.error();
}

TEST(BridgeServer, AnAnswerAfterTheServerIsGoneIsDropped) {
  // Declared outside the block so that the reply outlives the server, which is destroyed at the
  // block's end while the call is still unanswered.
  Reply kept;
  std::atomic<bool> called{false};
  {
    auto server = BridgeServer::start({}, webview_test::fixture_assets(),
                                      [&](Host&, const Caller&, std::string, json::Value, Reply reply) {
                                        // The reply is stored before the flag is set. Once the
                                        // test sees the atomic flag as true, it can use the reply
                                        // from its own thread.
                                        kept = std::move(reply);
                                        called = true;
                                      });
    ASSERT_TRUE(server);
    std::string port = std::to_string((*server)->port());
    test::RawConnection c((*server)->port());
    ASSERT_TRUE(c.send(http_request("POST", "/__kiru/invoke",
                                    {"Host: 127.0.0.1:" + port,
                                     "Authorization: Bearer " + (*server)->token()},
                                    R"({"name":"slow"})")));
    // Waits up to 3000 times 10 ms, half a minute, for the handler to run; no response will come,
    // because the reply is held back.
    for (int i = 0; i < 3000 && !called; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(called);
  }
  kept(true, "null");  // must not touch the destroyed server
}

}  // namespace
}  // namespace kiru::platform::webview
