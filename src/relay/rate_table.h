// The relay's per-client rate limit: for each client id (compared exactly), a
// window of fixed length and the commands accepted in it. The table lives as
// long as the relay task, across its reconnects. Instants are given by the
// caller (a monotonic clock), so tests can use synthetic ones. Not thread-safe:
// it belongs to the relay task.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace kiru::relay {

using RelayInstant = std::chrono::steady_clock::time_point;

struct ClientRateWindow {
  RelayInstant window_start;
  uint32_t count = 0;  // commands accepted in the window
};

// Accepted commands per client and window.
inline constexpr uint32_t RELAY_RATE_LIMIT = 30;
// A table with more entries than this drops the stale ones before counting.
inline constexpr size_t RELAY_RATE_TABLE_SOFT_CAP = 100;

class ClientRateTable {
 public:
  // Counts one command of `client` at `now`: true when accepted. When the table
  // holds more than the soft cap, every entry whose window started `prune_age` or
  // longer before `now` is removed first. A client without an entry starts a
  // window at `now`; a window older than `window` restarts at `now`. The 31st
  // command within a window is refused and not counted.
  bool admit(const std::string& client, RelayInstant now, std::chrono::milliseconds window,
             std::chrono::milliseconds prune_age);

  const std::unordered_map<std::string, ClientRateWindow>& windows() const { return windows_; }

 private:
  std::unordered_map<std::string, ClientRateWindow> windows_;
};

}  // namespace kiru::relay
