// The relay session against the fake relay: the upgrade and hello, failures and
// back-off, message handling, replies, the rate limit, keep-alive and stopping.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <stdexcept>

#include "common/text.h"
#include "relay/device_identity.h"
#include "relay/relay_state.h"
#include "relay/session_fixture.h"
#include "relay/relay_log_testing.h"

namespace kiru::relay {
namespace {

using namespace std::chrono_literals;
using testing::RelaySessionTest;
using fakes::RelayFrame;

// Runs the session code against a fake relay and checks both ends: what the fake received and what
// the desktop logged, dispatched or counted. start_loop runs the reconnecting relay_loop,
// connect_session a single run_relay_session whose result is read after stop(). Tests send from
// the fake, wait for a number of texts or log lines, then compare. A hello is a text too, so a
// wait for replies adds one for each connection made. The helper here builds a command with the
// client id by which the rate limit counts.
std::string relay_command(const std::string& req_id, const std::string& client = "phone") {
  return json::dump(json::Value{{"req_id", req_id}, {"cmd", "c"}, {"client_id", client}});
}

class RelaySession : public RelaySessionTest {};

TEST_F(RelaySession, UpgradesGreetsAndLogsWithoutTheToken) {
  start_loop("tok");
  ASSERT_TRUE(fake_.wait_texts(1, 10s)) << ::testing::PrintToString(log_lines());
  // The fake can hold the hello before the desktop has logged it, so the exact log comparison
  // below needs this second wait.
  ASSERT_TRUE(wait_log("sent hello"));
  const std::string id = load_or_create_device_id();

  auto upgrades = fake_.upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].method, "GET");
  EXPECT_EQ(upgrades[0].target, "/desktop/relay");
  EXPECT_EQ(upgrades[0].header("X-Client"), "desktop");
  // The token travels as a second offered subprotocol, "bearer-" plus the token, and the relay is
  // expected to answer with the first.
  EXPECT_EQ(upgrades[0].header("Sec-WebSocket-Protocol"), "relay-v1, bearer-tok");
  auto frames = fake_.frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].kind, RelayFrame::Kind::Text);
  EXPECT_EQ(frames[0].payload, R"({"device_id":")" + id + R"(","device_name":"Kiru Desktop","type":"hello"})");

  std::vector<std::string> expected = {
      "relay_loop started, device_id=" + id + ", device_name=Kiru Desktop",
      "jwt length=3",
      "connecting to " + fake_.url(),
      "starting WebSocket connection attempt",
      "WebSocket connected! HTTP status=101 Switching Protocols",
      "sent hello (device_id=" + id + ")",
  };
  EXPECT_EQ(log_lines(), expected);
  flush_relay_log();
  EXPECT_FALSE(text::contains(files::read_file(relay_debug_log_path()).value_or(""), "tok"));
}

TEST_F(RelaySession, ConnectionFailuresAreLoggedAndBackOff) {
  // This relay presents a certificate from a CA the desktop does not trust, so its connections
  // must fail in the handshake, before an upgrade is sent.
  fakes::FakeRelay foreign({fakes::TestPki::shared().other_server.cert_pem,
                            fakes::TestPki::shared().other_server.key_pem});
  const std::string ws_url = "ws://127.0.0.1:" + std::to_string(fake_.port()) + "/desktop/relay";
  struct Case {
    std::string what;
    std::string token;
    int status;
    std::optional<std::string> protocol;
    std::string url;
    std::string error;        // part of the logged error
    bool reaches_fake;        // a TCP connection to the fake is made
  };
  const Case cases[] = {
      {"control byte in the token", "t\nx", 101, "relay-v1", fake_.url(),
       "invalid header value for Sec-WebSocket-Protocol", false},
      {"upgrade refused", "tok", 403, "relay-v1", fake_.url(), "HTTP error: 403 Forbidden", true},
      {"no subprotocol answered", "tok", 101, std::nullopt, fake_.url(), "names no subprotocol", true},
      {"another subprotocol", "tok", 101, "other", fake_.url(), "not offered", true},
      {"certificate of an unknown CA", "tok", 101, "relay-v1", foreign.url(), "TLS handshake failed", false},
      {"not wss", "tok", 101, "relay-v1", ws_url, "only wss", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With the log removed, the wait for three errors and the checks on them see this case's lines
    // only.
    std::filesystem::remove(relay_debug_log_path());
    size_t before = fake_.connections();
    fake_.answer_status(c.status);
    fake_.answer_subprotocol(c.protocol);
    url_.set(c.url);
    start_loop(c.token);
    ASSERT_TRUE(wait_log("connection error: ", 3));
    stop();
    auto errors = log_lines_starting("connection error: ");
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(text::contains(errors[i], c.error)) << errors[i];
      // The waits double: 1 << i gives 1s, 2s and 4s. The line names the number of back-off units,
      // which are 20 ms in this fixture, so the real waits are far shorter than logged.
      EXPECT_TRUE(errors[i].ends_with(fmt::format(" \u2014 retrying in {}s", 1 << i))) << errors[i];
    }
    EXPECT_EQ(fake_.connections() > before, c.reaches_fake);
    EXPECT_TRUE(log_lines_starting("WebSocket connected!").empty());
  }
  EXPECT_GE(foreign.failed_handshakes(), 3u);
  EXPECT_TRUE(foreign.upgrades().empty());
}

TEST_F(RelaySession, BackOffIsCappedAndAnOrderlyEndResetsIt) {
  settings_.backoff_unit = 1ms;
  fake_.answer_status(403);
  start_loop();
  ASSERT_TRUE(wait_log("connection error: ", 8));
  stop();
  std::vector<std::string> waits;
  for (const auto& line : log_lines_starting("connection error: ")) {
    // Keeps what follows the last space, so "retrying in 16s" gives "16s".
    waits.push_back(line.substr(line.rfind(' ') + 1));
  }
  // The loop may have logged more failures before stop() took effect; only the first eight are
  // compared.
  waits.resize(8);
  // The sixth wait would be 32 by doubling and is held at 30 from there on.
  EXPECT_EQ(waits, (std::vector<std::string>{"1s", "2s", "4s", "8s", "16s", "30s", "30s", "30s"}));

  std::filesystem::remove(relay_debug_log_path());
  // After the second failure the loop waits two units, 200 ms, which leaves time to switch the
  // fake to accepting.
  settings_.backoff_unit = 100ms;
  start_loop();
  ASSERT_TRUE(wait_log("connection error: ", 2));
  fake_.answer_status(101);
  ASSERT_TRUE(fake_.wait_accepted(1, 10s));
  ASSERT_TRUE(fake_.wait_texts(1, 10s));
  // The refusal is set before the Close goes out, so the immediate reconnect meets it. Had the
  // back-off not been reset, that third failure would say 4s instead of 1s.
  fake_.answer_status(403);
  fake_.send_close();
  ASSERT_TRUE(wait_log("connection error: ", 3));
  auto lines = log_lines();
  auto clean = std::find(lines.begin(), lines.end(), "connection closed cleanly \u2014 reconnecting immediately");
  ASSERT_NE(clean, lines.end());
  auto next_error = std::find_if(clean, lines.end(), [](const std::string& l) { return l.starts_with("connection error: "); });
  ASSERT_NE(next_error, lines.end());
  EXPECT_TRUE(next_error->ends_with("retrying in 1s")) << *next_error;
}

// Sends one message of each kind in a fixed order on one connection. Replies come in that order,
// so the list of replies also shows which messages got none, and the good one at the end shows
// that the bad ones did not end the session.
TEST_F(RelaySession, MessagesAreReadByTheirRules) {
  connect_session();
  fake_.send_text(R"({"type":"ping","req_id":"r","cmd":"job_list"})");
  fake_.send_text(R"({"req_id":"r2","cmd":"no_params","client_id":"phone"})");
  fake_.send_text(R"({"req_id":"r3","cmd":"null_params","params":null,"client_id":7})");
  fake_.send_text(R"({"req_id":5,"cmd":"numeric_req_id"})");
  fake_.send_text(R"({"req_id":"r4","cmd":""})");
  fake_.send_binary("{\"req_id\":\"r5\",\"cmd\":\"\xff\"}");
  fake_.send_text("not json");
  fake_.send_binary(R"({"req_id":"r6","cmd":"binary","params":[1]})");
  fake_.send_pong(R"({"req_id":"r7","cmd":"pong"})");
  fake_.send_pong("");
  fake_.send_text(R"({"req_id":"r8","cmd":"last"})");
  // Seven texts are the hello, the pong and five replies; r8 was sent last, so its reply means the
  // earlier messages have been handled.
  ASSERT_TRUE(fake_.wait_texts(7, 10s));

  // Missing params reach the dispatcher as {}, while an explicit null stays null. The ping gets
  // its pong although it also carries a req_id and a cmd, and a command in a Pong frame is run
  // like one in a text.
  EXPECT_EQ(sent_after_hello(), (std::vector<std::string>{
                                    R"({"type":"pong"})",
                                    R"({"data":{},"error":null,"req_id":"r2"})",
                                    R"({"data":null,"error":null,"req_id":"r3"})",
                                    R"({"data":[1],"error":null,"req_id":"r6"})",
                                    R"({"data":{},"error":null,"req_id":"r7"})",
                                    R"({"data":{},"error":null,"req_id":"r8"})",
                                }));
  std::vector<std::string> names;
  for (const auto& call : calls()) names.push_back(call.cmd);
  EXPECT_EQ(names, (std::vector<std::string>{"no_params", "null_params", "binary", "pong", "last"}));
  EXPECT_EQ(log_lines_starting("received cmd=").size(), 5u);
  EXPECT_EQ(log_lines_starting("received cmd=")[0], "received cmd=no_params req_id=r2");
  EXPECT_EQ(log_lines_starting("dispatched cmd=")[0], "dispatched cmd=no_params \u2192 {}");
  // The session thread writes rates_, so it is joined before the counts are read.
  stop();
  EXPECT_EQ(rates_.windows().at("phone").count, 1u);
  // The four are null_params with its client id 7, binary, pong and last. The skipped messages and
  // the ping are not counted.
  EXPECT_EQ(rates_.windows().at("default").count, 4u) << "absent or numeric client ids";
  EXPECT_EQ(rates_.windows().size(), 2u);
}

TEST_F(RelaySession, RepliesForSlowFailingAndQueuedCommands) {
  // The limit lies between the two delays below: "first" takes 200 ms and is answered, "slow"
  // takes 800 ms and is not.
  settings_.dispatch_limit = 300ms;
  answer_with([](const std::string& cmd, const json::Value&) -> json::Value {
    if (cmd == "slow") {
      std::this_thread::sleep_for(800ms);
      return "late";
    }
    if (cmd == "throws") throw std::runtime_error("boom");
    if (cmd == "first") std::this_thread::sleep_for(200ms);
    if (cmd == "accents") {
      std::string s;
      for (int i = 0; i < 300; ++i) s += "\u00e9";
      return s;
    }
    return cmd;
  });
  connect_session();
  fake_.send_text(R"({"req_id":"r1","cmd":"slow"})");
  fake_.send_text(R"({"req_id":"r2","cmd":"throws"})");
  fake_.send_text(R"({"req_id":"r3","cmd":"first"})");
  fake_.send_text(R"({"req_id":"r4","cmd":"second"})");
  fake_.send_text(R"({"req_id":"r5","cmd":"accents"})");
  ASSERT_TRUE(fake_.wait_texts(6, 10s));
  // "slow" was given up after 300 ms and has about 500 ms left to run, so this sleep outlasts it
  // and a late reply would show up.
  std::this_thread::sleep_for(800ms);  // the slow command's late value
  auto sent = sent_after_hello();
  ASSERT_EQ(sent.size(), 5u) << "the late value is dropped";
  EXPECT_EQ(sent[0], R"({"data":{"error":"dispatch_timeout"},"error":null,"req_id":"r1"})");
  EXPECT_EQ(sent[1], R"({"data":{"error":"dispatch_cancelled"},"error":null,"req_id":"r2"})");
  EXPECT_EQ(sent[2], R"({"data":"first","error":null,"req_id":"r3"})");
  EXPECT_EQ(sent[3], R"({"data":"second","error":null,"req_id":"r4"})");

  // "second" was dispatched only once "first" (200 ms) had its answer.
  std::optional<std::chrono::steady_clock::time_point> first_at, second_at;
  for (const auto& call : calls()) {
    if (call.cmd == "first") first_at = call.at;
    if (call.cmd == "second") second_at = call.at;
  }
  ASSERT_TRUE(first_at && second_at);
  // Measured between the two dispatcher calls, so it shows that commands run one after another and
  // not merely that replies keep their order.
  EXPECT_GE(*second_at - *first_at, 200ms);

  // The logged preview holds 200 characters, not bytes: the opening quote and 199 two-byte
  // letters, 399 bytes in all. The cut falls inside the JSON string, so there is no closing quote.
  std::string preview = "\"";
  for (int i = 0; i < 199; ++i) preview += "\u00e9";
  EXPECT_EQ(log_lines_starting("dispatched cmd=accents").at(0), "dispatched cmd=accents \u2192 " + preview);
  EXPECT_EQ(log_lines_starting("dispatched cmd=slow").at(0),
            "dispatched cmd=slow \u2192 {\"error\":\"dispatch_timeout\"}");
}

TEST_F(RelaySession, TheThirtyFirstCommandOfAWindowIsRefusedAcrossReconnects) {
  // A window this long cannot run out during the test, so only the count decides, and it has to
  // survive the reconnect.
  settings_.rate_window = 10min;
  start_loop();
  ASSERT_TRUE(fake_.wait_texts(1, 10s));
  for (int i = 1; i <= 20; ++i) fake_.send_text(relay_command("r" + std::to_string(i), "a"));
  ASSERT_TRUE(fake_.wait_texts(21, 10s));
  fake_.send_close();
  ASSERT_TRUE(fake_.wait_accepted(2, 10s));
  ASSERT_TRUE(fake_.wait_texts(22, 10s));  // the second hello
  for (int i = 21; i <= 31; ++i) fake_.send_text(relay_command("r" + std::to_string(i), "a"));
  fake_.send_text(relay_command("b1", "b"));
  // Two hellos, 31 answers for client a and one for b make 34. The second hello sits at index 21
  // and r21 to r30 at 22 to 31, which puts the refusal at 32 and b1 at 33.
  ASSERT_TRUE(fake_.wait_texts(34, 10s));
  auto texts = fake_.texts();
  EXPECT_EQ(texts[32], R"({"data":null,"error":"rate_limit_exceeded","req_id":"r31"})");
  EXPECT_EQ(texts[33], R"({"data":{},"error":null,"req_id":"b1"})");
  // Thirty commands of client a and one of b; the refused one never reached the dispatcher.
  EXPECT_EQ(calls().size(), 31u);
  auto lines = log_lines();
  auto received = std::find(lines.begin(), lines.end(), "received cmd=c req_id=r31");
  ASSERT_NE(received, lines.end());
  ASSERT_NE(received + 1, lines.end());
  // A refused command is still logged as received, and the refusal comes directly after it.
  EXPECT_EQ(*(received + 1), "rate limited req_id=r31");
}

TEST_F(RelaySession, KeepAliveAndOrderlyEnds) {
  settings_.ping_period = 200ms;
  settings_.backoff_unit = 10s;  // an orderly end must not wait
  start_loop();
  ASSERT_TRUE(fake_.wait_texts(1, 10s));
  auto hello_at = fake_.frames().at(0).at;
  fake_.send_ping("abc");
  fake_.send_ping("");
  // Picks the Pings the desktop sent out of the recorded frames; those sent by the fake come back
  // as Pongs and are checked apart.
  auto pings = [](const std::vector<RelayFrame>& frames) {
    std::vector<RelayFrame> out;
    for (const auto& f : frames) {
      if (f.kind == RelayFrame::Kind::Ping) out.push_back(f);
    }
    return out;
  };
  ASSERT_TRUE(fake_.wait_frames([&](const auto& frames) { return pings(frames).size() >= 3; }, 10s));
  auto ours = pings(fake_.frames());
  // On a period's schedule from the hello (the first firing is consumed); a
  // late one may be followed at once by the next.
  for (size_t i = 0; i < 3; ++i) {
    // Only a lower bound, as a loaded machine can delay a Ping: with 50 ms of slack the three may
    // come no sooner than 150, 350 and 550 ms after the hello.
    EXPECT_GE(ours[i].at - hello_at, 200ms * static_cast<int>(i + 1) - 50ms) << i;
    EXPECT_EQ(ours[i].payload, "");
  }
  std::vector<std::string> pongs;
  for (const auto& f : fake_.frames()) {
    if (f.kind == RelayFrame::Kind::Pong) pongs.push_back(f.payload);
  }
  EXPECT_EQ(pongs, (std::vector<std::string>{"abc", ""})) << "a Ping's payload comes back";

  fake_.send_close();
  // Three seconds is well below the 10 s back-off unit, so a reconnect that had waited would fail
  // here.
  ASSERT_TRUE(fake_.wait_accepted(2, 3s)) << "a relay Close reconnects at once";
  EXPECT_EQ(log_lines_starting("connection closed cleanly \u2014 reconnecting immediately").size(), 1u);

  // A reply that cannot be sent ends the session in an orderly way too.
  ASSERT_TRUE(fake_.wait_texts(2, 10s));
  // The connection is dropped while the command is still being answered, so the 8 MiB reply is
  // written to a peer that has already gone.
  answer_with([this](const std::string&, const json::Value&) -> json::Value {
    fake_.drop();
    std::this_thread::sleep_for(300ms);
    return std::string(8u << 20, 'x');
  });
  fake_.send_text(R"({"req_id":"big","cmd":"c"})");
  ASSERT_TRUE(fake_.wait_accepted(3, 10s));
  EXPECT_EQ(log_lines_starting("connection closed cleanly").size(), 2u);
  // The failed send must not be logged as an error, since that would also bring in the back-off
  // wait.
  EXPECT_TRUE(log_lines_starting("connection error: ").empty());
}

// Relays often drop the TCP connection right after their Close, without a TLS
// close_notify: the Close already ended the session in order.
TEST_F(RelaySession, ACloseThenADropWithoutTlsEndIsAnOrderlyEnd) {
  connect_session();
  fake_.send_close();
  fake_.drop();
  // Polls for up to 5 s so that the session can end by itself; calling stop() at once could end it
  // first and hide the result under test.
  for (int i = 0; i < 500 && !session_ended_; ++i) std::this_thread::sleep_for(10ms);
  stop();
  ASSERT_TRUE(session_result_.has_value());
  EXPECT_TRUE(session_result_->has_value()) << session_result_->error();
}

TEST_F(RelaySession, BadInputEndsTheSessionWithAReadError) {
  struct Case {
    std::string what;
    std::function<void(fakes::FakeRelay&)> send;
  };
  // The raw frame is given its length of 2 because its second byte is zero, which would otherwise
  // end the string early. The other cases use well-formed frames with bad content, too much of it,
  // or no Close at all.
  const Case cases[] = {
      {"reserved bits set", [](fakes::FakeRelay& f) { f.send_raw(std::string("\xf1\x00", 2)); }},
      {"text that is not UTF-8", [](fakes::FakeRelay& f) { f.send_text("\xff"); }},
      {"message over the size cap", [](fakes::FakeRelay& f) { f.send_binary(std::string(17u << 20, 'x')); }},
      {"dropped without a Close", [](fakes::FakeRelay& f) { f.drop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connect_session();
    size_t hellos = fake_.texts().size();
    c.send(fake_);
    for (int i = 0; i < 500 && !session_ended_; ++i) std::this_thread::sleep_for(10ms);
    stop();
    ASSERT_TRUE(session_result_.has_value());
    ASSERT_FALSE(session_result_->has_value()) << "a read error, not an orderly end";
    EXPECT_FALSE(session_result_->error().empty());
    // Rules out a session that sat through the bad input and ended only because of the stop()
    // above.
    EXPECT_NE(session_result_->error(), "stopped");
    EXPECT_EQ(fake_.texts().size(), hellos) << "nothing answered";
    EXPECT_TRUE(calls().empty());
  }
}

// The relay task as the controller runs it: a stop ends the thread within a
// second wherever it waits, and no new attempt follows.
TEST_F(RelaySession, AStopEndsTheTaskWhereverItWaits) {
  // The latch keeps a dispatch blocked for as long as the test needs. It is shared because the
  // pool task holding it may outlive the test.
  auto release = std::make_shared<std::latch>(1);
  answer_with([release](const std::string&, const json::Value&) -> json::Value {
    release->wait();
    return nullptr;
  });
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::function<bool()> reached;
  };
  // The cases capture this by reference: it is set after arrange() and before the start, so
  // reached() waits for an upgrade made by the current task.
  size_t upgrades_before = 0;
  const Case cases[] = {
      {"back-off", [&] { fake_.answer_status(403); },
       [&] { return wait_log("connection error: "); }},
      {"handshake never answered", [&] { fake_.answer_status(101); fake_.hold_upgrades(true); },
       [&] { return fake_.wait_upgrades(upgrades_before + 1, 10s); }},
      {"long dispatch", [&] { fake_.hold_upgrades(false); },
       [&] {
         // The two earlier cases never get as far as a hello, so the first text the fake sees
         // belongs to this case.
         if (!fake_.wait_texts(1, 10s)) return false;
         fake_.send_text(R"({"req_id":"r1","cmd":"c"})");
         return wait_log("received cmd=c");
       }},
  };
  // Far longer than the one second allowed for the stop, so a task that slept out its back-off
  // would fail.
  settings_.backoff_unit = 10s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(relay_debug_log_path());
    c.arrange();
    upgrades_before = fake_.upgrades().size();
    RelayState state;
    // Set once relay_loop has returned, which lets the test wait with a time limit; a thread join
    // has none.
    auto ended = std::make_shared<std::promise<void>>();
    auto ended_future = ended->get_future();
    start_relay_task(state.task, "tok", [d = dispatcher(), s = settings_, ended](std::string t, std::stop_token st) {
      relay_loop(std::move(t), st, d, s);
      ended->set_value();
    });
    ASSERT_TRUE(c.reached());
    size_t attempts = fake_.connections();
    std::jthread holder = std::move(state.task->thread);  // joined here, not detached
    EXPECT_TRUE(stop_relay_task(state.task));
    EXPECT_EQ(ended_future.wait_for(1s), std::future_status::ready);
    if (holder.joinable()) holder.join();
    // Gives a wrongly continued loop time to connect again before the count is compared.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake_.connections(), attempts) << "no new attempt";
  }
  // Lets the blocked dispatcher call return, so that its pool thread is not left waiting.
  release->count_down();
}

}  // namespace
}  // namespace kiru::relay
