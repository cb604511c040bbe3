// Starting and stopping the relay task: one task per start, the protected token
// file written before it runs and removed by every stop.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/files.h"
#include "common/log.h"
#include "platform/protect.h"
#include "relay/recording_body.h"
#include "relay/relay_state.h"
#include "support/scratch_home.h"

namespace kiru::relay {
namespace {

namespace fs = std::filesystem;

// Drives start_relay_task and stop_relay_task on a real thread and checks what each leaves behind:
// the task in relay_.task, the log lines and the token file. The recording body takes the place of
// the relay loop; wait_runs and wait_stops block until the thread has got that far, so the checks
// don't race it. token_file_json undoes the file's layers in order, base64 and then the platform
// protection, and returns a text naming the failed step in place of JSON.
class RelayController : public test::ScratchHomeTest {
 protected:
  std::string token_file_json() {
    auto text = files::read_file(relay_token_path());
    if (!text) return "missing";
    auto blob = base64::decode(*text);
    if (!blob) return "not base64";
    auto inner = platform::dpapi_unprotect(*blob);
    return inner ? *inner : "not protected: " + inner.error();
  }
  bool token_file_exists() {
    std::error_code ec;
    return fs::exists(relay_token_path(), ec);
  }

  RelayState relay_;
  testing::RecordingBody recorder_;
};

TEST_F(RelayController, SecondStartIsIgnoredAndStopEndsTheOneTask) {
  log::Capture capture;
  start_relay_task(relay_.task, "t1", recorder_.body());
  // The task slot is already filled, so this start must change nothing: not the runs, the log
  // count or the token in the file, which stays t1.
  start_relay_task(relay_.task, "t2", recorder_.body());
  EXPECT_EQ(recorder_.wait_runs(1), std::vector<std::string>{"t1"});
  EXPECT_EQ(capture.count("[MobileRelay] starting relay task"), 1u);
  EXPECT_EQ(token_file_json(), R"({"auth_token":"t1"})");
  EXPECT_EQ(fs::status(relay_token_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& line : capture.lines()) {
    if (line.message.starts_with("[MobileRelay]")) {
      EXPECT_EQ(line.target, "kiru::relay::relay_state");
    }
  }

  EXPECT_TRUE(stop_relay_task(relay_.task));
  EXPECT_FALSE(relay_.task.has_value());
  EXPECT_TRUE(recorder_.wait_stops(1));
  EXPECT_EQ(capture.count("[MobileRelay] relay task stopped"), 1u);
  EXPECT_FALSE(token_file_exists());
  // This wait returns at once, as one run is already recorded; a size of 1 after the stop shows
  // that t2 did not run later either.
  EXPECT_EQ(recorder_.wait_runs(1).size(), 1u);

  // Nothing running: no line, but a left-over file still goes.
  ASSERT_TRUE(files::replace_file(relay_token_path(), "x"));
  EXPECT_FALSE(stop_relay_task(relay_.task));
  EXPECT_EQ(capture.count("[MobileRelay] relay task stopped"), 1u);
  EXPECT_FALSE(token_file_exists());
}

TEST_F(RelayController, ATaskThatEndedByItselfStillCountsUntilStopped) {
  start_relay_task(relay_.task, "t1", [](std::string, std::stop_token) {});
  relay_.task->thread.join();
  // The first body has returned and its thread is joined, yet relay_.task still holds a value, and
  // that alone makes this start a no-op.
  start_relay_task(relay_.task, "t2", recorder_.body());
  EXPECT_TRUE(relay_.task.has_value());
  EXPECT_EQ(token_file_json(), R"({"auth_token":"t1"})");
  EXPECT_TRUE(stop_relay_task(relay_.task));
}

TEST_F(RelayController, ProtectionFailureKeepsTheOldFileAndStillRuns) {
  ASSERT_TRUE(files::replace_file(relay_token_path(), "old"));
  ASSERT_TRUE(files::replace_file(root() / "not-a-dir", "x"));
  // The data home now names a regular file, so nothing can be created below it and protecting the
  // token fails.
  test::EnvVar xdg("XDG_DATA_HOME", (root() / "not-a-dir").string());
  log::Capture capture;
  start_relay_task(relay_.task, "t1", recorder_.body());
  EXPECT_EQ(recorder_.wait_runs(1), std::vector<std::string>{"t1"});
  EXPECT_TRUE(capture.contains("[MobileRelay] DPAPI protect failed for relay token: "));
  for (const auto& line : capture.lines()) {
    if (line.message.starts_with("[MobileRelay] DPAPI")) {
      EXPECT_EQ(line.level, log::Level::Error);
    }
  }
  EXPECT_EQ(files::read_file(relay_token_path()).value_or(""), "old");
  stop_relay_task(relay_.task);
  EXPECT_TRUE(recorder_.wait_stops(1));
}

TEST_F(RelayController, ADroppedHandleStopsAndJoinsItsTask) {
  {
    RelayState state;
    start_relay_task(state.task, "t1", recorder_.body());
    recorder_.wait_runs(1);
  }
  EXPECT_TRUE(recorder_.wait_stops(1));
}

TEST_F(RelayController, TheIdleBodyReturnsOnItsStop) {
  RelayState state;
  start_relay_task(state.task, "t1", state.body);
  // Taking the thread out lets the test join it itself, while the stop still goes through the
  // task's own stop member.
  std::jthread thread = std::move(state.task->thread);
  state.task->stop.request_stop();
  thread.join();  // returns: the idle body saw the stop
}

}  // namespace
}  // namespace kiru::relay
