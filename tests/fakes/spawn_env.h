// What a test hands to posix_spawn: this process's environment with changes, and
// NUL-terminated pointer arrays over owned strings.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kiru::test {

// Environment changes: a value, or nullopt to remove the variable.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Owned strings and the char* array over them that exec-style calls take.
class CStringArray {
 public:
  explicit CStringArray(std::vector<std::string> items) : items_(std::move(items)) {
    for (auto& s : items_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  CStringArray(const CStringArray&) = delete;
  CStringArray& operator=(const CStringArray&) = delete;
  char* const* data() const { return pointers_.data(); }
  char* front() const { return pointers_.front(); }

 private:
  std::vector<std::string> items_;
  std::vector<char*> pointers_;
};

// "NAME=value" lines: the current environment with `changes` applied.
inline std::vector<std::string> environment_with(const EnvChanges& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : changes) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace kiru::test
