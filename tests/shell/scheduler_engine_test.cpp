// A scheduled instruction answered by the question engine the shell hands the
// scheduler: the run is recorded with the engine's own answer.
#include <gtest/gtest.h>

#include <string>

#include "common/time.h"
#include "questions/engine.h"
#include "questions/period_answers.h"
#include "schedules/schedule.h"
#include "schedules/scheduler.h"
#include "schedules/store.h"
#include "store/cached_transactions.h"
#include "store/transactions.h"
#include "support/cached_row.h"
#include "support/scratch_home.h"
#include "support/clock.h"

namespace kiru::shell {
namespace {

// The clock stands at noon UTC on 2026-03-15, so both the schedule's due time and the meaning of
// "today" are fixed.
class SchedulerEngine : public test::ScratchHomeTest {
 protected:
  test::FixedClock clock_{"2026-03-15T12:00:00Z"};
};

TEST_F(SchedulerEngine, ATickRecordsTheEnginesAnswer) {
  store::upsert_transactions({test::posted_card_row("t1", "2026-03-15", "SQ STARBUCKS 123", "-5.75")});

  schedules::Schedule s;
  s.id = schedules::new_schedule_id();
  s.name = "Daily spend";
  s.instruction = "What did I spend today?";
  s.cron = "0 9 * * *";
  // Three hours before the fixed clock, so the tick finds the schedule due. A time after 12:00
  // would leave last_runs empty.
  s.next_run = "2026-03-15T09:00:00+00:00";
  s.created_at = "2026-03-01T09:00:00+00:00";
  ASSERT_TRUE(schedules::save_schedules({s}));
  schedules::SchedulerSettings settings;
  settings.engine = [](std::string question) { return questions::answer_finance_question(question); };
  schedules::run_scheduler_tick(settings);

  const auto list = schedules::list_schedules();
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].last_runs.size(), 1u);
  EXPECT_EQ(list[0].last_runs[0].status, "completed");
  // The expected text is computed from the same cached row instead of being written out, so a
  // change of wording in today_spending does not break this test. What it pins is that the
  // engine's answer is stored unaltered.
  EXPECT_EQ(list[0].last_runs[0].result_summary, questions::today_spending(store::ensure_cached()));
}

}  // namespace
}  // namespace kiru::shell
