#include "relay/rate_table.h"

#include <unordered_map>

namespace kiru::relay {

bool ClientRateTable::admit(const std::string& client, RelayInstant now,
                            std::chrono::milliseconds window, std::chrono::milliseconds prune_age) {
  // The sweep walks the whole table, so small tables skip it; and it drops only stale
  // entries, never live ones to get under the cap: forgetting a live client would reset
  // its count and lift its limit. The table may stay above the cap.
  if (windows_.size() > RELAY_RATE_TABLE_SOFT_CAP) {
    std::erase_if(windows_, [&](const auto& entry) { return now - entry.second.window_start >= prune_age; });
  }
  auto [it, added] = windows_.try_emplace(client, ClientRateWindow{now, 0});
  ClientRateWindow& w = it->second;
  if (now - w.window_start >= window) {
    w.window_start = now;
    w.count = 1;
    return true;
  }
  if (w.count >= RELAY_RATE_LIMIT) return false;
  ++w.count;
  return true;
}

}  // namespace kiru::relay
