// The phone-access commands through the real program, one process per call.
#include <gtest/gtest.h>

#include "common/files.h"
#include "support/scratch_home.h"

namespace kiru::mobile {
namespace {

namespace fs = std::filesystem;

class PhoneAccessInvoke : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    ScratchHomeTest::SetUp();
  }
  std::string answer(const std::string& command, const json::Value& args = json::Value::object()) {
    auto r = invoke(command, args);
    std::string& text = r.exit_code == 0 ? r.out : r.err;
    if (text.ends_with('\n')) text.pop_back();
    size_t nl = text.rfind('\n');
    return (r.exit_code == 0 ? "" : "rejected: ") +
           (nl == std::string::npos ? text : text.substr(nl + 1));
  }
  bool token_file() const { return fs::exists(data_dir() / "relay_token.json"); }
};

TEST_F(PhoneAccessInvoke, SignedOutTheFlagIsKeptAcrossProcesses) {
  EXPECT_EQ(answer("mobile_access_get_status"),
            R"({"authenticated":false,"enabled":false,"relay_running":false})");
  EXPECT_EQ(answer("mobile_access_set_enabled", {{"enabled", true}}),
            R"({"enabled":true,"error":"Not logged in — relay requires cloud authentication.","ok":false})");
  EXPECT_EQ(answer("mobile_access_get_status"),
            R"({"authenticated":false,"enabled":true,"relay_running":false})");
  EXPECT_EQ(answer("mobile_access_set_enabled"),
            "rejected: command mobile_access_set_enabled missing required key enabled");
}

TEST_F(PhoneAccessInvoke, SignedInOnWritesTheTokenFileAndOffRemovesIt) {
  fs::create_directories(data_dir());
  ASSERT_TRUE(files::replace_file(
      data_dir() / "auth.json",
      R"({"auth_token":"tok","refresh_token":"r","account_info":{"email":"a@x","id":"u1"}})"));
  // The program's relay task only waits for its stop until a session body is
  // wired in, so no relay is reported as running.
  EXPECT_EQ(answer("mobile_access_set_enabled", {{"enabled", true}}),
            R"({"enabled":true,"ok":true,"relay_running":false})");
  EXPECT_TRUE(token_file());
  EXPECT_EQ(answer("mobile_relay_diagnostics"),
            R"({"debug_log_lines":0,"has_auth_token":true,"has_device_id":false,)"
            R"("mobile_enabled":true,"relay_running":false,"relay_token_file_exists":true})");
  EXPECT_EQ(answer("mobile_access_set_enabled", {{"enabled", false}}),
            R"({"enabled":false,"ok":true,"relay_running":false})");
  EXPECT_FALSE(token_file());
}

}  // namespace
}  // namespace kiru::mobile
