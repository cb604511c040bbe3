// The desktop window on a virtual display (run through run_headless.sh): the app as
// main builds it, with the real page, driven from a thread through the host's own
// script evaluation; and the real `kiru` binary opening its window.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "browser/child_process.h"
#include "browser/page_scripts.h"
#include "context/app_context.h"
#include "kiru_test_paths.h"
#include "platform/data_dir.h"
#include "platform/webview/embedded_assets.h"
#include "platform/webview/window.h"
#include "shell/app.h"
#include "shell/dispatcher.h"
#include "shell/profile.h"
#include "shell/setup.h"
#include "window/x11_windows.h"

namespace kiru::test {
namespace {

namespace webview = platform::webview;
using namespace std::chrono_literals;

// An empty DISPLAY counts as no display, the same as an unset one.
bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

// The module the program loads, beside the program rather than this test binary.
Status load_window_beside_kiru() {
  return webview::load_window_module(std::filesystem::path(KIRU_BINARY).parent_path() /
                                     webview::WINDOW_MODULE_NAME);
}

// A macro because FAIL and GTEST_SKIP return from the function they are written in, so it must
// stand directly in a void function such as SetUp or a test body. The module is loaded before the
// display is looked at, so a module that cannot load fails the test even on a machine that would
// otherwise skip it.
#define REQUIRE_DISPLAY()                                                                  \
  do {                                                                                     \
    if (auto loaded = load_window_beside_kiru(); !loaded) FAIL() << loaded.error();        \
    if (!have_display()) {                                                                 \
      if (in_ci()) FAIL() << "no display: run through tests/window/run_headless.sh";       \
      GTEST_SKIP() << "no display (tests/window/run_headless.sh starts Xvfb)";             \
    }                                                                                      \
  } while (0)

// Runs a script body in the window's page from the driver thread and waits for it.
Result<json::Value> eval(webview::WindowHost& host, const std::string& body,
                         std::chrono::seconds limit = 120s) {
  // The callback holds its own share of the promise, so an answer that arrives after the time
  // limit still has a promise to fill once this function has returned.
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = done->get_future();
  host.evaluate(body, [done](Result<std::string> r) { done->set_value(std::move(r)); });
  if (answer.wait_for(limit) != std::future_status::ready) return fail("no answer from the page");
  Result<std::string> text = answer.get();
  if (!text) return fail(text.error());
  // The host answers with JSON text; parsing it lets callers compare values, so the text true
  // becomes the boolean true.
  auto value = json::parse(*text);
  if (!value) return fail("not JSON: " + *text);
  return *value;
}

// Polls `predicate` in the page, in short rounds: a page being replaced drops the
// script running in it (at times without a word), so each round starts again in
// whatever page is there, until the time is up.
Result<json::Value> wait_in_page(webview::WindowHost& host, const std::string& predicate,
                                 const std::string& what) {
  auto deadline = std::chrono::steady_clock::now() + 90s;
  for (;;) {
    // The script gets 2 s and its answer 10 s. The deadline is looked at only after a round, so a
    // round begun at 89 s may end near 99 s, and its error is the one returned.
    auto r = eval(host, wait_body(predicate, what, 2s), 10s);
    if (r || std::chrono::steady_clock::now() > deadline) return r;
    std::this_thread::sleep_for(100ms);
  }
}

// `call` is the number of this command among those submitted in the page, so callers count up from
// 1 without gaps. The submitting script returns only true; the outcome is then polled for. A
// command that the core turns down is still a successful Result here, with "state" set to
// "rejected".
Result<json::Value> run_command(webview::WindowHost& host, int call, const std::string& name,
                                const std::string& args_json) {
  if (auto typed = eval(host, submit_command(name, args_json) + " return true;"); !typed) {
    return fail(typed.error());
  }
  return wait_in_page(host, command_outcome(call), "the answer to " + name);
}

// Points the process at a scratch home, builds the app, and records which commands reached the
// handler and which targets reached the opener. The test's driver thread reads these records while
// the app may be adding to them, so the accessors return copies made under the lock.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    // An entry without a value is removed from the environment, which differs from setting it to
    // an empty string.
    for (const auto& [name, value] : home_env(home_.path())) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // Comes after the variables are set, so that the data directory is looked up again with the
    // scratch home in place.
    platform::reset_user_data_dir_for_tests();
  }

  // The names the command handler was given, in order.
  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  // The app as main builds it, with a command handler that also records each name.
  shell::App build_app() {
    shell::AppBuilder builder;
    for (shell::Plugin& p : shell::kiru_plugins()) builder.plugin(std::move(p));
    builder.setup(&shell::setup_app);
    // The name is copied before the call is moved away. The lock ends before dispatching: the
    // opener takes the same non-recursive mutex, so a command that opened a link on this thread
    // would otherwise deadlock.
    builder.invoke_handler([this](const commands::AppHandle& app, commands::Call&& call) {
      {
        std::lock_guard lock(mutex_);
        commands_.push_back(call.name);
      }
      return shell::dispatch_command(app, std::move(call));
    });
    shell::App app = builder.build(context::build_app_context(webview::page_assets()).value());
    // Stands in for the system opener: it keeps the last argument as the target and reports
    // success, so no outside program starts.
    app.handle().set_opener([this](const std::vector<std::string>& argv) -> Status {
      std::lock_guard lock(mutex_);
      opened_.push_back(argv.back());
      return ok();
    });
    return app;
  }

  // Waits for the opener to have been handed `n` targets.
  bool wait_for_opened(size_t n) {
    // 1200 rounds of 50 ms give about 60 s. More than `n` targets also passes; the exact list is
    // compared at the end of the test.
    for (int i = 0; i < 1200; ++i) {
      if (opened().size() >= n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  ScratchDir home_;
  // Guards both lists below.
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<std::string> opened_;
};

// Everything the driver checks; failures are collected and reported on the main thread.
struct Findings {
  std::mutex mutex;
  std::vector<std::string> failures;
  // Stays false on every early exit of the driver, so a run that gave up halfway cannot pass.
  bool finished = false;
  void fail(const std::string& what) {
    std::lock_guard lock(mutex);
    failures.push_back(what);
  }
};

// The main thread stays in run_window while the driver thread runs scripts and waits for their
// answers. The steps depend on their order: the commands are numbered 1 to 4 within one page load,
// and the foreign page comes only after the checks that need the app's page.
TEST_F(WindowTest, ThePageTalksToTheCoreAndForeignPagesCannot) {
  shell::App app = build_app();
  Findings findings;
  std::promise<void> ended;
  std::shared_future<void> loop_ended = ended.get_future().share();
  std::thread driver;

  auto result = app.run_window([&](const std::shared_ptr<webview::WindowHost>& shared) {
    // The driver keeps its own share of the host. Everything else is captured by reference, which
    // holds because the test joins the thread before its locals go away. Waiting for answers in
    // this callback itself would keep it from returning to run_window.
    driver = std::thread([&, host = shared] {
      auto check = [&](bool ok, const std::string& what) {
        if (!ok) findings.fail(what);
        return ok;
      };
      // An error becomes a finding and a null value, so the driver goes on; a comparison with the
      // expected value then usually adds a second finding for the same step.
      auto step = [&](Result<json::Value> r, const std::string& what) -> json::Value {
        if (!r) {
          findings.fail(what + ": " + r.error());
          return nullptr;
        }
        return *r;
      };

      // Nothing later can work without a ready page, so this is the one check that stops the
      // driver at once.
      json::Value ready = step(wait_in_page(*host, PAGE_READY, "the ready state"), "ready state");
      if (!check(ready == "Core: ready", "status text: " + json::dump(ready))) {
        return host->request_exit(1);
      }

      json::Value is_ready = step(run_command(*host, 1, "is_backend_ready", "{}"), "is_backend_ready");
      check(is_ready == json::Value{{"state", "resolved"}, {"text", "true"}},
            "is_backend_ready: " + json::dump(is_ready));

      // "text" holds the profile as JSON, so it is parsed before it is compared with the core's
      // own value; spacing in the shown text does not matter.
      json::Value profile = step(run_command(*host, 2, "get_user_profile", "{}"), "get_user_profile");
      auto shown = json::parse(json::get_string(profile, "text"));
      check(json::get_string(profile, "state") == "resolved" && shown &&
                *shown == shell::get_user_profile(),
            "get_user_profile: " + json::dump(profile));

      json::Value missing = step(run_command(*host, 3, "no_such_command", "{}"), "no_such_command");
      check(missing == json::Value{{"state", "rejected"}, {"text", "Command no_such_command not found"}},
            "no_such_command: " + json::dump(missing));

      // Events: one the page emits, one the core emits; both reach the listeners.
      step(run_command(*host, 4, "plugin:event|emit",
                       R"({"event":"kiru://notification","payload":{"title":"<b>due</b> soon"}})"),
           "plugin:event|emit");
      // The title's markup has to appear as plain characters, with "bold" at 0.
      json::Value heard = step(wait_in_page(*host, listed_event("kiru://notification"), "the event"),
                               "page event");
      check(heard == json::Value{{"text", R"(kiru://notification {"title":"<b>due</b> soon"})"},
                                 {"bold", 0}},
            "page event shown: " + json::dump(heard));
      (void)app.handle().emit_to_frontend("teller_data_refreshed", {{"new_count", 2}});
      json::Value core_event = step(
          wait_in_page(*host, listed_event("teller_data_refreshed"), "the core's event"), "core event");
      check(json::get_string(core_event, "text") == R"(teller_data_refreshed {"new_count":2})",
            "core event shown: " + json::dump(core_event));

      // Leaving the app: links go to the system opener, the page stays.
      step(eval(*host, "location.href = 'https://example.com/help'; return true;"), "navigate away");
      // Waiting here before the next link fixes the order of the recorded targets, which the final
      // comparison relies on.
      check(wait_for_opened(1), "the opener was not asked for the https link");
      step(eval(*host,
                "const a = document.createElement('a'); a.href = 'mailto:ana@example.com';"
                " a.target = '_blank'; document.body.append(a); a.click(); a.remove(); return true;"),
           "new-window link");
      check(wait_for_opened(2), "the opener was not asked for the mailto link");
      // This link must not reach the opener either; the exact two-entry list at the end of the
      // test would show it as a third target.
      step(eval(*host, "location.href = 'file:///etc/passwd'; return true;"), "file link");
      json::Value still = step(
          wait_in_page(*host, "location.href === 'kiru-app://localhost/index.html' &&"
                              " document.getElementById('status').dataset.state === 'ready'",
                       "the page to stay"),
          "page stays");
      check(still == true, "the page left the app");

      // A page of another origin is refused, and nothing runs.
      size_t before = commands().size();
      host->navigate("data:text/html,<title>elsewhere</title><p>elsewhere</p>");
      step(wait_in_page(*host, "location.protocol === 'data:' && document.readyState === 'complete'",
                        "the foreign page"),
           "foreign page");
      // The answer 'no handler' would fail the check too: the foreign page is expected to reach
      // the message handler and be turned down by it.
      json::Value refused = step(
          eval(*host,
               "const h = window.webkit && window.webkit.messageHandlers &&"
               " window.webkit.messageHandlers.kiru;"
               " if (!h) return 'no handler';"
               " return await h.postMessage({name: 'save_user_profile', args: {profile: {x: 1}}})"
               ".then(() => 'resolved', (e) => 'rejected: ' + ((e && e.message) || e));"),
          "foreign call");
      check(refused == "rejected: call refused: only the app's own pages may invoke commands",
            "foreign call: " + json::dump(refused));
      json::Value plugin_refused = step(
          eval(*host,
               "return await window.webkit.messageHandlers.kiru.postMessage("
               "{name: 'plugin:window|set_title', args: {value: 'x'}})"
               ".then(() => 'resolved', (e) => 'rejected: ' + ((e && e.message) || e));"),
          "foreign plugin call");
      check(plugin_refused == "rejected: Command plugin:window|set_title not allowed by ACL",
            "foreign plugin call: " + json::dump(plugin_refused));
      // The rejection text alone would not show whether the handler had run, so the count taken
      // before the foreign page loaded is compared, and then the profile file is looked for.
      check(commands().size() == before, "a foreign call reached the command handler");
      check(!std::filesystem::exists(platform::user_data_dir() / "user_profile.json"),
            "a foreign call saved the profile");

      // Back home, the page ends the process itself.
      host->navigate("kiru-app://localhost/index.html");
      step(wait_in_page(*host, PAGE_READY, "the page again"), "page again");
      {
        // `finished` is set before the exit call, since the window may end at any moment after it.
        // The block releases the mutex before the code below can call fail(), which locks it
        // again.
        std::lock_guard lock(findings.mutex);
        if (!findings.failures.empty()) return host->request_exit(1);
        findings.finished = true;
      }
      // The page's own exit call ends the window; its answer never comes back.
      host->evaluate(submit_command("plugin:process|exit", R"({"code":0})"), [](auto) {});
      // If the page's exit call has no effect, request_exit asks the loop to end, so that the main
      // thread can get out of run_window and join.
      if (loop_ended.wait_for(60s) != std::future_status::ready) {
        findings.fail("plugin:process|exit did not end the window");
        host->request_exit(1);
      }
    });
  });
  // Must precede the join: the driver may be waiting for this, and would otherwise sit out its 60
  // s and report a false failure. The driver is not joinable if run_window returned without
  // calling the callback.
  ended.set_value();
  if (driver.joinable()) driver.join();

  // Assertions wait until after the join, because returning with a joinable std::thread would
  // terminate the process.
  ASSERT_TRUE(result) << result.error();
  for (const std::string& f : findings.failures) ADD_FAILURE() << f;
  EXPECT_TRUE(findings.finished);
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://example.com/help", "mailto:ana@example.com"}));
  // Shows that the recorder does see commands, which gives the unchanged count on the foreign page
  // its meaning.
  std::vector<std::string> names = commands();
  EXPECT_NE(std::find(names.begin(), names.end(), "get_user_profile"), names.end());
}

TEST(KiruWindow, PlainKiruOpensItsMainWindowAndEndsCleanly) {
  REQUIRE_DISPLAY();
  ScratchDir home;
  ChildProcess kiru({KIRU_BINARY}, home_env(home.path()));
  ASSERT_TRUE(kiru.started());
  bool managed = window_manager_running();
  std::optional<TopLevelWindow> found;
  // Up to 1800 rounds of 50 ms, about 90 s. Matching the pid keeps another process's "main" window
  // from being taken, and an exited child ends the wait early so that its output is reported.
  for (int i = 0; i < 1800 && !found; ++i) {
    for (const TopLevelWindow& w : top_level_windows()) {
      if (w.role == "main" && w.viewable && w.pid == kiru.pid()) found = w;
    }
    if (!found) std::this_thread::sleep_for(50ms);
    if (kiru.wait_exit(0s)) break;
  }
  ASSERT_TRUE(found) << "no window \"main\" appeared:\n" << kiru.output();
  EXPECT_EQ(found->title, "Kiru");
  if (!managed) {  // without a window manager nothing maximizes it
    // 1440×960, within the screen's work area (the whole screen without a manager):
    // window.small_screen runs this on 1280×800.
    const ScreenSize screen = screen_size();
    // On a 1280×800 screen this expects 1280 by 800; on 1920×1080 it expects the full 1440 by 960.
    EXPECT_EQ(found->width, std::min(1440, screen.width));
    EXPECT_EQ(found->height, std::min(960, screen.height));
  }
  // The program has to turn SIGTERM into a normal exit with code 0; dying from the signal would
  // not count.
  kiru.signal(SIGTERM);
  EXPECT_EQ(kiru.wait_exit(60s), 0) << kiru.output();
}

}  // namespace
}  // namespace kiru::test
