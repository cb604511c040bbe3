// `kiru serve --port 0` started for a test, with its files in a scratch HOME, and
// the address it printed.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "browser/child_process.h"
#include "kiru_test_paths.h"

namespace kiru::test {

class ServeProcess {
 public:
  // Called with the scratch HOME before the program starts, to put files there.
  using Prepare = std::function<void(const std::filesystem::path& home)>;

  // `extra` changes the program's environment on top of the scratch HOME's.
  explicit ServeProcess(const EnvChanges& extra = {}, const Prepare& prepare = {})
      : prepared_(run(prepare)),
        process_({KIRU_BINARY, "serve", "--port", "0"}, with(home_env(home_.path()), extra)) {
    auto m = process_.wait_for_output(
        R"(Kiru is serving on (http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))\n)", std::chrono::seconds(60));
    if (m) {
      url_ = (*m)[1];
      port_ = static_cast<uint16_t>(std::stoi((*m)[2]));
      token_ = (*m)[3];
    }
  }

  // False (with the program's output in the failure message) when no address came.
  ::testing::AssertionResult ready() {
    if (port_ != 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "kiru serve printed no address:\n" << process_.output();
  }

  const std::string& url() const { return url_; }
  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::filesystem::path& home() const { return home_.path(); }
  ChildProcess& process() { return process_; }

 private:
  bool run(const Prepare& prepare) {
    if (prepare) prepare(home_.path());
    return true;
  }
  static EnvChanges with(EnvChanges env, const EnvChanges& extra) {
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }

  ScratchDir home_;
  bool prepared_;
  ChildProcess process_;
  std::string url_;
  uint16_t port_ = 0;
  std::string token_;
};

}  // namespace kiru::test
