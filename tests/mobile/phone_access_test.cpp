// The phone-access commands on in-process states, and the diagnostics' count.
#include <gtest/gtest.h>

#include "cloud/cloud_state.h"
#include "common/files.h"
#include "common/log.h"
#include "mobile/commands.h"
#include "relay/device_identity.h"
#include "relay/recording_body.h"
#include "relay/relay_log.h"
#include "relay/relay_state.h"
#include "support/scratch_home.h"

namespace kiru::mobile {
namespace {

namespace fs = std::filesystem;

TEST(RelayLogTail, CountsTheLastThirtyLinesLessAnEmptyLastOne) {
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string text;
    size_t lines;
  };
  const Case cases[] = {
      {"", 0},
      {repeat("line\n", 100), 30},
      {repeat("line\n", 5), 5},
      {repeat("line\n", 5) + "\n", 5},
      {"a\nb", 2},
      {"a\r\nb\r\n", 2},
      {"a\r\n\r\n", 1},
      {"\n", 0},
      {repeat("x\n", 40) + "\n", 29},
  };
  for (const Case& c : cases) EXPECT_EQ(relay_log_line_count(c.text), c.lines) << c.text;
}

class PhoneAccess : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    relay_.body = recorder_.body();
  }
  void TearDown() override {
    std::lock_guard lock(relay_.mutex);
    relay::stop_relay_task(relay_.task);
    ScratchHomeTest::TearDown();
  }
  void sign_in(std::string token) { cloud_.session.auth_token = std::move(token); }
  std::string status() { return json::dump(*mobile_access_get_status(cloud_, relay_)); }
  std::string set(bool on) { return json::dump(*mobile_access_set_enabled(on, cloud_, relay_)); }
  bool token_file() const {
    std::error_code ec;
    return fs::exists(relay::relay_token_path(), ec);
  }

  cloud::CloudState cloud_;
  relay::RelayState relay_;
  relay::testing::RecordingBody recorder_;
};

TEST_F(PhoneAccess, SwitchingOnWhileSignedOutKeepsTheFlagAndStartsNothing) {
  log::Capture capture;
  EXPECT_EQ(set(true),
            R"({"enabled":true,"error":"Not logged in — relay requires cloud authentication.","ok":false})");
  EXPECT_TRUE(capture.contains("[Cloud] mobile_access_enabled=true"));
  EXPECT_EQ(status(), R"({"authenticated":false,"enabled":true,"relay_running":false})");
  EXPECT_TRUE(fs::exists(data_dir() / "mobile.json"));
  EXPECT_FALSE(token_file());
}

TEST_F(PhoneAccess, OnStartsOneRelayAndOffStopsIt) {
  sign_in("t1");
  EXPECT_EQ(set(true), R"({"enabled":true,"ok":true,"relay_running":true})");
  sign_in("t2");
  EXPECT_EQ(set(true), R"({"enabled":true,"ok":true,"relay_running":true})");
  EXPECT_EQ(recorder_.wait_runs(1), std::vector<std::string>{"t1"});
  EXPECT_TRUE(token_file());
  EXPECT_EQ(status(), R"({"authenticated":true,"enabled":true,"relay_running":true})");

  EXPECT_EQ(set(false), R"({"enabled":false,"ok":true,"relay_running":false})");
  EXPECT_TRUE(recorder_.wait_stops(1));
  EXPECT_FALSE(token_file());
  // Off again with nothing running still clears a left-over token file.
  ASSERT_TRUE(files::replace_file(relay::relay_token_path(), "x"));
  EXPECT_EQ(set(false), R"({"enabled":false,"ok":true,"relay_running":false})");
  EXPECT_FALSE(token_file());
  EXPECT_EQ(recorder_.wait_runs(1).size(), 1u);
}

TEST_F(PhoneAccess, DiagnosticsReportFilesFlagsAndTheRelay) {
  EXPECT_EQ(json::dump(*mobile_relay_diagnostics(cloud_, relay_)),
            R"({"debug_log_lines":0,"has_auth_token":false,"has_device_id":false,)"
            R"("mobile_enabled":false,"relay_running":false,"relay_token_file_exists":false})");
  ASSERT_TRUE(files::replace_file(relay::device_id_path(), "not json"));
  std::string log_text;
  for (int i = 0; i < 7; ++i) log_text += "[00:00:00] x\n";
  ASSERT_TRUE(files::replace_file(relay::relay_debug_log_path(), log_text));
  sign_in("t1");
  set(true);
  EXPECT_EQ(json::dump(*mobile_relay_diagnostics(cloud_, relay_)),
            R"({"debug_log_lines":7,"has_auth_token":true,"has_device_id":true,)"
            R"("mobile_enabled":true,"relay_running":true,"relay_token_file_exists":true})");
  ASSERT_TRUE(files::replace_file(relay::relay_debug_log_path(), "\xff\n\n"));
  EXPECT_EQ((*mobile_relay_diagnostics(cloud_, relay_))["debug_log_lines"], 0);
}

}  // namespace
}  // namespace kiru::mobile
