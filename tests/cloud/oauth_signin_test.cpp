// Browser sign-in attempts: the state source, the address handed to the opener,
// the completion against the fake cloud (focus, event, session), the fixed port
// range, and `kiru invoke cloud_oauth_login`.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud/client.h"
#include "cloud/cloud_state.h"
#include "cloud/commands.h"
#include "cloud/oauth_signin.h"
#include "cloud_invoke_fixture.h"
#include "commands/app_handle.h"
#include "common/log.h"
#include "fakes/fake_cloud.h"
#include "fakes/test_certs.h"
#include "platform/loopback.h"
#include "relay/relay_state.h"
#include "support/env.h"
#include "support/ports.h"
#include "webview/raw_http.h"
#include "support/pattern.h"

namespace kiru::cloud::testing {
namespace {

using namespace std::chrono_literals;
using fakes::FakeResponse;

// Sign-in attempts run here from the random state through the opened address to the event the page
// receives. A test starts an attempt, reads port and state from the address given to the recorded
// opener, plays the browser by calling that port, and waits for the event. The fake cloud verifies
// the tokens in between. The attempt finishes on another thread, so the recorded log and the
// session are read under their locks, and the teardown lets waiting attempts report before their
// host is destroyed.
TEST(OAuthState, ThirtyTwoCharactersFromTheTopSixBits) {
  // 62 and 63 in the top six bits are drawn again; the low bits do not matter.
  std::deque<uint32_t> values = {62u << 26, 63u << 26 | 5, 0u, 25u << 26 | 0x3ffffff, 26u << 26,
                                 61u << 26};
  for (int i = 0; i < 28; ++i) values.push_back(static_cast<uint32_t>(i) << 26);
  auto next = [&values] {
    uint32_t v = values.front();
    values.pop_front();
    return v;
  };
  // The 34 queued draws lose two to the redraw rule. The values 0, 25, 26 and 61 give "AZa9", then
  // 0 to 27 give A to Z, a and b, which makes 4 + 28 = 32 characters. The queue holds no spare
  // value for a further draw.
  EXPECT_EQ(make_oauth_state(next), "AZa9ABCDEFGHIJKLMNOPQRSTUVWXYZab");
  const std::string random = make_oauth_state();
  EXPECT_EQ(random.size(), 32u);
  EXPECT_TRUE(test::full_match(random, "[A-Za-z0-9]{32}"));
  EXPECT_NE(make_oauth_state(), random);
}

// The page's side of an attempt: the events, the focus requests and the opened
// addresses, in order.
struct RecordingHost {
  // The hooks keep a pointer to this object and may run on an attempt's thread, so they lock
  // before recording, and the host must outlive the attempts that report to it.
  RecordingHost() {
    app.add_event_sink([this](std::string_view event, const json::Value& payload) {
      std::lock_guard lock(mutex);
      log.push_back("event " + std::string(event) + " " + json::dump(payload));
      changed.notify_all();
    });
    app.set_opener([this](const std::vector<std::string>& argv) -> Status {
      std::lock_guard lock(mutex);
      opened.push_back(argv);
      return {};
    });
  }
  void with_window(std::string label) {
    app.set_focus_hook([this, label](std::string_view wanted) -> Status {
      // A refused focus returns before anything is recorded, so a "focus" line in the log means
      // that the window was found.
      if (wanted != label) return fail("no window");
      std::lock_guard lock(mutex);
      log.push_back("focus " + std::string(wanted));
      return {};
    });
  }
  // The log once it holds `events` events (or after 10 s).
  std::vector<std::string> after_events(size_t events) {
    std::unique_lock lock(mutex);
    // When the 10 s run out the log is returned as it stands, so the caller's comparison fails and
    // shows what did arrive.
    changed.wait_for(lock, 10s, [&] {
      // Only events count towards the total. A successful attempt with a window therefore leaves
      // two lines in the log for one event.
      return std::count_if(log.begin(), log.end(),
                           [](const std::string& l) { return l.starts_with("event "); }) >=
             static_cast<long>(events);
    });
    return log;
  }

  commands::AppHandle app;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log;
  std::vector<std::vector<std::string>> opened;
};

class OAuthAttempt : public CloudHome {
 protected:
  void SetUp() override {
    CloudHome::SetUp();
    state_ = std::make_shared<CloudState>();
    // The address variables are members and so already set when SetUp runs; the client has to be
    // built after them to reach the fake.
    state_->session.cloud_client = build_cloud_client();
    ASSERT_TRUE(state_->session.cloud_client);
    host_.app.manage(state_);
    host_.app.manage(relay_);
    // Tests send back this account's tokens "A" and "R", and its id "u1" is what a verified
    // sign-in reports.
    cloud_.add_account({"o@x", "pw", {{"id", "u1"}}, "A", "R"});
  }
  // An attempt's task outlives its test and reports to this host: the attempts still
  // waiting get an error callback and report now, not after the host is gone (the
  // suite's later tests share the process).
  void TearDown() override {
    std::vector<std::vector<std::string>> opened;
    {
      // The list is copied and the lock released before any callback is sent, because the
      // resulting event needs the same lock to be recorded.
      std::lock_guard lock(host_.mutex);
      opened = host_.opened;
    }
    for (const auto& argv : opened) {
      if (argv.size() < 2) continue;
      auto m = test::search(argv[1], R"(local_port=(\d+)&state=(\w+)$)");
      if (!m) continue;
      callback(static_cast<uint16_t>(std::stoi((*m)[1])), "state=" + (*m)[2] + "&error=ended");
    }
    // Each opened address belongs to an attempt that reports one event, whether it ended in the
    // test or by the callback above, so the two counts must meet.
    host_.after_events(opened.size());
    CloudHome::TearDown();
  }
  static OAuthAttemptOptions quick(std::chrono::milliseconds lifetime = 30s) {
    OAuthAttemptOptions o;
    o.server.first_port = 0;
    o.server.last_port = 0;
    o.server.lifetime = lifetime;
    // The attempt waits just as long as its server lives, so a short lifetime also gives a quick
    // time-out.
    o.wait = lifetime;
    return o;
  }
  // The port and state of the n-th opened address.
  std::pair<uint16_t, std::string> attempt(size_t n) {
    std::lock_guard lock(host_.mutex);
    EXPECT_GT(host_.opened.size(), n);
    // A function that returns a value cannot use the ASSERT macros, so it notes the failure and
    // hands back port 0 with an empty state.
    if (host_.opened.size() <= n) return {};
    const std::string& address = host_.opened[n].at(1);
    auto m = test::search(address, R"(/auth/[^?]*\?client=desktop&local_port=(\d+)&state=(\w+)$)");
    EXPECT_TRUE(m) << address;
    if (!m) return {};
    return {static_cast<uint16_t>(std::stoi((*m)[1])), (*m)[2]};
  }
  static std::string callback(uint16_t port, const std::string& query) {
    // The name "localhost" with the right port has to pass the server's Host check too. Only the
    // page body is returned.
    return test::raw_request(port, test::http_request("GET", "/auth/callback?" + query,
                                                       {"Host: localhost:" + std::to_string(port)}))
        .body;
  }

  fakes::TrustTestCa trust_;
  fakes::FakeCloud cloud_;
  // Declared after the fake cloud, because members are initialized in declaration order and this
  // one asks the fake for its address.
  test::EnvVar auth_env_{"KIRU_CLOUD_AUTH_URL", cloud_.auth_url().c_str()};
  test::EnvVar api_env_{"KIRU_CLOUD_API_URL", cloud_.api_url().c_str()};
  std::shared_ptr<CloudState> state_;
  std::shared_ptr<relay::RelayState> relay_ = std::make_shared<relay::RelayState>();
  RecordingHost host_;
};

TEST_F(OAuthAttempt, TheAddressNamesProviderPortAndState) {
  // The answer comes before any callback, and the opened addresses are read right after the calls,
  // so the opener has to run before start_oauth_attempt returns.
  ASSERT_EQ(json::dump(*start_oauth_attempt("google", *state_, host_.app, quick())),
            R"({"status":"connecting"})");
  ASSERT_EQ(json::dump(*start_oauth_attempt("a&b/c", *state_, host_.app, quick())),
            R"({"status":"connecting"})");
  std::lock_guard lock(host_.mutex);
  ASSERT_EQ(host_.opened.size(), 2u);
  EXPECT_EQ(host_.opened[0][0], "xdg-open");
  EXPECT_TRUE(test::full_match(host_.opened[0][1], "^" + cloud_.auth_url() +
                               R"(/auth/google\?client=desktop&local_port=\d+&state=[A-Za-z0-9]{32}$)"))
      << host_.opened[0][1];
  // The provider name is percent-encoded, so its ampersand and slash stay within one path segment
  // instead of starting a parameter or a new segment.
  EXPECT_NE(host_.opened[1][1].find("/auth/a%26b%2Fc?client=desktop&local_port="),
            std::string::npos)
      << host_.opened[1][1];
}

TEST_F(OAuthAttempt, VerifiedTokensFocusTheWindowThenTellThePage) {
  host_.with_window("main");
  log::Capture capture;
  ASSERT_TRUE(start_oauth_attempt("google", *state_, host_.app, quick()));
  auto [port, oauth_state] = attempt(0);
  {
    // The pending state must already be stored when the call returns, since the browser could
    // answer at once.
    std::lock_guard lock(state_->mutex);
    EXPECT_EQ(state_->session.pending_oauth_state, oauth_state);
  }
  EXPECT_NE(callback(port, "state=" + oauth_state + "&access_token=A&refresh_token=R")
                .find("Kiru - Login Successful"),
            std::string::npos);
  // The order matters as well as the content: the window is focused before the page is told.
  EXPECT_EQ(host_.after_events(1),
            (std::vector<std::string>{
                "focus main",
                R"(event cloud_oauth_complete {"result":{"account":{"id":"u1"},"status":"ok"},"success":true})"}));
  auto me = cloud_.requests_to("/auth/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("Authorization"), "Bearer A");
  EXPECT_TRUE(exists("auth.json"));
  {
    std::lock_guard lock(state_->mutex);
    EXPECT_EQ(state_->session.auth_token, "A");
  }
  for (const auto& line : capture.lines()) {
    // A bare "A" would match ordinary log text, so the search is for the value as it stands in the
    // callback's query.
    EXPECT_EQ(line.message.find("=A"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("refresh_token=R"), std::string::npos) << line.message;
  }
}

TEST_F(OAuthAttempt, OutcomesWithoutAWindowOrWithoutVerification) {
  // No window "main": the event all the same.
  host_.with_window("other");
  ASSERT_TRUE(start_oauth_attempt("google", *state_, host_.app, quick()));
  auto first = attempt(0);
  callback(first.first, "state=" + first.second + "&access_token=A");
  auto log = host_.after_events(1);
  // One entry means that the refused focus left no line and did not hold back the event.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].ends_with(R"("success":true})")) << log[0];

  // Rejected tokens: the verification's message, no focus, the session as it was.
  cloud_.script("GET", "/auth/me", FakeResponse::json(401, R"({"detail":"bad"})"));
  // The window exists from here on, so a missing focus line below is due to the rejected tokens
  // and not to the window.
  host_.with_window("main");
  ASSERT_TRUE(start_oauth_attempt("google", *state_, host_.app, quick()));
  auto second = attempt(1);
  EXPECT_NE(second, first);  // its own state and port
  callback(second.first, "state=" + second.second + "&access_token=X&refresh_token=Y");
  log = host_.after_events(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], R"(event cloud_oauth_complete {"error":"bad","success":false})");
  {
    std::lock_guard lock(state_->mutex);
    // "A" comes from the first attempt; the rejected "X" must not replace it.
    EXPECT_EQ(state_->session.auth_token, "A");
  }

  // An error callback: its message, unchanged.
  ASSERT_TRUE(start_oauth_attempt("google", *state_, host_.app, quick()));
  auto third = attempt(2);
  callback(third.first, "state=" + third.second + "&error=access_denied");
  log = host_.after_events(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2],
            R"(event cloud_oauth_complete {"error":"OAuth error: access_denied","success":false})");
}

TEST_F(OAuthAttempt, NoUsableCallbackEndsAsATimeOut) {
  ASSERT_TRUE(start_oauth_attempt("google", *state_, host_.app, quick(500ms)));
  auto [port, oauth_state] = attempt(0);
  callback(port, "state=" + oauth_state + "&access_token=");  // a page, nothing delivered
  EXPECT_EQ(host_.after_events(1),
            (std::vector<std::string>{
                R"(event cloud_oauth_complete {"error":"Login timed out. Please try again.","success":false})"}));
  // The event can come slightly before the server lets go of its port, so the test allows 200 ms
  // before it expects a refusal.
  std::this_thread::sleep_for(200ms);
  test::RawConnection late(port);
  EXPECT_FALSE(late.ok());
}

TEST_F(OAuthAttempt, TokenLoginAnswersWhatTheEventCarries) {
  auto ok = cloud_oauth_login("A", "R", *state_, *relay_);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(json::dump(*ok), R"({"account":{"id":"u1"},"status":"ok"})");
  cloud_.script("GET", "/auth/me", FakeResponse::json(401, R"({"detail":"bad"})"));
  EXPECT_EQ(cloud_oauth_login("A", "R", *state_, *relay_).error(), "bad");
}

// The fixed range 17343-17352 (CTest resource lock).
class OAuthPorts : public OAuthAttempt {
 protected:
  void SetUp() override {
    OAuthAttempt::SetUp();
    // Skips the test when the range is already in use, since the exact port numbers expected below
    // would then be wrong.
    if (auto why = test::range_held_reason(OAUTH_CALLBACK_FIRST_PORT, OAUTH_CALLBACK_LAST_PORT); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  // Holds the first `count` ports of the range (waiting for an ended attempt's
  // server to let go of its port).
  void occupy(size_t count) {
    // Continues after the ports already held: occupy(1) followed by occupy(10) binds nine more.
    for (size_t i = held_.size(); i < count; ++i) {
      const auto p = static_cast<uint16_t>(OAUTH_CALLBACK_FIRST_PORT + i);
      auto s = platform::loopback::Server::bind(p, p);
      // Sixty tries 50 ms apart allow about 3 s for an ending server to release the port.
      for (int tries = 0; !s && tries < 60; ++tries) {
        std::this_thread::sleep_for(50ms);
        s = platform::loopback::Server::bind(p, p);
      }
      ASSERT_TRUE(s) << s.error();
      held_.push_back(*s);
    }
  }
  void TearDown() override {
    // Gives the ports back before the shared teardown.
    for (auto& s : held_) s.stop();
    OAuthAttempt::TearDown();
  }
  std::vector<platform::loopback::Server> held_;
};

TEST_F(OAuthPorts, TheNextFreePortOrAClearRefusal) {
  // The 300 ms lifetime lets the first attempt end soon, so that its port can be taken for the
  // second half of the test.
  OAuthAttemptOptions o = quick(300ms);
  o.server.first_port = OAUTH_CALLBACK_FIRST_PORT;
  o.server.last_port = OAUTH_CALLBACK_LAST_PORT;
  occupy(1);
  ASSERT_TRUE(start_oauth_attempt("google", *state_, host_.app, o));
  // 17343 is held by the test, so the attempt moves on to the next port.
  EXPECT_EQ(attempt(0).first, 17344);
  host_.after_events(1);  // its time-out

  occupy(10);
  auto refused = start_oauth_attempt("google", *state_, host_.app, o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Failed to start callback server: Could not bind OAuth callback server to any port in "
            "17343-17352");
  // Twice the attempt's lifetime: a task started by mistake for the refused attempt would have
  // reported its time-out by now.
  std::this_thread::sleep_for(600ms);
  std::lock_guard lock(host_.mutex);
  EXPECT_EQ(host_.opened.size(), 1u);  // no browser for the refused one
  EXPECT_EQ(std::count_if(host_.log.begin(), host_.log.end(),
                          [](const std::string& l) { return l.starts_with("event "); }),
            1);  // and no task
  std::lock_guard session(state_->mutex);
  // A pending state is still set after the time-out and the refusal; the check does not ask which
  // attempt it belongs to.
  EXPECT_TRUE(state_->session.pending_oauth_state.has_value());
}

class OAuthLoginInvoke : public CloudInvoke {};

TEST_F(OAuthLoginInvoke, VerifiesTokensFromThePage) {
  cloud_.add_account({"o@x", "pw", {{"id", "u1"}}, "A", "R"});
  EXPECT_EQ(resolved("cloud_oauth_login", {{"access_token", "A"}, {"refresh_token", "R"}}),
            R"({"account":{"id":"u1"},"status":"ok"})");
  cloud_.script("GET", "/auth/me", FakeResponse::json(401, R"({"detail":"bad"})"));
  auto rejected = invoke("cloud_oauth_login", {{"access_token", "A"}, {"refresh_token", "R"}});
  EXPECT_EQ(rejected.exit_code, 1);
  EXPECT_EQ(rejection(rejected), "bad");
  // The refresh token is a required key here, although a browser callback without one is accepted
  // and delivers it as empty text.
  auto missing = invoke("cloud_oauth_login", {{"access_token", "A"}});
  EXPECT_EQ(rejection(missing), "command cloud_oauth_login missing required key refresh_token");
}

}  // namespace
}  // namespace kiru::cloud::testing
