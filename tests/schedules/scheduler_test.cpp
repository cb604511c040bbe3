/*
 * Drives the schedule runner with fake wall and monotonic clocks and a scripted question engine,
 * then checks the stored schedules, the log and the engine calls. Tests built on the fixture put
 * schedules into the store and mostly call run_scheduler_tick directly. A tick first claims the
 * due schedules by saving their moved-on next_run, then asks the engine, then saves the run
 * record, and several tests break in at one of those steps. The last tests cover the loop around
 * the tick: how it catches up after slow work, and how it starts and stops.
 */
#include "schedules/scheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "schedules/schedules_home.h"
#include "schedules/store.h"
#include "support/processes.h"

namespace kiru::schedules {
namespace {

using namespace std::chrono;
using testing::NOW;
using Steady = steady_clock;

// Before the fixture's start time of 08:09:10, so a schedule with this next_run is due on the
// first tick, while LATER is not.
constexpr const char* PAST = "2024-05-15T08:00:00+00:00";
constexpr const char* LATER = "2024-05-15T08:30:00+00:00";

// Settings over a fake wall clock and a fake monotonic clock that the engine can move.
class Scheduler : public testing::SchedulesHome {
 protected:
  void SetUp() override {
    SchedulesHome::SetUp();
    // The clocks are read through this at call time, so an advance() made inside reply_ is seen by
    // the tick that is still running.
    settings_.now = [this] { return wall_; };
    settings_.monotonic = [this] { return mono_; };
    settings_.engine = [this](std::string q) -> Result<json::Value> {
      // Recorded before the reply is made, so questions_ counts engine calls even when the reply
      // is an error or throws. reply_ is looked up on each call, so a test may replace it after
      // SetUp.
      questions_.push_back(q);
      return reply_(q);
    };
  }

  // Moves both clocks.
  void advance(nanoseconds d) {
    wall_ += d;
    // Steady's duration may be coarser than nanoseconds, hence the cast. Both clocks move together
    // so that timestamps and measured durations agree.
    mono_ += duration_cast<Steady::duration>(d);
  }

  // Reads the stored list anew on each call. An unknown id marks the test as failed but does not
  // stop it: the caller goes on with a default Schedule.
  Schedule only(const std::string& id) {
    for (const Schedule& s : stored()) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no schedule " << id;
    return {};
  }

  SchedulerSettings settings_;
  time::SysTime wall_ = NOW;
  Steady::time_point mono_{};
  std::vector<std::string> questions_;
  std::function<Result<json::Value>(const std::string&)> reply_ = [](const std::string&) {
    return Result<json::Value>(json::Value{{"answer", "All good."}});
  };
};

TEST_F(Scheduler, ADueScheduleRunsAndMovesOn) {
  put({schedule("sched_a", PAST)});
  reply_ = [this](const std::string&) {
    // The extra 700 microseconds show that duration_ms is cut to whole milliseconds: 1500.7 ms is
    // recorded as 1500.
    advance(1500ms + 700us);
    return Result<json::Value>(json::Value{{"answer", "**Spent** $12"}});
  };
  log::Capture capture;
  run_scheduler_tick(settings_);

  EXPECT_EQ(questions_, std::vector<std::string>{"instruction of sched_a"});
  EXPECT_TRUE(capture.contains("[Scheduler] Running schedule 'name of sched_a': instruction of sched_a"));
  const Schedule s = only("sched_a");
  ASSERT_EQ(s.last_runs.size(), 1u);
  const ScheduleRun& run = s.last_runs[0];
  EXPECT_TRUE(run.id.starts_with("run_"));
  // The prefix "run_" takes 4 characters and the unique part 32.
  EXPECT_EQ(run.id.size(), 36u);
  EXPECT_EQ(run.status, "completed");
  // The time before the engine was asked, not the time the answer came.
  EXPECT_EQ(run.started_at, "2024-05-15T08:09:10+00:00");
  EXPECT_EQ(run.duration_ms, 1500u);
  EXPECT_EQ(run.result_summary, "**Spent** $12");
  // The first whole minute after the run ended (08:09:11.5).
  EXPECT_EQ(s.next_run, "2024-05-15T08:10:00+00:00");
  EXPECT_FALSE(SCHEDULER_TICK_RUNNING.load());
}

TEST_F(Scheduler, OnlyEnabledSchedulesWithAPastParsableNextRunAreDue) {
  Schedule disabled = schedule("sched_off", PAST);
  disabled.enabled = false;
  // The same instant as the tick time in another offset: instants, not texts.
  const Schedule at_tick = schedule("sched_at_tick", "2024-05-15T10:09:10+02:00");
  // sched_later_offset is 08:09:11 UTC, one second after the tick. As text it would sort before
  // 08:09:10 and wrongly look due, while sched_at_tick would sort after it. sched_at_tick equals
  // the tick time exactly, so the comparison includes equality.
  put({schedule("sched_null", std::nullopt), disabled, schedule("sched_bad", "yesterday"),
       schedule("sched_later", LATER), at_tick,
       schedule("sched_later_offset", "2024-05-15T04:09:11-04:00")});
  const std::vector<Schedule> before = stored();

  run_scheduler_tick(settings_);

  EXPECT_EQ(questions_, std::vector<std::string>{"instruction of sched_at_tick"});
  std::vector<Schedule> after = stored();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // Schedules that are not due must stay equal in every compared field; an unparsable next_run
    // is neither repaired nor cleared.
    if (after[i].id != "sched_at_tick") {
      EXPECT_EQ(after[i], before[i]) << after[i].id;
    }
  }
}

TEST_F(Scheduler, DueSchedulesRunInFileOrderAgainstOneTickTime) {
  // Becomes due while the first run takes five minutes, but not by the tick time.
  put({schedule("sched_b", PAST), schedule("sched_mid", "2024-05-15T08:12:00+00:00"),
       schedule("sched_a", PAST)});
  // sched_b works from 08:09:10 to 08:14:10, so sched_a starts at 08:14:10, ends at 08:19:10 and
  // is next due at 08:20:00. Due times are compared with 08:09:10 throughout, which leaves
  // sched_mid for a later tick.
  reply_ = [this](const std::string&) {
    advance(minutes{5});
    return Result<json::Value>(json::Value{{"answer", "ok"}});
  };
  run_scheduler_tick(settings_);
  EXPECT_EQ(questions_,
            (std::vector<std::string>{"instruction of sched_b", "instruction of sched_a"}));
  EXPECT_EQ(only("sched_a").last_runs.at(0).started_at, "2024-05-15T08:14:10+00:00");
  EXPECT_EQ(only("sched_a").next_run, "2024-05-15T08:20:00+00:00");
  EXPECT_TRUE(only("sched_mid").last_runs.empty());
}

TEST_F(Scheduler, KeepsTheNewestTenRunsNewestFirst) {
  Schedule s = schedule("sched_a", PAST);
  for (int i = 0; i < 10; ++i) {
    // Index 0 is the newest, so run_old9 is the oldest and the one pushed out when the new run
    // goes to the front.
    s.last_runs.push_back(ScheduleRun{"run_old" + std::to_string(i), "completed", PAST, 1, "x"});
  }
  put({s});
  run_scheduler_tick(settings_);
  const std::vector<ScheduleRun> runs = only("sched_a").last_runs;
  ASSERT_EQ(runs.size(), 10u);
  EXPECT_EQ(runs[0].result_summary, "All good.");
  EXPECT_EQ(runs[1].id, "run_old0");
  EXPECT_EQ(runs[9].id, "run_old8");
}

// One row of the outcome table. reply is a function, not a value, because two schedules ask in
// each test and a row may also throw.
struct OutcomeCase {
  const char* label;
  std::function<Result<json::Value>()> reply;
  const char* status;
  const char* summary;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OutcomeCase; otherwise a failing row is printed as raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.label; }

class SchedulerOutcome : public Scheduler, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SchedulerOutcome, IsRecordedAndTheScheduleMovesOn) {
  const OutcomeCase& c = GetParam();
  put({schedule("sched_a", PAST), schedule("sched_b", PAST)});
  reply_ = [&c](const std::string&) { return c.reply(); };
  run_scheduler_tick(settings_);
  ASSERT_EQ(questions_.size(), 2u);  // the next schedule runs all the same
  for (const char* id : {"sched_a", "sched_b"}) {
    const Schedule s = only(id);
    ASSERT_EQ(s.last_runs.size(), 1u);
    EXPECT_EQ(s.last_runs[0].status, c.status);
    EXPECT_EQ(s.last_runs[0].result_summary, c.summary);
    EXPECT_EQ(s.next_run, "2024-05-15T08:10:00+00:00");
  }
}

// Only an error result or an exception makes a run "failed". A reply without a string answer still
// counts as completed, with an empty summary.
INSTANTIATE_TEST_SUITE_P(
    Table, SchedulerOutcome,
    ::testing::Values(
        OutcomeCase{"answer", [] { return Result<json::Value>(json::Value{{"answer", "a\nb"}}); },
                    "completed", "a\nb"},
        OutcomeCase{"no answer member", [] { return Result<json::Value>(json::Value::object()); },
                    "completed", ""},
        OutcomeCase{"answer not a string",
                    [] { return Result<json::Value>(json::Value{{"answer", 5}}); }, "completed", ""},
        OutcomeCase{"not an object", [] { return Result<json::Value>(json::Value("text")); },
                    "completed", ""},
        OutcomeCase{"engine error",
                    [] { return Result<json::Value>(fail("No LLM configured")); }, "failed",
                    "No LLM configured"},
        OutcomeCase{"engine throws",
                    []() -> Result<json::Value> { throw std::runtime_error("engine broke"); },
                    "failed", "engine broke"}));

TEST_F(Scheduler, ARunWithoutAnEngineFails) {
  put({schedule("sched_a", PAST)});
  // Only the wall clock is set here. The missing engine ends up as an ordinary failed run in the
  // history.
  SchedulerSettings defaults;
  defaults.now = settings_.now;
  run_scheduler_tick(defaults);
  const Schedule s = only("sched_a");
  ASSERT_EQ(s.last_runs.size(), 1u);
  EXPECT_EQ(s.last_runs[0].status, "failed");
  EXPECT_EQ(s.last_runs[0].result_summary, "No question engine is set");
}

TEST_F(Scheduler, ARunOfAScheduleDeletedMeanwhileIsDropped) {
  put({schedule("sched_a", PAST), schedule("sched_b", LATER)});
  int saves = 0;
  settings_.save = [&saves](const std::vector<Schedule>& list) {
    ++saves;
    return save_schedules(list);
  };
  reply_ = [](const std::string&) {
    // The star unwraps the Result, and the bool inside it tells whether a schedule was deleted.
    EXPECT_TRUE(*delete_schedule("sched_a"));  // no lock is held while the engine works
    return Result<json::Value>(json::Value{{"answer", "ok"}});
  };
  run_scheduler_tick(settings_);
  // The one save is the claim. Once the schedule is gone there is nothing to attach the record to,
  // so no second save follows and sched_a is not brought back.
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(stored(), std::vector<Schedule>{schedule("sched_b", LATER)});
}

TEST_F(Scheduler, ChangesMadeDuringARunSurviveButNextRunFollowsTheTicksCron) {
  put({schedule("sched_a", PAST)});
  reply_ = [](const std::string&) {
    auto u = update_schedule("sched_a", *json::parse(R"({"name":"renamed","cron":"0 9 * * *"})"));
    EXPECT_TRUE(u && *u);
    return Result<json::Value>(json::Value{{"answer", "ok"}});
  };
  run_scheduler_tick(settings_);
  const Schedule s = only("sched_a");
  EXPECT_EQ(s.name, "renamed");
  EXPECT_EQ(s.cron, "0 9 * * *");
  // The new cron would give 09:00; 08:10 comes from the cron the tick had read before asking the
  // engine.
  EXPECT_EQ(s.next_run, "2024-05-15T08:10:00+00:00");
  EXPECT_EQ(s.last_runs.size(), 1u);
}

TEST_F(Scheduler, AClaimThatCannotBeSavedRunsNothingAndTheScheduleStaysDue) {
  put({schedule("sched_a", PAST)});
  const std::string before = file_text();
  settings_.save = [](const std::vector<Schedule>&) -> Status { return fail("No space left on device"); };
  log::Capture capture;
  run_scheduler_tick(settings_);
  // Still due a minute later, so the second tick tries the claim again and logs a second failure.
  advance(minutes{1});
  run_scheduler_tick(settings_);
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(capture.count("[Scheduler] Failed to claim due schedules: No space left on device"), 2u);
  EXPECT_EQ(file_text(), before);
  // With no save function set, the tick falls back to its normal way of saving, so the claim
  // succeeds and the schedule finally runs.
  settings_.save = nullptr;
  run_scheduler_tick(settings_);
  EXPECT_EQ(questions_.size(), 1u);
}

TEST_F(Scheduler, ARunWhoseRecordCannotBeSavedIsLoggedAndNotRunAgain) {
  put({schedule("sched_a", PAST)});
  int saves = 0;
  settings_.save = [&saves](const std::vector<Schedule>& list) -> Status {
    if (++saves == 1) return save_schedules(list);  // the claim
    return fail("No space left on device");
  };
  log::Capture capture;
  run_scheduler_tick(settings_);
  // The clock has not moved, but the saved claim already put next_run at 08:10:00, so this tick
  // finds nothing due. Claiming before the run is what prevents a repeat when the record is lost.
  run_scheduler_tick(settings_);
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_EQ(capture.count("[Scheduler] Failed to save schedule run: No space left on device"), 1u);
  const Schedule s = only("sched_a");
  EXPECT_TRUE(s.last_runs.empty());
  EXPECT_EQ(s.next_run, "2024-05-15T08:10:00+00:00");
}

TEST_F(Scheduler, ATickStartedWhileOneWorksIsSkipped) {
  put({schedule("sched_a", PAST)});
  log::Capture capture;
  reply_ = [this](const std::string&) {
    EXPECT_TRUE(SCHEDULER_TICK_RUNNING.load());
    // Called from inside the running tick on the same thread, so the inner tick has to return at
    // once; waiting for the outer one would never end.
    run_scheduler_tick(settings_);
    return Result<json::Value>(json::Value{{"answer", "ok"}});
  };
  run_scheduler_tick(settings_);
  EXPECT_EQ(questions_.size(), 1u);
  // The claim alone would keep questions_ at one, so this log line is the real proof of the skip.
  EXPECT_EQ(capture.count("[Scheduler] Previous tick still running, skipping"), 1u);
  for (const log::Line& l : capture.lines()) {
    if (l.message.starts_with("[Scheduler] Previous")) {
      EXPECT_EQ(l.level, log::Level::Debug);
    }
  }
  EXPECT_FALSE(SCHEDULER_TICK_RUNNING.load());
}

TEST_F(Scheduler, AFailureOutsideTheEngineEndsOnlyThatTick) {
  put({schedule("sched_a", PAST)});
  bool broken = true;
  settings_.now = [&] {
    if (broken) throw std::runtime_error("clock unavailable");
    return wall_;
  };
  log::Capture capture;
  run_scheduler_tick(settings_);
  EXPECT_TRUE(capture.contains("[Scheduler] Tick failed: clock unavailable"));
  for (const log::Line& l : capture.lines()) {
    if (l.message.starts_with("[Scheduler] Tick failed")) {
      EXPECT_EQ(l.level, log::Level::Error);
    }
  }
  // The flag must be cleared when a tick ends by exception too, or each later tick would be
  // skipped as still running.
  EXPECT_FALSE(SCHEDULER_TICK_RUNNING.load());
  EXPECT_TRUE(questions_.empty());

  broken = false;
  run_scheduler_tick(settings_);
  EXPECT_EQ(questions_.size(), 1u);
}

TEST_F(Scheduler, TwoProcessesOnOneDataFolderRunADueScheduleOnce) {
  put({schedule("sched_a", PAST, "0 9 * * *")});
  const bool both = test::in_processes(2, [this](int) {
    SchedulerSettings settings;
    settings.now = settings_.now;
    // Slow enough that, without the claim, the other process reads the list while
    // this one still works.
    settings.engine = [](std::string) -> Result<json::Value> {
      std::this_thread::sleep_for(300ms);
      // The processes share the data folder but not memory, so the number of runs is read from the
      // stored history instead of a counter.
      return json::Value{{"answer", "ran in " + std::to_string(::getpid())}};
    };
    run_scheduler_tick(settings);
    return true;
  });
  ASSERT_TRUE(both);
  const Schedule s = only("sched_a");
  ASSERT_EQ(s.last_runs.size(), 1u);
  EXPECT_TRUE(s.last_runs[0].result_summary.value_or("").starts_with("ran in "));
  EXPECT_EQ(s.next_run, "2024-05-15T09:00:00+00:00");
}

// ---- the interval ---------------------------------------------------------------------

TEST_F(Scheduler, TicksAtOnceThenEveryPeriodCatchingUpBackToBack) {
  settings_.sleep_until = [this](std::stop_token, Steady::time_point deadline) {
    // Jumps to the deadline instead of waiting. The max keeps the clock from going backwards when
    // the deadline has already passed.
    mono_ = std::max(mono_, deadline);
    return true;
  };
  const Steady::time_point start = mono_;
  std::vector<Steady::duration> ticks;
  std::stop_source stop;
  run_interval(stop.get_token(), settings_, [&] {
    ticks.push_back(mono_ - start);
    if (ticks.size() == 1) mono_ += 210s;  // 3.5 periods of work
    if (ticks.size() == 6) stop.request_stop();
  });
  // The first tick works until 210s, past the deadlines at 60s, 120s and 180s, so those three
  // ticks follow at once at 210s. After that the original grid holds again: 240s, 300s.
  const std::vector<Steady::duration> expected{0s, 210s, 210s, 210s, 240s, 300s};
  EXPECT_EQ(ticks, expected);
}

TEST_F(Scheduler, RunSchedulerAnnouncesItselfAndStopsOnRequest) {
  put({schedule("sched_a", PAST)});
  settings_.period = 1h;
  log::Capture capture;
  std::jthread thread([this](std::stop_token st) { run_scheduler(st, settings_); });
  // Waits at most 5 seconds for the run record, which is written by the other thread after the
  // engine has answered.
  for (int i = 0; i < 500 && stored().at(0).last_runs.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  thread.request_stop();
  thread.join();
  EXPECT_TRUE(capture.contains("[Scheduler] Background scheduler started"));
  // The wall clock stands at 08:09:10 while the claim moved next_run past it, so no further tick
  // could add a second run.
  EXPECT_EQ(only("sched_a").last_runs.size(), 1u);  // the first tick came at once
}

}  // namespace
}  // namespace kiru::schedules
