// The notification check over 100,000 cached transactions and 500 upcoming bills
// with 5 rules (3 large-transaction rules matching about 5,000 rows in all, 2
// bill rules): the first check, which raises and records everything, and a
// repeat, where everything is already recorded. Events go to a counting sink.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "common/time.h"
#include "planning/notifications/notifications.h"
#include "scratch_home.h"
#include "store/bill_events.h"
#include "store/connection.h"
#include "store/db.h"
#include "store/transactions.h"
#include "xorshift.h"

namespace {

using kiru::json::Value;

constexpr int NOTIFY_TXS = 100000;
constexpr int NOTIFY_BILLS = 500;
constexpr int LARGE_EVERY = 60;  // 1,667 rows of 3,000-3,999; the rest below 100

std::atomic<int64_t> emitted{0};

// Negative numbers give past days. The sum is done on a day count and then turned back into a
// date, so it crosses month and year ends correctly: -1 on the first of March gives the last day
// of February.
std::string day_from_today(int days) {
  const auto today = date::sys_days(kiru::time::today());
  return kiru::time::format_ymd(date::year_month_day(today + date::days(days)));
}

// The sink ignores the event's name and content, so delivery adds almost nothing to the measured
// time.
kiru::commands::AppHandle counting_app() {
  kiru::commands::AppHandle app;
  app.add_event_sink([](std::string_view, const Value&) { ++emitted; });
  return app;
}

// Starts from a fresh store on each call, so neither benchmark depends on what the other left
// behind. The checkpoint at the end moves the write-ahead log into the database file and empties
// it, so the timed checks don't begin with the log of this bulk load.
void fill_notification_store() {
  kiru::bench::fresh_store();
  kiru::bench::XorShift random(0xC0FFEEull);
  std::vector<kiru::store::CachedTransaction> rows;
  rows.reserve(NOTIFY_TXS);
  for (int i = 0; i < NOTIFY_TXS; ++i) {
    const uint64_t r = random.next();
    // Rows 0, 60, 120 and so on get 3000.00 to 3999.99, all others 1.00 to 99.99. The gap keeps
    // small rows well below every rule's threshold, so the number of matches doesn't hang on the
    // random values.
    const double amount = i % LARGE_EVERY == 0 ? 3000.0 + static_cast<double>(r % 100000) / 100.0
                                               : 1.0 + static_cast<double>(r % 9900) / 100.0;
    kiru::store::CachedTransaction t;
    t.id = fmt::format("nt{}", i);
    t.account_id = "chk";
    // The sign is drawn apart from the size, so large amounts occur in both directions.
    t.amount = fmt::format("{:.2f}", (r >> 32) % 2 ? amount : -amount);
    t.date = day_from_today(-static_cast<int>((r >> 40) % 730));
    t.description = fmt::format("SHOP {}", i % 500);
    t.status = (r >> 50) % 10 == 0 ? "pending" : "posted";
    rows.push_back(std::move(t));
  }
  kiru::store::upsert_transactions(rows);
  // Due dates run from today to 13 days ahead, which lies within the 14 and 30 days of the two
  // bill rules below.
  for (int i = 0; i < NOTIFY_BILLS; ++i) {
    (void)kiru::store::upsert_bill_event(Value{{"due_date", day_from_today(i % 14)},
                                               {"event_id", fmt::format("bill{}", i)},
                                               {"expected_amount", 10.0 + i % 90},
                                               {"merchant_key", fmt::format("biller {}", i)},
                                               {"status", "upcoming"},
                                               {"title", fmt::format("Bill {}", i)}});
  }
  // Several rules of a type overlap on purpose: one transaction or bill can match more than one
  // rule and so needs a record for each.
  const Value rules = Value::array(
      {Value{{"rule_id", "large-a"}, {"rule_type", "large_txn"}, {"threshold_amount", 2500}},
       Value{{"rule_id", "large-b"}, {"rule_type", "large_txn"}, {"threshold_amount", 3000}},
       Value{{"rule_id", "large-c"}, {"rule_type", "large_txn"}, {"threshold_amount", 3000}},
       Value{{"rule_id", "bills-a"}, {"rule_type", "bill_due"}, {"days_before_due", 14}},
       Value{{"rule_id", "bills-b"}, {"rule_type", "bill_due"}, {"days_before_due", 30}}});
  (void)kiru::planning::set_notification_rules(rules);
  (void)kiru::store::lock_cache_db().db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Puts the store back to the state before any check. The lock is released on return, before the
// timed check starts.
void clear_notification_records() {
  auto guard = kiru::store::lock_cache_db();
  (void)guard.db().exec("DELETE FROM notification_events");
}

void BM_CheckNotificationsFirst(benchmark::State& state) {
  fill_notification_store();
  const auto app = counting_app();
  int64_t sent = 0;
  for (auto _ : state) {
    // Clearing is needed before each iteration, or the second one would find everything recorded
    // and measure the repeat case; the pause keeps its cost out of the result.
    state.PauseTiming();
    clear_notification_records();
    state.ResumeTiming();
    sent = kiru::planning::check_notifications(app)["notifications_sent"].get<int64_t>();
  }
  state.counters["raised"] = static_cast<double>(sent);
}
// The fixed count spares the library its trial runs to find one, each of which would fill the
// store again.
BENCHMARK(BM_CheckNotificationsFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CheckNotificationsRepeat(benchmark::State& state) {
  fill_notification_store();
  const auto app = counting_app();
  (void)kiru::planning::check_notifications(app);
  int64_t sent = 0;
  // Nothing is cleared here, so each iteration meets the records left by the untimed check above.
  // The counter reports the last iteration, not a sum.
  for (auto _ : state) sent = kiru::planning::check_notifications(app)["notifications_sent"].get<int64_t>();
  state.counters["raised"] = static_cast<double>(sent);
}
BENCHMARK(BM_CheckNotificationsRepeat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "notifications"); }
