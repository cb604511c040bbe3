/*
 * Turns each log call into an escaped line, hands it to the live captures, then writes it to
 * standard error if its level reaches the threshold. The threshold, the sink and the list of
 * captures live in one process-wide state built on first use. Raw lines take the same escaping and
 * recording but skip both the threshold and the sink. A capture joins that list when constructed
 * and leaves it when destroyed, so its buffer can be filled from other threads in between.
 */
#include "common/log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace kiru::log {

namespace detail {
struct CaptureBuffer {
  mutable std::mutex mu;
  std::vector<Line> lines;
};
}  // namespace detail

// Deriving from the buffer lets the shared state hold pointers to it without naming Impl, which is
// private to Capture.
struct Capture::Impl : detail::CaptureBuffer {};

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  // Reached just for a value outside the enumerators; such a level is shown as info.
  return spdlog::level::info;
}

// The level when KIRU_LOG is unset; the command line lowers its own.
std::atomic<Level> unset_threshold{Level::Info};

// KIRU_LOG: debug, info, warn (or warning), error; anything else means info.
Level threshold_from_env() {
  const char* v = std::getenv("KIRU_LOG");
  if (v == nullptr || *v == '\0') return unset_threshold.load();
  std::string s(v);
  // tolower is undefined for negative values, hence the unsigned char parameter. "WARN" becomes
  // "warn" and matches below.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (s == "debug") return Level::Debug;
  if (s == "warn" || s == "warning") return Level::Warn;
  if (s == "error") return Level::Error;
  return Level::Info;
}

struct State {
  State() : threshold(threshold_from_env()), sink(std::make_shared<spdlog::sinks::stderr_sink_mt>()) {
    // "[2026-01-31T12:00:00.123Z info kiru::bank::client] [Teller] message"
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%dT%H:%M:%S.%eZ %l %n] %v", spdlog::pattern_time_type::utc));
    // The sink lets every level through, so the threshold alone decides what is written.
    sink->set_level(spdlog::level::trace);
  }

  std::atomic<Level> threshold;
  std::shared_ptr<spdlog::sinks::stderr_sink_mt> sink;

  std::mutex captures_mu;
  std::vector<detail::CaptureBuffer*> captures;

  // Locks captures_mu first and each buffer's mu inside it. Holding captures_mu for the whole loop
  // keeps a capture from being destroyed while its buffer is being filled.
  void record(const Line& line) {
    std::lock_guard lock(captures_mu);
    for (detail::CaptureBuffer* c : captures) {
      std::lock_guard inner(c->mu);
      c->lines.push_back(line);
    }
  }
};

// Control bytes (a value holding CR or LF could forge a line of its own) written
// as escapes: \n, \r, \t, otherwise \xHH. Other bytes pass as they are.
std::string escape_controls(std::string_view text) {
  auto is_control = [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below 0x20
    // without this cast.
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  };
  if (std::none_of(text.begin(), text.end(), is_control)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (!is_control(c)) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      // An escape byte, 0x1b, becomes the four characters \x1b.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Never destroyed, so that logging from static destructors stays safe.
State& state() {
  static State* s = new State();
  return *s;
}

}  // namespace

void set_default_level(Level level) {
  // Stored before state() is called, since that call may build the state and read this value. The
  // second store covers a state that already exists, and going through threshold_from_env keeps a
  // non-empty KIRU_LOG ahead of the new default.
  unset_threshold.store(level);
  state().threshold.store(threshold_from_env());
}

void write(Level level, std::string_view target, std::string_view raw_message) {
  State& s = state();
  const std::string message = escape_controls(raw_message);
  // Recorded ahead of the threshold test, so a capture also gets lines that are not written out.
  s.record(Line{level, std::string(target), std::string(message), false});
  // Relies on the enumerators being declared from least to most severe: with Warn (2) as
  // threshold, Info (1) stops here.
  if (static_cast<int>(level) < static_cast<int>(s.threshold.load())) return;
  // No spdlog logger is involved; the target takes the logger name's place, which %n prints.
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()),
                               to_spdlog(level),
                               spdlog::string_view_t(message.data(), message.size()));
  s.sink->log(msg);
  if (level == Level::Error) s.sink->flush();
}

void stderr_line(std::string_view raw_line) {
  State& s = state();
  const std::string line = escape_controls(raw_line);
  s.record(Line{Level::Info, std::string(), std::string(line), true});
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out += '\n';
  // One call, so that lines from several threads never interleave.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

Capture::Capture() : impl_(new Impl) {
  State& s = state();
  std::lock_guard lock(s.captures_mu);
  s.captures.push_back(impl_);
}

Capture::~Capture() {
  State& s = state();
  {
    // The buffer must be off the list before it is deleted, or a concurrent record could write to
    // freed memory.
    std::lock_guard lock(s.captures_mu);
    s.captures.erase(std::remove(s.captures.begin(), s.captures.end(), impl_), s.captures.end());
  }
  delete impl_;
}

std::vector<Line> Capture::lines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}

// Takes no lock itself: count locks the same non-recursive mutex.
bool Capture::contains(std::string_view needle) const { return count(needle) > 0; }

size_t Capture::count(std::string_view needle) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<size_t>(
      std::count_if(impl_->lines.begin(), impl_->lines.end(), [&](const Line& l) {
        // An empty needle is found at position 0, so it matches every line.
        return l.message.find(needle) != std::string::npos;
      }));
}

void Capture::clear() {
  std::lock_guard lock(impl_->mu);
  impl_->lines.clear();
}

}  // namespace kiru::log
