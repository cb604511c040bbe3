// The page in headless Chromium on `kiru serve`, used the way a person uses it:
// through its command box and its lists.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "browser/cdp.h"
#include "browser/page_scripts.h"
#include "browser/serve_process.h"

namespace kiru::test {
namespace {

// Fills the command box, presses Invoke and waits for that call's outcome.
Result<json::Value> run_command(Chromium& page, int call, const std::string& name,
                                const std::string& args_json) {
  auto typed = page.evaluate("(() => { " + submit_command(name, args_json) + " return true; })()");
  if (!typed) return fail(typed.error());
  return page.wait_until(command_outcome(call), "the answer to " + name);
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(CHROMIUM)) {
      if (in_ci()) FAIL() << CHROMIUM << " is missing; scripts/setup installs chromium";
      GTEST_SKIP() << CHROMIUM << " is not installed (scripts/setup installs it); skipping";
    }
  }

  void TearDown() override {
    if (HasFailure() && page_) {
      std::cerr << "page console:\n" << page_->console();
      std::cerr << "kiru serve output:\n" << serve_.process().output();
    }
  }

  // KIRU_SCREENSHOT_DIR, when set, receives a picture of the page as it stands.
  void save_screenshot() {
    const char* dir = std::getenv("KIRU_SCREENSHOT_DIR");
    if (!dir || !page_) return;
    if (auto png = page_->screenshot()) {
      std::ofstream(std::filesystem::path(dir) / "kiru-browser.png", std::ios::binary) << *png;
    }
  }

  // Chromium on the served page, once the page shows the core ready with its events
  // connected: the ready pill's text.
  Result<json::Value> open_ready_page() {
    if (auto ready = serve_.ready(); !ready) return fail(ready.message());
    auto launched = Chromium::launch(profile_.path());
    if (!launched) return fail(launched.error());
    page_ = std::move(*launched);
    if (Status loaded = page_->navigate(serve_.url()); !loaded) return fail(loaded.error());
    return page_->wait_until(PAGE_READY, "the ready state");
  }

  ServeProcess serve_;
  ScratchDir profile_;
  std::unique_ptr<Chromium> page_;
};

TEST_F(BrowserTest, ThePageTalksToTheCoreAndHearsItsEvents) {
  // Ready, with the event stream open; the token has left the address bar.
  auto ready = open_ready_page();
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(*ready, "Core: ready");
  Chromium& page = *page_;
  auto href = page.evaluate("location.href");
  ASSERT_TRUE(href);
  EXPECT_EQ(href->get<std::string>().find("token"), std::string::npos) << *href;

  auto is_ready = run_command(page, 1, "is_backend_ready", "{}");
  ASSERT_TRUE(is_ready) << is_ready.error();
  EXPECT_EQ((*is_ready)["state"], "resolved");
  EXPECT_EQ((*is_ready)["text"], "true");

  auto profile = run_command(page, 2, "get_user_profile", "{}");
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ((*profile)["state"], "resolved");
  auto shown = json::parse((*profile)["text"].get<std::string>());
  ASSERT_TRUE(shown && shown->is_object()) << (*profile)["text"];
  // The same value `kiru invoke` answers for this HOME.
  ChildProcess invoke({KIRU_BINARY, "invoke", "get_user_profile"}, home_env(serve_.home()));
  ASSERT_EQ(invoke.wait_exit(std::chrono::seconds(60)), 0);
  auto line = invoke.output().substr(0, invoke.output().find('\n'));
  EXPECT_EQ(*shown, json::parse(line).value_or(json::Value())) << invoke.output();

  auto missing = run_command(page, 3, "no_such_command", "{}");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ((*missing)["state"], "rejected");
  EXPECT_EQ((*missing)["text"], "Command no_such_command not found");

  // An event goes out through the core and comes back on the stream; its text is
  // shown as text.
  auto emitted = run_command(page, 4, "plugin:event|emit",
                             R"({"event":"kiru://notification","payload":{"title":"<b>due</b> soon"}})");
  ASSERT_TRUE(emitted) << emitted.error();
  EXPECT_EQ((*emitted)["state"], "resolved");
  auto event = page.wait_until(listed_event("kiru://notification"), "the kiru://notification event");
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ((*event)["text"], R"(kiru://notification {"title":"<b>due</b> soon"})");
  EXPECT_EQ((*event)["bold"], 0);

  // The script API itself, as the page's code uses it.
  auto direct = page.evaluate(
      "(async () => { const k = window.__KIRU__;"
      " let got = null; const stop = k.listen('bridge-check', (e) => { got = e; });"
      " const ready = await k.invoke('is_backend_ready');"
      " let refused; try { await k.invoke('plugin:event|emit', {event: 'bad name'}); }"
      " catch (e) { refused = e; }"
      " await k.invoke('plugin:event|emit', {event: 'bridge-check', payload: [1, 2]});"
      " for (let i = 0; i < 600 && !got; ++i) await new Promise((r) => setTimeout(r, 50));"
      " stop(); return {ready, refused, got}; })()");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ((*direct)["ready"], true);
  EXPECT_EQ((*direct)["refused"],
            "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name");
  EXPECT_EQ((*direct)["got"], (json::Value{{"event", "bridge-check"}, {"payload", {1, 2}}}));

  save_screenshot();

  // A script on another origin cannot use the bridge, even knowing the token.
  ASSERT_TRUE(page.navigate("data:text/html,<title>elsewhere</title>"));
  auto foreign = page.evaluate(
      "fetch(" + js_string("http://127.0.0.1:" + std::to_string(serve_.port()) + "/__kiru/invoke") +
      ", {method: 'POST', mode: 'no-cors', body: " +
      js_string(R"({"name":"save_user_profile","args":{"profile":{"x":1}}})") +
      ", headers: {'Authorization': 'Bearer " + serve_.token() +
      "'}}).then(() => 'sent', (e) => 'blocked')");
  ASSERT_TRUE(foreign) << foreign.error();
  EXPECT_FALSE(std::filesystem::exists(serve_.home() / ".kiru" / "user_profile.json"));
}

TEST_F(BrowserTest, ThePillsFollowTheCoreAndInvokeWaitsForItsCall) {
  auto ready = open_ready_page();
  ASSERT_TRUE(ready) << ready.error();
  Chromium& page = *page_;
  // The server keeps its info lines (only `kiru invoke` is quiet by default).
  EXPECT_TRUE(serve_.process().wait_for_output(R"( info [^\]]*\] \[Scheduler\] Background scheduler started\n)",
                                               std::chrono::seconds(60)))
      << serve_.process().output();

  // Pressing Invoke three times while the call runs makes one call.
  auto pressed = page.evaluate(
      "(() => { " + submit_command("is_backend_ready", "{}") +
      " const button = document.getElementById('command-run'); const during = button.disabled;"
      " button.click(); button.click();"
      " return {during, call: document.getElementById('command-outcome').dataset.call}; })()");
  ASSERT_TRUE(pressed) << pressed.error();
  EXPECT_EQ((*pressed)["during"], true);
  EXPECT_EQ((*pressed)["call"], "1");
  auto answered = page.wait_until(command_outcome(1), "the answer to is_backend_ready");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ((*answered)["state"], "resolved");
  auto enabled = page.evaluate("!document.getElementById('command-run').disabled");
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_EQ(*enabled, true);

  // The core stops: the events pill shows the stream lost, and the next call shows
  // the core unreachable.
  serve_.process().signal(SIGTERM);
  ASSERT_TRUE(serve_.process().wait_exit(std::chrono::seconds(60)).has_value());
  auto lost = page.wait_until(
      "document.getElementById('channel').dataset.state === 'lost' &&"
      " document.getElementById('channel').textContent",
      "the events pill to show the stream lost");
  ASSERT_TRUE(lost) << lost.error();
  EXPECT_EQ(*lost, "Events: disconnected, retrying…");
  auto failed = run_command(page, 2, "is_backend_ready", "{}");
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ((*failed)["state"], "rejected");
  EXPECT_TRUE((*failed)["text"].get<std::string>().starts_with("the core is unreachable")) << (*failed)["text"];
  auto status = page.evaluate(
      "(() => { const s = document.getElementById('status');"
      " return {state: s.dataset.state, text: s.textContent}; })()");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["state"], "unreachable");
  EXPECT_EQ((*status)["text"], "Core: unreachable");
}

}  // namespace
}  // namespace kiru::test
