/*
 * Starts Chromium with two pipes and talks JSON with it from two threads. The caller's thread
 * writes a command in send() and sleeps on cv_, while read_loop() on reader_ files numbered
 * answers in answers_ and turns chosen events into lines in console_. mutex_ guards those two
 * containers, closed_ and next_id_. navigate(), evaluate() and screenshot() are built on send(),
 * and wait_until() on evaluate(). launch() must attach to a page before page commands make sense,
 * because session_ addresses them.
 */
#include "browser/cdp.h"

#include <fcntl.h>
#include <unistd.h>

#include "browser/page_scripts.h"
#include "common/base64.h"

namespace kiru::test {
namespace {

// Longer than wait_until()'s default of 60 seconds, so a script's own timeout error arrives before
// send() gives up on the answer.
constexpr auto ANSWER_LIMIT = std::chrono::seconds(90);

// A pipe whose ends are numbered 10 or above, so handing them to the child as its
// fds 3 and 4 cannot overwrite one another.
bool high_pipe(int fds[2]) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    // F_DUPFD_CLOEXEC takes the lowest free number from 10 up and keeps the copy from leaking into
    // other programs; the dup2 made for the child clears that flag on fds 3 and 4.
    fds[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
    ::close(raw[i]);
  }
  return fds[0] >= 0 && fds[1] >= 0;
}

}  // namespace

Result<std::unique_ptr<Chromium>> Chromium::launch(const std::filesystem::path& profile_dir) {
  int to_child[2], from_child[2];
  if (!high_pipe(to_child) || !high_pipe(from_child)) return fail("cannot make pipes");
  std::unique_ptr<Chromium> c(new Chromium());
  c->process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                               "--disable-quic", "--no-first-run",
                               "--disable-background-networking", "--disable-component-update",
                               "--disable-sync", "--disable-dev-shm-usage",
                               "--no-default-browser-check", "--password-store=basic",
                               "--window-size=1280,900",
                               "--user-data-dir=" + profile_dir.string(),
                               "--remote-debugging-pipe"},
      home_env(profile_dir), std::vector<std::pair<int, int>>{{3, to_child[0]}, {4, from_child[1]}});
  ::close(to_child[0]);
  ::close(from_child[1]);
  // Stored before the start is checked, so the destructor closes our ends on every later failure.
  c->to_browser_ = to_child[1];
  c->from_browser_ = from_child[0];
  if (!c->process_->started()) return fail("chromium did not start");
  // The raw pointer stays valid because the object lives on the heap and its destructor joins the
  // thread. send() needs this thread running to get any answer.
  c->reader_ = std::thread([raw = c.get()] { raw->read_loop(); });

  auto target = c->send("Target.createTarget", {{"url", "about:blank"}}, true);
  if (!target) return fail("Target.createTarget: " + target.error());
  // With flatten, page commands travel over the same pipe and are told apart by a top-level
  // sessionId.
  auto attached = c->send("Target.attachToTarget",
                          {{"targetId", (*target)["targetId"]}, {"flatten", true}}, true);
  if (!attached) return fail("Target.attachToTarget: " + attached.error());
  c->session_ = json::get_string(*attached, "sessionId");
  // Sent after session_ is set, so they reach the page. Without them the load, console and
  // exception events that read_loop() handles would not be sent.
  for (const char* domain : {"Page.enable", "Runtime.enable"}) {
    if (auto r = c->send(domain); !r) return fail(std::string(domain) + ": " + r.error());
  }
  return c;
}

Chromium::~Chromium() {
  // The reader runs only if the browser started, so a failed launch skips the polite close and its
  // wait.
  if (reader_.joinable()) {
    (void)send("Browser.close", json::Value::object(), true);
    if (process_) process_->wait_exit(std::chrono::seconds(10));
  }
  if (to_browser_ >= 0) ::close(to_browser_);
  process_.reset();  // ends the browser if it is still running
  // The reader leaves its loop when the browser's end of the pipe closes, so the process must be
  // gone before this join, and from_browser_ is closed only after it.
  if (reader_.joinable()) reader_.join();
  if (from_browser_ >= 0) ::close(from_browser_);
}

void Chromium::read_loop() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(from_browser_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t end;
    // One read may hold part of a message or several. Complete ones are taken off the front and
    // the rest waits for the next read.
    while ((end = buffer.find('\0')) != std::string::npos) {
      auto message = json::parse(std::string_view(buffer).substr(0, end));
      buffer.erase(0, end + 1);
      if (!message || !message->is_object()) continue;
      std::lock_guard lock(mutex_);
      // An answer carries the id of its command; an event has none.
      if (auto id = json::opt_int(*message, "id")) {
        answers_[*id] = std::move(*message);
      } else {
        std::string method = json::get_string(*message, "method");
        const json::Value* params = json::find(*message, "params");
        if (method == "Page.loadEventFired") {
          console_.push_back("[load]");
        } else if (method == "Runtime.consoleAPICalled" && params) {
          std::string line = "[console." + json::get_string(*params, "type") + "]";
          if (const json::Value* args = json::find(*params, "args"); args && args->is_array()) {
            for (const json::Value& a : *args) {
              // Plain values come in "value"; others, such as functions, have only a description.
              // console.log("a", 1) becomes "[console.log] a 1".
              const json::Value* v = json::find(a, "value");
              line += " " + (v ? (v->is_string() ? v->get<std::string>() : json::dump(*v))
                               : json::get_string(a, "description"));
            }
          }
          console_.push_back(line);
        } else if (method == "Runtime.exceptionThrown" && params) {
          console_.push_back("[exception] " + json::dump(*params));
        }
      }
      cv_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // Set under the lock, so a waiter cannot miss it between testing its condition and going to
  // sleep. It ends all waits at once.
  closed_ = true;
  cv_.notify_all();
}

Result<json::Value> Chromium::send(const std::string& method, json::Value params,
                                   bool to_browser) {
  int64_t id;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("the browser is gone");
    id = next_id_++;
  }
  json::Value message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!to_browser && !session_.empty()) message["sessionId"] = session_;
  std::string text = json::dump(message);
  text.push_back('\0');
  std::string_view left = text;
  // A pipe may accept only part of the text, so the rest is written again. The lock is not held
  // here, which lets the reader go on storing messages.
  while (!left.empty()) {
    ssize_t n = ::write(to_browser_, left.data(), left.size());
    if (n <= 0) return fail("cannot write to the browser");
    left.remove_prefix(static_cast<size_t>(n));
  }
  std::unique_lock lock(mutex_);
  // The wait also ends when the browser closes, so the answer itself is looked for once more.
  if (!cv_.wait_for(lock, ANSWER_LIMIT, [&] { return answers_.count(id) || closed_; }) ||
      !answers_.count(id)) {
    return fail(method + ": no answer from the browser");
  }
  json::Value answer = std::move(answers_[id]);
  answers_.erase(id);
  if (const json::Value* error = json::find(answer, "error")) {
    return fail(json::get_string(*error, "message", json::dump(*error)));
  }
  const json::Value* result = json::find(answer, "result");
  return result ? *result : json::Value::object();
}

Status Chromium::navigate(const std::string& url) {
  size_t loads_before;
  {
    std::lock_guard lock(mutex_);
    // Counted before the command goes out, since the load event may come before the answer. With 1
    // earlier load, the wait below needs a count of 2.
    loads_before = std::count(console_.begin(), console_.end(), "[load]");
  }
  auto r = send("Page.navigate", {{"url", url}});
  if (!r) return fail(r.error());
  // A failed load, such as a refused connection, is still a normal answer at protocol level, with
  // the reason in errorText.
  if (auto error = json::opt_string(*r, "errorText")) return fail("navigation failed: " + *error);
  std::unique_lock lock(mutex_);
  bool loaded = cv_.wait_for(lock, ANSWER_LIMIT, [&] {
    return static_cast<size_t>(std::count(console_.begin(), console_.end(), "[load]")) >
               loads_before ||
           closed_;
  });
  if (!loaded || closed_) return fail("the page did not load");
  return ok();
}

Result<json::Value> Chromium::evaluate(const std::string& expression) {
  auto r = send("Runtime.evaluate", {{"expression", expression},
                                     {"awaitPromise", true},
                                     {"returnByValue", true},
                                     {"userGesture", true}});
  if (!r) return fail(r.error());
  if (const json::Value* details = json::find(*r, "exceptionDetails")) {
    const json::Value* exception = json::find(*details, "exception");
    // A thrown Error has a description; a thrown string has just a value, which is dumped as JSON.
    // The general text is the last resort.
    std::string text = exception ? json::get_string(*exception, "description") : "";
    if (text.empty() && exception) text = json::dump(json::find(*exception, "value") ? (*exception)["value"] : *exception);
    if (text.empty()) text = json::get_string(*details, "text", "exception");
    return fail(text);
  }
  const json::Value* result = json::find(*r, "result");
  const json::Value* value = result ? json::find(*result, "value") : nullptr;
  // An undefined result has no "value" and comes back as JSON null.
  return value ? *value : json::Value(nullptr);
}

Result<json::Value> Chromium::wait_until(const std::string& predicate_js, const std::string& what,
                                         std::chrono::seconds limit) {
  // The async wrapper yields a promise that evaluate() awaits, and a timeout in the page becomes
  // its error. A limit above ANSWER_LIMIT would end as a missing answer, without `what`.
  std::string script = "(async () => { " + wait_body(predicate_js, what, limit) + " })()";
  return evaluate(script);
}

Result<std::string> Chromium::screenshot() {
  auto r = send("Page.captureScreenshot", {{"format", "png"}});
  if (!r) return fail(r.error());
  return base64::decode(json::get_string(*r, "data"));
}

std::string Chromium::console() {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const std::string& line : console_) out += line + "\n";
  return out;
}

}  // namespace kiru::test
