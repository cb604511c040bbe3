// Setting environment variables for a scope. Not thread-safe: the environment is
// process-wide, so tests change it only where no other thread reads it.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

namespace kiru::test {

// Sets `name` to `value` (nullopt or nullptr unsets it) and restores what it was
// on destruction.
class EnvVar {
 public:
  EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  EnvVar(std::string name, const char* value)
      : EnvVar(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}
  ~EnvVar() { set(old_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

  // Changes the value again; the destructor still restores the first one.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kiru::test
