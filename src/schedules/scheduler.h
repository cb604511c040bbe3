// The background scheduler: once a period it runs every enabled schedule whose next
// run has come through the question engine, one after another, and records each run
// in its schedule. It runs on its own thread; a tick can also be run alone (tests).
// A process-wide flag keeps two ticks from working at once; a due run is claimed
// under the schedules' file lock before it runs, so processes sharing one data folder
// (a window and `kiru serve`) run it once between them. Thread-safe.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/time.h"
#include "schedules/schedule.h"

namespace kiru::schedules {

// Asks the question engine one question: a JSON object whose "answer" member holds
// the answer text, or an error text.
using Engine = std::function<Result<json::Value>(std::string question)>;

struct SchedulerSettings {
  // The question engine (questions::answer_finance_question in the program); a run
  // without one fails.
  Engine engine;
  std::chrono::nanoseconds period = std::chrono::seconds(60);
  // Wall clock: the tick time, started_at and next runs (local zone from TZ).
  std::function<time::SysTime()> now = &time::now;
  // Monotonic clock: run durations and the tick interval.
  std::function<std::chrono::steady_clock::time_point()> monotonic = &std::chrono::steady_clock::now;
  // Waits until `deadline` on the monotonic clock; false when stop was requested.
  std::function<bool(std::stop_token, std::chrono::steady_clock::time_point deadline)> sleep_until;
  // Saves the list when a tick claims its due schedules and after each run
  // (SchedulesLock held); a seam for failing saves.
  std::function<Status(const std::vector<Schedule>&)> save;
};

// True while a tick's work is in progress.
extern std::atomic<bool> SCHEDULER_TICK_RUNNING;

// One tick's work: one tick time; the schedules due by then claimed (their next runs
// moved on and saved; "[Scheduler] Failed to claim due schedules: {}" and no run when
// that save fails), then each run in file order and recorded. Skips (with a debug
// line) when another tick is working. Never throws: a failure ends the tick with
// "[Scheduler] Tick failed: {}".
void run_scheduler_tick(const SchedulerSettings& settings);

// Calls `tick` at once, then once per period on the monotonic clock; ticks that fell
// due while one was working follow back-to-back. Returns when stop is requested.
void run_interval(std::stop_token stop, const SchedulerSettings& settings,
                  const std::function<void()>& tick);

// The scheduler's body: logs "[Scheduler] Background scheduler started", then ticks
// until stop is requested.
void run_scheduler(std::stop_token stop, const SchedulerSettings& settings);

// Starts run_scheduler with the default settings and `engine` on its own thread,
// once per process; the thread is stopped and joined when the process exits.
void start_scheduler(Engine engine);

}  // namespace kiru::schedules
