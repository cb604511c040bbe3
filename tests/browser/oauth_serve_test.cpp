// A browser sign-in through `kiru serve`, as the page starts it: the recorded
// opener receives the sign-in address, the test plays the cloud's page and calls
// the loopback server back, and the outcome arrives on the page's event stream.
// It uses the fixed sign-in ports (CTest resource lock).
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "browser/serve_process.h"
#include "fakes/fake_cloud.h"
#include "fakes/test_certs.h"
#include "support/env.h"
#include "webview/raw_http.h"

namespace kiru::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Follows one sign-in across three connections: the event stream, the invoke call that starts it,
// and the callback to a second port taken from the recorded address.
TEST(OAuthPortsServe, TheEventStreamHearsTheSignIn) {
  ScratchDir bin;
  fs::create_directories(bin.path());
  const fs::path opened = bin.path() / "opened.txt";
  {
    std::ofstream script(bin.path() / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  }
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);

  fakes::FakeCloud cloud;
  cloud.add_account({"o@x", "pw", {{"id", "u1"}}, "A", "R"});
  // The scratch folder comes first in PATH, so a lookup of xdg-open finds the script above, not
  // the system's.
  ServeProcess serve({{"PATH", bin.path().string() + ":/usr/bin:/bin"},
                      {"KIRU_CLOUD_AUTH_URL", cloud.auth_url()},
                      {"KIRU_CLOUD_API_URL", cloud.api_url()},
                      {"KIRU_CA_FILE", fakes::TestPki::shared().ca_file()}});
  ASSERT_TRUE(serve.ready());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(serve.port());

  RawConnection events(serve.port());
  ASSERT_TRUE(events.send("GET /__kiru/events?token=" + serve.token() + " HTTP/1.1\r\n" + host +
                          "\r\n\r\n"));
  // The stream's response head is awaited before the sign-in starts, so the outcome cannot be sent
  // before anyone listens.
  ASSERT_TRUE(events.read_until("\r\n\r\n", 10s));

  RawResponse started = raw_request(
      serve.port(), http_request("POST", "/__kiru/invoke",
                                 {host, "Authorization: Bearer " + serve.token()},
                                 R"({"name":"cloud_oauth_start","args":{"provider":"google"}})"));
  ASSERT_EQ(started.status, 200) << started.body;
  // The call returns at once; the result comes later on the stream.
  EXPECT_EQ(started.body, R"({"status":"connecting"})");

  std::string address;
  // The opener runs in its own time, so the file is reopened up to 200 times, 50 ms apart: about
  // 10 seconds.
  for (int i = 0; i < 200 && address.empty(); ++i) {
    std::ifstream in(opened);
    std::getline(in, address);
    if (address.empty()) std::this_thread::sleep_for(50ms);
  }
  // Group 1 is the loopback server's port and group 2 the 32-character state, which the callback
  // below must hand back.
  auto m = test::search(address, R"(/auth/google\?client=desktop&local_port=(\d+)&state=(\w{32})$)");
  ASSERT_TRUE(m) << address;
  EXPECT_TRUE(address.starts_with(cloud.auth_url())) << address;
  const auto port = static_cast<uint16_t>(std::stoi((*m)[1]));
  RawResponse page = raw_request(
      port, http_request("GET", "/auth/callback?state=" + (*m)[2] + "&access_token=A&refresh_token=R",
                         {"Host: localhost:" + std::to_string(port)}));
  EXPECT_EQ(page.status, 200);

  // The payload names u1, the id given to add_account, so the outcome belongs to that account.
  ASSERT_TRUE(events.read_until("cloud_oauth_complete", 30s)) << events.data();
  ASSERT_TRUE(events.read_until("}}\n\n", 10s)) << events.data();
  EXPECT_NE(events.data().find(R"({"event":"cloud_oauth_complete","payload":{"result":)"
                               R"({"account":{"id":"u1"},"status":"ok"},"success":true}})"),
            std::string::npos)
      << events.data();
}

}  // namespace
}  // namespace kiru::test
