// Helpers for the shell tests: a temporary HOME, environment overrides, and a
// synchronous way to put one call through the dispatcher.
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "shell/dispatcher.h"
#include "vault/data_dir.h"

namespace kiru::shell::testing {

// Sets an environment variable (nullopt unsets it) and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kiru-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// HOME in a temporary folder (USERPROFILE unset) for the life of the object.
class TempHome {
 public:
  TempHome() : home_("HOME", dir_.path().string()), profile_("USERPROFILE", std::nullopt) {
    vault::reset_user_data_dir_for_tests();
  }
  ~TempHome() { vault::reset_user_data_dir_for_tests(); }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_.path() / ".kiru"; }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv profile_;
};

// Dispatches one call and waits for its answer (not-found answered as a host does).
inline Answer call_payload(const AppHandle& app, const Registry& registry, std::string name,
                           Payload payload) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Call call{std::move(name), std::move(payload),
            Responder([promise](Answer a) { promise->set_value(std::move(a)); })};
  dispatch_or_reject(app, std::move(call), registry);
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return Answer::rejected("test: no answer within 30 s");
  }
  return future.get();
}

inline Answer call_command(const AppHandle& app, const Registry& registry, std::string name,
                           std::string_view args_json) {
  auto payload = json::parse(args_json);
  if (!payload) return Answer::rejected("test: arguments are not JSON");
  return call_payload(app, registry, std::move(name), Payload(std::move(*payload)));
}

}  // namespace kiru::shell::testing
