// Phone access through `kiru serve`: switching it on while signed in connects the
// relay session to the relay and answers the phone; switching it off ends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/serve_process.h"
#include "common/json.h"
#include "fakes/fake_relay.h"
#include "fakes/test_certs.h"
#include "webview/raw_http.h"

namespace kiru::test {
namespace {

using namespace std::chrono_literals;

// Takes one session through its life: switched on by an invoke call, greeted with a hello, asked
// one command, then switched off and watched for a reconnect.
TEST(KiruServeRelay, PhoneAccessOnConnectsAndOffStops) {
  fakes::FakeRelay relay;
  ServeProcess serve(
      {{"KIRU_RELAY_URL", relay.url()},
       {"KIRU_CA_FILE", fakes::TestPki::shared().ca_file()},
       {"COMPUTERNAME", std::nullopt},
       {"HOSTNAME", std::nullopt}},
      [](const std::filesystem::path& home) {
        std::filesystem::create_directories(home / ".kiru");
        std::ofstream(home / ".kiru" / "auth.json")
            << R"({"auth_token":"tok","refresh_token":"r","account_info":{"email":"a@x","id":"u1"}})";
      });
  ASSERT_TRUE(serve.ready());
  auto call = [&](const std::string& body) {
    return raw_request(serve.port(),
                       http_request("POST", "/__kiru/invoke",
                                    {"Host: 127.0.0.1:" + std::to_string(serve.port()),
                                     "Authorization: Bearer " + serve.token()},
                                    body));
  };

  RawResponse on = call(R"({"name":"mobile_access_set_enabled","args":{"enabled":true}})");
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.body, R"({"enabled":true,"ok":true,"relay_running":true})");
  // The invoke answer says the relay is running, but the connection is made separately, so the
  // first text has to be waited for.
  ASSERT_TRUE(relay.wait_texts(1, 30s)) << serve.process().output();
  auto hello = json::parse(relay.texts().at(0)).value_or(json::Value());
  EXPECT_EQ(hello.value("type", ""), "hello");
  // The name expected when neither COMPUTERNAME nor HOSTNAME has a value, as set up above; a
  // machine's own name would make this differ.
  EXPECT_EQ(hello.value("device_name", ""), "Kiru Desktop");
  EXPECT_EQ(relay.upgrades().at(0).header("Sec-WebSocket-Protocol"), "relay-v1, bearer-tok");

  // Until the phone's command set is built, every name is unknown.
  relay.send_text(R"({"req_id":"r1","cmd":"x"})");
  // Counts all texts so far: the hello is the first, the reply to r1 the second.
  ASSERT_TRUE(relay.wait_texts(2, 30s));
  EXPECT_EQ(relay.texts().at(1), R"({"data":{"error":"unknown_command: x"},"error":null,"req_id":"r1"})");

  RawResponse off = call(R"({"name":"mobile_access_set_enabled","args":{"enabled":false}})");
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.body, R"({"enabled":false,"ok":true,"relay_running":false})");
  relay.send_close();
  // Gives a reconnect one second to happen. The count of upgrades staying at 1 shows that the
  // closed session was not replaced.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(relay.upgrades().size(), 1u) << "a stopped relay does not reconnect";
}

}  // namespace
}  // namespace kiru::test
