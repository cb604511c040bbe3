#include "schedules/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "common/log.h"
#include "schedules/cron.h"
#include "schedules/store.h"

#define LOG_TARGET "kiru::schedules::scheduler"

namespace kiru::schedules {

std::atomic<bool> SCHEDULER_TICK_RUNNING{false};

namespace {

constexpr size_t KEPT_RUNS = 10;

using Steady = std::chrono::steady_clock;

bool sleep_until_deadline(std::stop_token stop, Steady::time_point deadline) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

// Clears the busy flag however the tick's work ends.
struct TickGuard {
  ~TickGuard() { SCHEDULER_TICK_RUNNING.store(false); }
};

bool is_due(const Schedule& s, time::SysTime tick_time) {
  if (!s.enabled || !s.next_run) return false;
  const std::optional<time::SysTime> at = time::parse_rfc3339(*s.next_run);
  return at && *at <= tick_time;
}

// The engine's outcome; an exception counts as its error, so the run is recorded
// and the schedule moves on.
Result<json::Value> ask(const Engine& engine, std::string question) {
  if (!engine) return fail("No question engine is set");
  try {
    return engine(std::move(question));
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown error");
  }
}

Status save(const SchedulerSettings& settings, const std::vector<Schedule>& list) {
  return settings.save ? settings.save(list) : save_schedules(list);
}

// Takes the due schedules for this process: under the file lock their next runs move
// on and are saved before any of them runs, so another process on the same data
// folder finds them taken. Answers the claimed schedules in file order; none when the
// claim could not be saved (they stay due).
std::vector<Schedule> claim_due(const SchedulerSettings& settings, time::SysTime tick_time) {
  SchedulesLock lock;
  std::vector<Schedule> list = load_schedules();
  std::vector<Schedule> due;
  for (Schedule& s : list) {
    if (!is_due(s, tick_time)) continue;
    due.push_back(s);
    s.next_run = next_run_from_cron(s.cron, tick_time, time::local_zone());
  }
  if (due.empty()) return due;
  if (const Status saved = save(settings, list); !saved) {
    log::error(LOG_TARGET, "[Scheduler] Failed to claim due schedules: {}", saved.error());
    return {};
  }
  return due;
}

void record_run(const SchedulerSettings& settings, const std::string& id, const std::string& cron,
                ScheduleRun run) {
  SchedulesLock lock;
  std::vector<Schedule> list = load_schedules();
  auto it = std::find_if(list.begin(), list.end(), [&](const Schedule& s) { return s.id == id; });
  if (it == list.end()) return;  // deleted while it ran
  it->last_runs.insert(it->last_runs.begin(), std::move(run));
  if (it->last_runs.size() > KEPT_RUNS) it->last_runs.resize(KEPT_RUNS);
  it->next_run = next_run_from_cron(cron, settings.now(), time::local_zone());
  const Status saved = save(settings, list);
  if (!saved) log::error(LOG_TARGET, "[Scheduler] Failed to save schedule run: {}", saved.error());
}

void run_schedule(const SchedulerSettings& settings, const Schedule& s) {
  log::info(LOG_TARGET, "[Scheduler] Running schedule '{}': {}", s.name, s.instruction);
  const std::string id = s.id;
  const std::string instruction = s.instruction;
  const std::string cron = s.cron;

  ScheduleRun run;
  run.started_at = time_text(settings.now());
  const Steady::time_point start = settings.monotonic();
  Result<json::Value> answer = ask(settings.engine, instruction);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(settings.monotonic() - start);

  run.id = new_run_id();
  run.duration_ms = static_cast<uint64_t>(std::max<int64_t>(0, elapsed.count()));
  if (answer) {
    run.status = "completed";
    const json::Value* text = answer->is_object() ? json::find(*answer, "answer") : nullptr;
    run.result_summary = text != nullptr && text->is_string() ? text->get<std::string>() : "";
  } else {
    run.status = "failed";
    run.result_summary = std::move(answer.error());
  }
  record_run(settings, id, cron, std::move(run));
}

}  // namespace

void run_scheduler_tick(const SchedulerSettings& settings) {
  bool idle = false;
  if (!SCHEDULER_TICK_RUNNING.compare_exchange_strong(idle, true)) {
    log::debug(LOG_TARGET, "[Scheduler] Previous tick still running, skipping");
    return;
  }
  TickGuard guard;
  try {
    const time::SysTime tick_time = settings.now();
    for (const Schedule& s : claim_due(settings, tick_time)) run_schedule(settings, s);
  } catch (const std::exception& e) {
    log::error(LOG_TARGET, "[Scheduler] Tick failed: {}", e.what());
  } catch (...) {
    log::error(LOG_TARGET, "[Scheduler] Tick failed: {}", "unknown error");
  }
}

void run_interval(std::stop_token stop, const SchedulerSettings& settings,
                  const std::function<void()>& tick) {
  const auto period = std::chrono::duration_cast<Steady::duration>(settings.period);
  Steady::time_point next = settings.monotonic();
  while (!stop.stop_requested()) {
    if (settings.monotonic() < next) {
      const bool woke = settings.sleep_until ? settings.sleep_until(stop, next)
                                             : sleep_until_deadline(stop, next);
      if (!woke) return;
      continue;
    }
    tick();
    // Deadlines stay on the original grid, so missed ones come due at once.
    next += period;
  }
}

void run_scheduler(std::stop_token stop, const SchedulerSettings& settings) {
  log::info(LOG_TARGET, "[Scheduler] Background scheduler started");
  run_interval(stop, settings, [&] { run_scheduler_tick(settings); });
}

void start_scheduler(Engine engine) {
  static std::once_flag once;
  std::call_once(once, [&engine] {
    SchedulerSettings settings;
    settings.engine = std::move(engine);
    // Destroyed at exit: asks the loop to stop and waits for the tick in progress.
    static std::jthread thread(
        [settings = std::move(settings)](std::stop_token stop) { run_scheduler(stop, settings); });
  });
}

}  // namespace kiru::schedules

#undef LOG_TARGET
