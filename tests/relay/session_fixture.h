// A relay session against the fake relay, on a thread of its own: a scratch HOME
// with no COMPUTERNAME or HOSTNAME, the test CA trusted, KIRU_RELAY_URL at the
// fake, short durations, and a dispatcher that records its calls and answers with
// what `answer` gives (by default the parameters back).
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "fakes/fake_relay.h"
#include "fakes/test_certs.h"
#include "relay/relay_log.h"
#include "relay/relay_log_testing.h"
#include "relay/session.h"
#include "support/scratch_home.h"

namespace kiru::relay::testing {

using namespace std::chrono_literals;

struct DispatchCall {
  std::string cmd;
  json::Value params;
  std::chrono::steady_clock::time_point at;
};

// Shared with the pool tasks, which may outlive a test.
struct DispatchRecord {
  std::mutex m;
  std::condition_variable cv;
  std::vector<DispatchCall> calls;
  std::function<json::Value(const std::string&, const json::Value&)> answer =
      [](const std::string&, const json::Value& params) { return params; };
};

class RelaySessionTest : public test::ScratchHomeTest {
 protected:
  void TearDown() override {
    stop();
    flush_relay_log();
    ScratchHomeTest::TearDown();
  }

  RelayDispatcher dispatcher() const {
    return [record = record_](const std::string& cmd, const json::Value& params) {
      std::function<json::Value(const std::string&, const json::Value&)> answer;
      {
        std::lock_guard lock(record->m);
        record->calls.push_back({cmd, params, std::chrono::steady_clock::now()});
        answer = record->answer;
      }
      record->cv.notify_all();
      return answer(cmd, params);
    };
  }
  void answer_with(std::function<json::Value(const std::string&, const json::Value&)> answer) {
    std::lock_guard lock(record_->m);
    record_->answer = std::move(answer);
  }
  std::vector<DispatchCall> calls() const {
    std::lock_guard lock(record_->m);
    return record_->calls;
  }

  // relay_loop, or one run_relay_session with the fixture's rate table.
  void start_loop(std::string token = "tok") {
    thread_ = std::jthread([this, token, d = dispatcher(), s = settings_](std::stop_token st) {
      relay_loop(token, st, d, s);
    });
  }
  void start_session(std::string token = "tok") {
    session_ended_ = false;
    session_result_.reset();
    thread_ = std::jthread([this, token, d = dispatcher(), s = settings_](std::stop_token st) {
      session_result_ = run_relay_session(fake_.url(), token, "dev-1", "Kiru Desktop", rates_, d, s, st);
      session_ended_ = true;
    });
  }
  void stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }
  // Starts a session and waits for its hello.
  void connect_session() {
    size_t before = fake_.texts().size();
    start_session();
    ASSERT_TRUE(fake_.wait_texts(before + 1, 10s)) << "no hello";
  }

  // The relay log's lines without their time stamps.
  std::vector<std::string> log_lines() const {
    flush_relay_log();
    std::string text = files::read_file(relay_debug_log_path()).value_or("");
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl - start);
      out.push_back(line.size() > 11 && line[0] == '[' ? line.substr(11) : line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return out;
  }
  // The lines that begin with `prefix`.
  std::vector<std::string> log_lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& line : log_lines()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  // Waits until `count` lines begin with `prefix`.
  bool wait_log(std::string_view prefix, size_t count = 1,
                std::chrono::milliseconds timeout = 10s) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (log_lines_starting(prefix).size() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The texts the desktop sent after its hello.
  std::vector<std::string> sent_after_hello() const {
    auto texts = fake_.texts();
    if (!texts.empty()) texts.erase(texts.begin());
    return texts;
  }

  fakes::TrustTestCa trust_;
  test::EnvVar computer_{"COMPUTERNAME", std::nullopt};
  test::EnvVar host_name_{"HOSTNAME", std::nullopt};
  fakes::FakeRelay fake_;
  test::EnvVar url_{"KIRU_RELAY_URL", fake_.url()};
  RelaySettings settings_ = [] {
    RelaySettings s;
    s.ping_period = 10min;  // no Pings unless a test asks for them
    s.dispatch_limit = 5s;
    s.backoff_unit = 20ms;
    s.send_limit = 5s;
    return s;
  }();
  std::shared_ptr<DispatchRecord> record_ = std::make_shared<DispatchRecord>();
  ClientRateTable rates_;
  std::optional<Status> session_result_;  // read once the thread is joined
  std::atomic<bool> session_ended_{false};
  std::jthread thread_;  // last: stopped before everything it uses goes
};

}  // namespace kiru::relay::testing
