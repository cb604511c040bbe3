/*
 * Drives the assembled application as a page would, without a real window. Calls enter through
 * App::invoke, and their effects are read in four places: the reply, the exit codes kept by the
 * fake host, the argument lists kept by the opener, and the event log. One test also runs
 * setup_app, whose start-up task works on another thread and has to be waited for. The last tests
 * cover the thread that builds the context and how the process ends when that fails.
 */
#include "shell/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "context/app_context.h"
#include "schedules/scheduler.h"
#include "shell/setup.h"
#include "shell/shell_test_support.h"
#include "webview/fixture_assets.h"

namespace kiru::shell {
namespace {

using namespace commands;

namespace webview = platform::webview;

// A host that only records what the app asks of it.
struct FakeHost : webview::Host {
  // Events are observed through the sink that EventLog adds, so the host ignores them.
  void emit(std::string_view, const json::Value&) override {}
  void request_exit(int code) override { exits.push_back(code); }
  std::vector<int> exits;
};

struct Event {
  std::string name;
  json::Value payload;
  // Equality lets whole event lists and the matchers compare names and payloads together.
  bool operator==(const Event&) const = default;
};

// Collects every event the application emits.
struct EventLog {
  void attach(const AppHandle& app) {
    // The sink holds a pointer to this log, so the log must stay in place while events can still
    // arrive. The lock is needed because the start-up task emits from its own thread.
    app.add_event_sink([this](std::string_view name, const json::Value& payload) {
      std::lock_guard lock(mutex);
      events.push_back({std::string(name), payload});
    });
  }
  // Returns a copy made under the lock, so a test can inspect it while other threads still add
  // events.
  std::vector<Event> all() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::mutex mutex;
  std::vector<Event> events;
};

struct Outcome {
  bool ok;
  std::string text;
};

// Puts one page call through the app and waits for its answer.
Outcome call(const App& app, webview::Host& host, std::string name, json::Value args) {
  // Shared with the reply callback, so an answer that comes after the timeout below still finds a
  // living promise.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  // A second answer to the same call would throw from set_value, so this helper counts on one
  // reply per call.
  app.invoke(host, webview::Caller{"main", "main", std::nullopt}, std::move(name), std::move(args),
             [promise](bool ok, std::string text) { promise->set_value({ok, std::move(text)}); });
  // A call that is never answered becomes a failed outcome with its own text instead of hanging
  // the test run.
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    return {false, "no answer"};
  }
  return future.get();
}

// The application as main builds it, over the fixture page, with a recording opener.
class AppTest : public ::testing::Test {
 protected:
  AppTest()
      : app_(kiru_app_builder().build(
            context::build_app_context(webview_test::fixture_assets()).value())) {
    log_.attach(app_.handle());
    // Records the command line and reports success, so nothing is launched on the machine running
    // the tests.
    app_.handle().set_opener([this](const std::vector<std::string>& argv) -> Status {
      opened_.push_back(argv);
      return ok();
    });
  }

  // Members are built in declaration order and destroyed in reverse, so the scratch home exists
  // before app_ is built and outlives it.
  testing::ShellHome home_;
  App app_;
  FakeHost host_;
  EventLog log_;
  std::vector<std::vector<std::string>> opened_;
};

TEST_F(AppTest, PluginsComeInTheirOrder) {
  std::vector<std::string> names;
  for (const Plugin& p : kiru_plugins()) names.push_back(p.name);
  // ElementsAre fixes both the order and the number, so an added plugin has to be listed here too.
  EXPECT_THAT(names,
              ::testing::ElementsAre("deep-link", "dialog", "fs", "os", "shell", "updater", "process"));
}

TEST_F(AppTest, PageCallsReachTheirPluginOrTheDispatcher) {
  struct Case {
    std::string name;
    json::Value args;
    bool ok;
    std::string text;
  };
  // Refusals take several forms: a plugin command this platform lacks, a command that is not
  // found, one the ACL does not allow, and arguments of the wrong type. "plugin:shell" has no "|"
  // and so names no command; it ends at the ACL. The exit code 4294967296 is 2^32, which would
  // turn into 0, a successful exit, if it were cut to 32 bits instead of refused.
  const Case cases[] = {
      {"is_backend_ready", json::Value::object(), true, "true"},
      {"no_such_command", json::Value::object(), false, "Command no_such_command not found"},
      {"plugin:dialog|open", json::Value::object(), false,
       "plugin:dialog|open is not available on this platform"},
      {"plugin:updater|check", json::Value::object(), false,
       "plugin:updater|check is not available on this platform"},
      {"plugin:process|restart", json::Value::object(), false,
       "plugin:process|restart is not available on this platform"},
      {"plugin:fs|read_file", json::Value::object(), false,
       "plugin:fs|read_file is not available on this platform"},
      {"plugin:fs|scope-app-index", json::Value::object(), false,
       "Command plugin:fs|scope-app-index not found"},
      {"plugin:event|listen", json::Value::object(), false,
       "Command plugin:event|listen not found"},
      {"plugin:window|set_title", json::Value::object(), false,
       "Command plugin:window|set_title not found"},
      {"plugin:shell|execute", json::Value::object(), false,
       "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:nope|x", json::Value::object(), false, "Command plugin:nope|x not allowed by ACL"},
      {"plugin:shell", json::Value::object(), false, "Command plugin:shell not allowed by ACL"},
      {"plugin:shell|open", json::Value{{"path", 5}}, false,
       "invalid args `path` for command `open`: expected a string"},
      {"plugin:process|exit", json::Value{{"code", "1"}}, false,
       "invalid args `code` for command `exit`: expected a 32-bit integer"},
      {"plugin:process|exit", json::Value{{"code", 4294967296LL}}, false,
       "invalid args `code` for command `exit`: expected a 32-bit integer"},
  };
  for (const Case& c : cases) {
    Outcome o = call(app_, host_, c.name, c.args);
    EXPECT_EQ(o.ok, c.ok) << c.name;
    EXPECT_EQ(o.text, c.text) << c.name;
  }
  // The calls with bad arguments name real commands, so this shows that the arguments are checked
  // before anything takes effect.
  EXPECT_TRUE(host_.exits.empty());
  EXPECT_TRUE(opened_.empty());
}

TEST_F(AppTest, ShellOpenFollowsTheOpenExternalRules) {
  Outcome opened = call(app_, host_, "plugin:shell|open", {{"path", "https://example.com/a?b=1"}});
  EXPECT_TRUE(opened.ok) << opened.text;
  // A command without a result answers with the JSON text null.
  EXPECT_EQ(opened.text, "null");
  for (std::string refused : {"file:///etc/passwd", "javascript:alert(1)", "relative/folder",
                              "--help"}) {
    Outcome o = call(app_, host_, "plugin:shell|open", {{"path", refused}});
    EXPECT_FALSE(o.ok) << refused;
  }
  Outcome with = call(app_, host_, "plugin:shell|open",
                      {{"path", "https://example.com"}, {"with", "firefox"}});
  // Naming a program to open with is refused, although an https address alone is accepted above.
  EXPECT_FALSE(with.ok);
  // One entry after six calls: the refused ones never got as far as the opener.
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], (std::vector<std::string>{"xdg-open", "https://example.com/a?b=1"}));
}

TEST_F(AppTest, ProcessExitAsksTheHostToEnd) {
  EXPECT_TRUE(call(app_, host_, "plugin:process|exit", {{"code", 3}}).ok);
  EXPECT_TRUE(call(app_, host_, "plugin:process|exit", json::Value::object()).ok);
  // A call without a code exits with 0. The order shows that both requests reached the host one
  // after the other.
  EXPECT_EQ(host_.exits, (std::vector<int>{3, 0}));
}

TEST_F(AppTest, PagesMayEmitEventsUnderTheNameRule) {
  Outcome sent = call(app_, host_, "plugin:event|emit",
                      {{"event", "kiru://notification"}, {"payload", {{"id", 1}}}});
  EXPECT_TRUE(sent.ok) << sent.text;
  // The space is what breaks the name rule; the first event's ':' and '/' are permitted.
  Outcome refused = call(app_, host_, "plugin:event|emit", {{"event", "bad name"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name");
  EXPECT_FALSE(call(app_, host_, "plugin:event|listen", {{"event", "x"}}).ok);
  // The refused event must not reach the sinks, and the accepted one arrives with its payload
  // unchanged.
  EXPECT_EQ(log_.all(), (std::vector<Event>{{"kiru://notification", {{"id", 1}}}}));
}

TEST_F(AppTest, SetupRegistersTheStatesAndSaysReadyOnce) {
  // Building the app does not register the cloud state; setup_app does.
  EXPECT_EQ(app_.handle().cloud_state_ref(), nullptr);
  // The capture starts before setup_app so that the scheduler's line, awaited further down, cannot
  // be missed.
  log::Capture started;
  setup_app(app_.handle());
  EXPECT_NE(app_.handle().cloud_state_ref(), nullptr);
  EXPECT_NE(app_.handle().relay_state_ref(), nullptr);
  // The start-up task says "auth_ready" on its own thread, before or after.
  for (int i = 0; i < 1000 && log_.all().size() < 2; ++i) {
    // At most 1000 waits of 10 ms, about ten seconds; if an event is still missing then, the check
    // below fails and shows what did arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(log_.all(), ::testing::UnorderedElementsAre(
                              Event{"backend_ready", json::Value::object()},
                              Event{"auth_ready", json::Value::object()}));
  // A listener that comes later hears nothing of it.
  EventLog late;
  late.attach(app_.handle());
  // A page that attaches late learns the state by asking, and the question does not cause the
  // event to be sent again.
  EXPECT_TRUE(call(app_, host_, "is_backend_ready", json::Value::object()).ok);
  EXPECT_TRUE(late.all().empty());
  // The start-up task also starts the scheduler, whose first tick reads HOME: let it
  // finish before the scratch HOME is restored.
  for (int i = 0; i < 1000 && !started.contains("[Scheduler] Background scheduler started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The flag is false before the first tick begins as well as after it ends. The pause gives the
  // tick time to begin, so that the loop below waits for its end.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  while (schedules::SCHEDULER_TICK_RUNNING.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(ContextThread, RunsTheRoutineOnAnEightMebibyteStack) {
  size_t stack = 0;
  std::string name;
  bool on_main = true;
  pthread_t caller = pthread_self();
  // The call returns the context that the routine built, so the routine has finished by then. That
  // is why it may fill these locals by reference from another thread without a lock.
  context::AppContext c = build_context_on_thread([&]() -> Result<context::AppContext> {
    pthread_attr_t attr;
    // Reads the attributes of the running thread itself, so the size checked is the one in force
    // and not merely the one requested. The filled attribute object has to be destroyed
    // afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    on_main = pthread_equal(caller, pthread_self());
    return context::build_app_context(webview_test::fixture_assets());
  });
  // 8 * 1024 * 1024 bytes.
  EXPECT_EQ(stack, 8388608u);
  EXPECT_EQ(name, "build-context");
  EXPECT_FALSE(on_main);
  EXPECT_EQ(c.description.windows.at(0).label, "main");
}

TEST(ContextThreadDeathTest, AFailedRoutineWritesOneLineAndExits101) {
  // The statements under test start a thread. This style runs the test program afresh for the
  // child instead of continuing from a bare fork, which is unreliable once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is anchored at both ends, so standard error must hold this line and nothing else.
  EXPECT_EXIT(build_context_on_thread([]() -> Result<context::AppContext> {
                return fail("forced failure");
              }),
              ::testing::ExitedWithCode(101),
              "^the generated application context failed during creation: forced failure\n$");
  // An exception inside the routine must be caught on its thread, where it would otherwise end the
  // process by std::terminate. Its text takes the place of the error's in the same line.
  EXPECT_EXIT(build_context_on_thread([]() -> Result<context::AppContext> {
                throw std::runtime_error("thrown");
              }),
              ::testing::ExitedWithCode(101),
              "^the generated application context failed during creation: thrown\n$");
  // A description that does not parse ends the process the same way.
  EXPECT_EXIT(build_context_on_thread([] {
                return context::build_app_context(webview_test::fixture_assets(),
                                                  {{"1.x.0", "http://localhost:4200/"}, "main"});
              }),
              ::testing::ExitedWithCode(101),
              "^the generated application context failed during creation: invalid semantic "
              "version `1.x.0`: the minor version is not a number\n$");
}

}  // namespace
}  // namespace kiru::shell
