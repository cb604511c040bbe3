// Next-run search over the whole 366-day window: "0 0 29 2 *" seen from a day whose
// next 29 February is out of reach examines every candidate minute.
#include <benchmark/benchmark.h>

#include "schedules/cron.h"

namespace {

using namespace std::chrono;
using namespace date::literals;

const date::time_zone* berlin() { return date::locate_zone("Europe/Berlin"); }

kiru::time::SysTime at(date::local_days day) {
  return berlin()->to_sys(date::local_time<nanoseconds>{day.time_since_epoch() + 12h});
}

void BM_NextRunNoMatchInWindow(benchmark::State& state) {
  const auto now = at(date::local_days{2025_y / 3 / 1});
  for (auto _ : state) {
    auto next = kiru::schedules::next_run_from_cron("0 0 29 2 *", now, berlin());
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BM_NextRunNoMatchInWindow)->Unit(benchmark::kMillisecond);

// A leap day almost a year ahead: nearly the whole window, then a match.
void BM_NextRunLeapDayNearEnd(benchmark::State& state) {
  const auto now = at(date::local_days{2027_y / 3 / 1});
  for (auto _ : state) {
    auto next = kiru::schedules::next_run_from_cron("0 0 29 2 *", now, berlin());
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BM_NextRunLeapDayNearEnd)->Unit(benchmark::kMillisecond);

// The common case: a weekday morning schedule.
void BM_NextRunWeekdayMorning(benchmark::State& state) {
  const auto now = at(date::local_days{2024_y / 5 / 17});  // a Friday
  for (auto _ : state) {
    auto next = kiru::schedules::next_run_from_cron("0 9 * * 1-5", now, berlin());
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BM_NextRunWeekdayMorning)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
