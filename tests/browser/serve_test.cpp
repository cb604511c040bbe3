// `kiru serve` as a user starts it: the bridge's checks on the real program.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "browser/serve_process.h"
#include "webview/raw_http.h"

namespace kiru::test {
namespace {

// A call with a visible effect: it writes user_profile.json.
const std::string SAVE = R"({"name":"save_user_profile","args":{"profile":{"name":"Ana"}}})";

// Sends the same saving call with different headers, so the headers alone decide whether it runs.
// The scratch HOME starts without a profile, which makes the file's presence proof that a call
// ran.
TEST(KiruServe, RefusedCallsRunNothingAndAGoodOneRuns) {
  ServeProcess serve;
  ASSERT_TRUE(serve.ready());
  const std::string port = std::to_string(serve.port());
  const std::string host = "Host: 127.0.0.1:" + port;
  const std::string bearer = "Authorization: Bearer " + serve.token();
  const std::filesystem::path profile = serve.home() / ".kiru" / "user_profile.json";

  struct Case {
    std::string what;
    std::vector<std::string> headers;
    int status;
  };
  // The first two cases fail on the token and expect 401. The last two carry the right token, so
  // their 403 can come only from the Host or Origin.
  const Case refused[] = {
      {"no token", {host}, 401},
      {"another launch's token", {host, "Authorization: Bearer " + std::string(64, 'f')}, 401},
      {"Host evil.example", {"Host: evil.example:" + port, bearer}, 403},
      {"foreign Origin", {host, "Origin: https://evil.example", bearer}, 403},
  };
  for (const Case& c : refused) {
    RawResponse r = raw_request(serve.port(), http_request("POST", "/__kiru/invoke", c.headers, SAVE));
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  // A status alone would not show this: a call could be answered with a refusal and still have
  // written the file.
  EXPECT_FALSE(std::filesystem::exists(profile)) << "a refused call ran";

  RawResponse saved = raw_request(
      serve.port(),
      http_request("POST", "/__kiru/invoke", {host, "Origin: http://127.0.0.1:" + port, bearer},
                   SAVE));
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, R"({"status":"saved"})");
  EXPECT_TRUE(std::filesystem::exists(profile));

  RawResponse read = raw_request(
      serve.port(), http_request("POST", "/__kiru/invoke", {host, bearer},
                                 R"({"name":"get_user_profile"})"));
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, R"({"name":"Ana"})");

  // The headers are good here, so the 422 is about the command name, and the body is plain text
  // rather than JSON.
  RawResponse unknown = raw_request(
      serve.port(), http_request("POST", "/__kiru/invoke", {host, bearer}, R"({"name":"nope"})"));
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(unknown.body, "Command nope not found");
}

// The stream is opened after the address was printed, so events raised during start-up must be
// kept for it.
TEST(KiruServe, StartUpEventsReachTheFirstStreamOnceAndTheStartUpLineIsWritten) {
  using namespace std::chrono_literals;
  ServeProcess serve;
  ASSERT_TRUE(serve.ready());
  RawConnection events(serve.port());
  ASSERT_TRUE(events.send("GET /__kiru/events?token=" + serve.token() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(serve.port()) + "\r\n\r\n"));
  ASSERT_TRUE(events.read_until(R"({"event":"auth_ready","payload":{}})", 30s)) << events.data();
  ASSERT_TRUE(events.read_until(R"({"event":"backend_ready","payload":{}})", 5s)) << events.data();
  events.read_to_end(500ms);  // a repeat would have arrived by now
  const std::string& data = events.data();
  for (const char* name : {"\"auth_ready\"", "\"backend_ready\""}) {
    size_t first = data.find(name);
    // The waits above have found each name once, so `first` is a real position and any hit after
    // it is a repeat.
    EXPECT_EQ(data.find(name, first + 1), std::string::npos) << name << " twice:\n" << data;
  }
  std::ifstream in(serve.home() / ".kiru" / "relay_debug.log");
  std::string log((std::istreambuf_iterator<char>(in)), {});
  // A full match, so the log must hold exactly this one line. has_token is false because nothing
  // put a sign-in into the scratch HOME.
  EXPECT_TRUE(test::full_match(
      log, R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] mobile_enabled=false, has_token=false\n)"))
      << log;
}

TEST(KiruServe, ServesThePageAndEndsCleanly) {
  ServeProcess serve;
  ASSERT_TRUE(serve.ready());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(serve.port());
  RawResponse page = raw_request(serve.port(), http_request("GET", "/", {host}));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Content-Security-Policy"), std::string::npos);
  // The token travels in the printed address after "#", a part browsers do not send, so the page's
  // text must not contain it.
  EXPECT_EQ(page.body.find(serve.token()), std::string::npos);

  serve.process().signal(SIGTERM);
  // Zero means the program handled the signal and ended itself; being killed by SIGTERM would give
  // 128 + 15 = 143.
  EXPECT_EQ(serve.process().wait_exit(std::chrono::seconds(60)), 0) << serve.process().output();
}

TEST(KiruServe, ThePageMayEndTheProcess) {
  ServeProcess serve;
  ASSERT_TRUE(serve.ready());
  // The response is ignored, since the process may end before sending one. The exit code 7 is what
  // shows that the argument arrived.
  raw_request(serve.port(),
              http_request("POST", "/__kiru/invoke",
                           {"Host: 127.0.0.1:" + std::to_string(serve.port()),
                            "Authorization: Bearer " + serve.token()},
                           R"({"name":"plugin:process|exit","args":{"code":7}})"));
  EXPECT_EQ(serve.process().wait_exit(std::chrono::seconds(60)), 7) << serve.process().output();
}

// Opens far more unfinished requests than the program has descriptors for and checks that a
// complete call still gets its answer, during the flood and after it.
TEST(KiruServe, AFloodOfHalfOpenConnectionsDoesNotLockThePageOut) {
  ServeProcess serve;
  ASSERT_TRUE(serve.ready());
  // A low descriptor limit for the program; the flood alone holds more than it.
  constexpr rlim_t PROGRAM_FILES = 256;
  constexpr int FLOOD = 600;
  const rlimit lowered{PROGRAM_FILES, PROGRAM_FILES};
  // Lowered from outside once the program is running, so its start-up is not affected.
  ASSERT_EQ(::prlimit(serve.process().pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  // The test holds its own end of up to 600 + 300 = 900 connections, so it needs room for 1200
  // descriptors. It asks for 2400, or the hard limit if that is lower.
  if (own.rlim_cur < 2 * FLOOD) {
    own.rlim_cur = std::min<rlim_t>(own.rlim_max, 4 * FLOOD);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  }

  const std::string host = "Host: 127.0.0.1:" + std::to_string(serve.port());
  const std::string call = http_request("POST", "/__kiru/invoke", {host, "Authorization: Bearer " + serve.token()},
                                        R"({"name":"get_user_profile"})");
  // The page's call, answered within a few seconds.
  const auto page_call = [&] {
    RawConnection c(serve.port());
    // Returns 0, which is no HTTP status, so a failed connection shows up as a failed expectation.
    if (!c.ok() || !c.send(call)) return 0;
    c.read_to_end(std::chrono::seconds(5));
    return parse_response(c.data()).status;
  };
  // Connections that send part of a head and then nothing.
  std::vector<std::unique_ptr<RawConnection>> flood;
  const auto add_flood = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto c = std::make_unique<RawConnection>(serve.port());
      // No blank line follows, so the server goes on waiting for the rest of the head.
      if (c->ok()) (void)c->send("GET / HTTP/1.1\r\n");
      // Kept in the vector because destroying a connection would end its part of the flood.
      flood.push_back(std::move(c));
    }
  };

  add_flood(FLOOD);
  EXPECT_EQ(page_call(), 200);
  // Adds 300 while the test still holds the first 600, so coping once is not enough.
  add_flood(FLOOD / 2);
  EXPECT_EQ(page_call(), 200);

  // The newest half-open head is given up after its deadline, not kept a minute.
  const auto start = std::chrono::steady_clock::now();
  // Returns when the server closes the connection, or after 30 seconds; the check below wants it
  // in under 15.
  flood.back()->read_to_end(std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  flood.clear();
  EXPECT_EQ(page_call(), 200);
}

TEST(KiruServe, BadArgumentsAreAUsageError) {
  // In turn: a missing value, a port above 65535, a negative one, trailing characters after the
  // number, and an unknown option.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"serve", "--port"}, {"serve", "--port", "70000"},
        {"serve", "--port", "-1"}, {"serve", "--port", "8080x"}, {"serve", "--bogus"}}) {
    ScratchDir home;
    std::vector<std::string> argv = {KIRU_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv, home_env(home.path()));
    // Exit status 2 marks the usage error. A program that took the arguments and began serving
    // would not exit, and the wait would give nullopt.
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)), 2) << args.back();
    // The program may have ended before the reader thread took all of its output.
    EXPECT_TRUE(p.wait_for_output("usage: kiru", std::chrono::seconds(10)))
        << p.output();
  }
}

}  // namespace
}  // namespace kiru::test
