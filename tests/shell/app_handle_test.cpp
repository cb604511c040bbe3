/*
 * Tests the application handle: event delivery to sinks, the check on event names, and the shared
 * state objects it holds. Copies refer to one application, so a sink added through a copy also
 * gets events emitted through the first handle. A name is checked before any sink runs, and one
 * ready-made sink writes events to standard error as lines of text.
 */
#include "commands/app_handle.h"

#include <gtest/gtest.h>

#include "cloud/cloud_state.h"
#include "common/log.h"
#include "relay/relay_state.h"
#include "shell/invoke.h"
#include "shell/offline_setup.h"

namespace kiru::shell {
namespace {

using namespace commands;

TEST(AppHandle, EventsReachEverySink) {
  AppHandle app;
  std::vector<std::string> seen;
  app.add_event_sink([&](std::string_view e, const json::Value& p) {
    seen.push_back("1 " + std::string(e) + " " + json::dump(p));
  });
  AppHandle copy = app;  // copies share the application
  copy.add_event_sink([&](std::string_view e, const json::Value&) {
    seen.push_back("2 " + std::string(e));
  });
  ASSERT_TRUE(app.emit_to_frontend("backend_ready", json::Value::object()));
  EXPECT_EQ(seen, (std::vector<std::string>{"1 backend_ready {}", "2 backend_ready"}));
}

TEST(AppHandle, EventNamesAreChecked) {
  for (std::string_view good : {"backend_ready", "kiru://notification", "a-b/c:d_e", "Ab9"}) {
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  }
  // Blank, dot, newline, question mark and the byte FF all fall outside the permitted letters,
  // digits and four signs.
  for (std::string_view bad : {"bad name", "a.b", "a\nb", "x?", "\xff"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
  AppHandle app;
  int calls = 0;
  app.add_event_sink([&](std::string_view, const json::Value&) { ++calls; });
  auto refused = app.emit_to_frontend("bad name", json::Value::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name");
  EXPECT_EQ(calls, 0);
}

TEST(AppHandle, ManagedStateKeepsTheFirstRegistration) {
  AppHandle app;
  auto first = std::make_shared<cloud::CloudState>();
  app.manage(first);
  // The second object is ignored without an error, so what the handle returned before still refers
  // to the state in use.
  app.manage(std::make_shared<cloud::CloudState>());
  EXPECT_EQ(&app.cloud_state(), first.get());
  EXPECT_EQ(app.cloud_state_ref(), first);
  EXPECT_EQ(app.relay_state_ref(), nullptr);
}

TEST(AppHandle, OfflineSetupRegistersBothStates) {
  AppHandle app;
  run_offline_setup(app);
  EXPECT_NE(app.cloud_state_ref(), nullptr);
  EXPECT_NE(app.relay_state_ref(), nullptr);
}

// The block runs in a child process, which must die with this text on standard error.
// relay_state_ref() gives a null pointer in the same situation.
TEST(AppHandleDeathTest, AskingForAnUnregisteredStateEndsTheProcess) {
  EXPECT_DEATH(
      {
        AppHandle app;
        app.relay_state();
      },
      "RelayState was never registered");
}

TEST(InvokeEvents, WrittenToStandardErrorAsEventLines) {
  log::Capture capture;
  AppHandle app;
  app.add_event_sink(stderr_event_sink());
  ASSERT_TRUE(app.emit_to_frontend("teller_data_refreshed", json::Value{{"b", 1}, {"a", "x"}}));
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].raw);
  // The keys went in as b, a and come out sorted.
  EXPECT_EQ(lines[0].message, R"(event teller_data_refreshed {"a":"x","b":1})");
}

}  // namespace
}  // namespace kiru::shell
