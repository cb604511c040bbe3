// Logging facade over spdlog. Every line carries a level and a target (the module
// path, e.g. "kiru::bank::client"); messages begin with their component tag
// ("[Teller] ..."). Lines meant for standard error as they are go through
// stderr_line. Secrets never reach a log. Thread-safe.
// Lines go to standard error as "[2026-01-31T12:00:00.123Z info kiru::bank::client] [Teller] ..."
// (UTC time, spdlog level name, target). The environment variable KIRU_LOG (debug, info,
// warn, error; read once; default info, or what set_default_level chose) sets the
// lowest level written there.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kiru::log {

enum class Level { Debug, Info, Warn, Error };

// The lowest level written to standard error when KIRU_LOG is unset or empty, in
// place of info (`kiru invoke` writes warnings and errors only); KIRU_LOG still wins.
void set_default_level(Level level);

void write(Level level, std::string_view target, std::string_view message);
// Writes `line` to standard error as it stands, one line.
void stderr_line(std::string_view line);

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  write(Level::Debug, target, fmt::format(f, std::forward<Args>(a)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<Args>(a)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<Args>(a)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<Args>(a)...));
}
template <class... Args>
void eprintln(fmt::format_string<Args...> f, Args&&... a) {
  stderr_line(fmt::format(f, std::forward<Args>(a)...));
}

struct Line {
  Level level;
  std::string target;   // empty for stderr_line
  std::string message;
  bool raw;             // written by stderr_line
};

// While alive, records every line written from any thread (tests), whatever the
// KIRU_LOG level; lines of stderr_line are recorded with level Info and raw set.
// Captures nest: every live capture records every line.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Line> lines() const;
  // True when some recorded message (not target) contains `needle`.
  bool contains(std::string_view needle) const;
  // The number of recorded lines whose message contains `needle`.
  size_t count(std::string_view needle) const;
  void clear();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace kiru::log
