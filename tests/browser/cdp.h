// Headless Chromium driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: commands go to the browser's fd 3, answers come on its
// fd 4, each message a JSON text ended by a NUL byte). One page, used from one thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/child_process.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::test {

inline constexpr const char* CHROMIUM = "/usr/bin/chromium";

class Chromium {
 public:
  // Starts the browser with an empty profile in `profile_dir` and opens one blank page.
  static Result<std::unique_ptr<Chromium>> launch(const std::filesystem::path& profile_dir);
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Sends one command to the page (or to the browser when `to_browser`) and waits
  // for its result. Error: the protocol's error message, or no answer in time.
  Result<json::Value> send(const std::string& method, json::Value params = json::Value::object(),
                           bool to_browser = false);

  // Loads `url` and waits until its document has loaded.
  Status navigate(const std::string& url);

  // Evaluates `expression` in the page, awaiting a promise; its value, or the
  // exception's text.
  Result<json::Value> evaluate(const std::string& expression);

  // Waits (polling in the page) until `predicate_js` (an expression) is truthy and
  // returns its value. Error: the time ran out, with `what` in the message.
  Result<json::Value> wait_until(const std::string& predicate_js, const std::string& what,
                                 std::chrono::seconds limit = std::chrono::seconds(60));

  // A PNG of the page.
  Result<std::string> screenshot();

  // The page's console lines and uncaught errors, for failure messages.
  std::string console();

 private:
  Chromium() = default;
  void read_loop();

  std::unique_ptr<ChildProcess> process_;
  int to_browser_ = -1;    // our end of the browser's fd 3
  int from_browser_ = -1;  // our end of the browser's fd 4
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int64_t, json::Value> answers_;
  std::vector<std::string> console_;
  bool closed_ = false;
  int64_t next_id_ = 1;
  std::string session_;
};

}  // namespace kiru::test
