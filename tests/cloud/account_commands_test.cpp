// cloud_account_status and cloud_logout on an in-process session.
#include <gtest/gtest.h>

#include "cloud/commands.h"
#include "cloud_fixture.h"
#include "common/log.h"
#include "relay/relay_state.h"

namespace kiru::cloud::testing {
namespace {

// Signs a session in by hand, runs cloud_logout on it, and compares what is left in memory, on
// disk and in the log. The tests share the fixture's session and relay state. sign_in has to run
// first, since it writes the files whose removal or survival is checked afterwards.
class Logout : public CloudHome {
 protected:
  void sign_in() {
    state_.session.auth_token = "t";
    state_.session.refresh_token = "r";
    state_.session.account_info = json::Value{{"email", "a@x"}};
    state_.session.logged_in = true;
    state_.session.mobile_enabled = true;
    persist_auth_state(state_.session);
    persist_mobile_config(true);
  }
  CloudState state_;
  relay::RelayState relay_;
};

TEST_F(Logout, WithARunningRelayStopsItAndRemovesItsToken) {
  sign_in();
  relay_.task.emplace();
  // Taken before logout, which destroys the task. A stop token keeps the shared stop state alive,
  // so the request can still be seen afterwards.
  std::stop_token token = relay_.task->stop.get_token();
  write_bytes(file("relay_token.json"), "x");
  log::Capture capture;
  EXPECT_EQ(json::dump(*cloud_logout(state_, relay_)), R"({"ok":true})");
  EXPECT_TRUE(token.stop_requested());
  EXPECT_FALSE(relay_.task.has_value());
  EXPECT_TRUE(capture.contains("[MobileRelay] relay task stopped"));
  EXPECT_TRUE(capture.contains("[Cloud] Stopped mobile relay on logout"));
  EXPECT_FALSE(exists("relay_token.json"));
  EXPECT_FALSE(exists("auth.json"));
  // The mobile setting outlives the credentials, both in its file and in the session.
  EXPECT_TRUE(exists("mobile.json"));
  EXPECT_TRUE(state_.session.mobile_enabled);
  EXPECT_FALSE(state_.session.auth_token || state_.session.refresh_token ||
               state_.session.account_info || state_.session.logged_in);
  EXPECT_EQ(json::dump(*cloud_account_status(state_)), R"({"authenticated":false})");
}

TEST_F(Logout, WithoutARelayLeavesItsTokenFileAndLogsNothing) {
  sign_in();
  write_bytes(file("relay_token.json"), "x");
  write_bytes(file(".last_user_id"), "u1");
  log::Capture capture;
  // The second pass logs out a session that is already signed out and must get the same reply.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(json::dump(*cloud_logout(state_, relay_)), R"({"ok":true})");
  }
  EXPECT_TRUE(exists("relay_token.json"));
  EXPECT_TRUE(exists(".last_user_id"));
  EXPECT_FALSE(exists("auth.json"));
  EXPECT_FALSE(capture.contains("[Cloud]"));
  EXPECT_FALSE(capture.contains("[MobileRelay]"));
}

}  // namespace
}  // namespace kiru::cloud::testing
