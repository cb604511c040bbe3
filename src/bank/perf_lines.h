// The elapsed times of the bank code's "[Teller][perf]" lines. Thread-safe.
#pragma once
#include <chrono>
#include <string>

namespace kiru::bank {

using PerfClock = std::chrono::steady_clock;

// The time since `start` in the duration notation ("12.5ms").
std::string perf_elapsed(PerfClock::time_point start);

}  // namespace kiru::bank
