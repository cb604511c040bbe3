// The notification check in process over a scratch store with a fixed clock:
// quiet hours, a failing record, the clamped bill window and racing checks.
#include "planning/notifications/notifications.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/app_handle.h"
#include "common/log.h"
#include "common/time.h"
#include "store/bill_events.h"
#include "store/connection.h"
#include "store/db.h"
#include "store/notifications.h"
#include "store/transactions.h"
#include "support/cached_row.h"
#include "support/env.h"
#include "support/scratch_home.h"
#include "support/clock.h"

namespace kiru::planning {
namespace {

using json::Value;

// Gives each test a scratch store, a clock that starts at 2024-06-10 and an app whose event sink
// keeps notification payloads. A test can then compare three counts that need not agree: what the
// check reports as sent, what the sink received and what the table holds.
class NotificationCheck : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    test::ScratchHomeTest::SetUp();
    // The sink can be called from two checks at once, so it takes the mutex before it touches the
    // list. Events under other names are dropped, which keeps the counts to notifications.
    app_.add_event_sink([this](std::string_view event, const Value& payload) {
      std::lock_guard hold(events_mutex_);
      if (event == "kiru://notification") events_.push_back(payload);
    });
  }
  // The time of day is UTC, counted from midnight of the day, whatever TZ a test sets.
  void at(const char* day, std::chrono::nanoseconds time_of_day) {
    clock_.set(test::day_at(day, std::chrono::hours(0)) + time_of_day);
  }
  // ASSERT_TRUE needs a function that returns void, and a failure leaves just this helper: the
  // test runs on, marked as failed.
  static void rules(const Value& list) { ASSERT_TRUE(set_notification_rules(list)); }
  static void exec(std::string_view sql) {
    auto guard = store::lock_cache_db();
    ASSERT_TRUE(guard.db().exec(sql));
  }
  static int64_t recorded() {
    auto guard = store::lock_cache_db();
    auto stmt = store::must(guard.db().prepare("SELECT COUNT(*) FROM notification_events"));
    EXPECT_TRUE(*stmt.step());
    return *stmt.row().i64(0);
  }
  // The rows differ in nothing but their id, tx0, tx1 and so on, so an amount over the threshold
  // makes n separate matches of one rule.
  static void seed_transactions(int n, const std::string& amount) {
    std::vector<store::CachedTransaction> rows;
    for (int i = 0; i < n; ++i) {
      store::CachedTransaction tx;
      tx.id = "tx" + std::to_string(i);
      tx.account_id = "acc";
      tx.amount = amount;
      tx.date = "2024-06-01";
      tx.description = "Shop";
      tx.status = "posted";
      rows.push_back(tx);
    }
    store::upsert_transactions(rows);
  }
  size_t events() {
    std::lock_guard hold(events_mutex_);
    return events_.size();
  }

  test::FixedClock clock_{test::day_at("2024-06-10")};
  commands::AppHandle app_;
  std::mutex events_mutex_;
  std::vector<Value> events_;
};

// The start belongs to the period and the end does not. A period whose start is later than its end
// runs over midnight, so 22:00 to 07:00 holds 23:30 and 06:59:59 but not 07:00. Equal ends make an
// empty period, not a whole day.
TEST(NotificationQuietHours, SilentOnlyInsideAWellFormedPeriod) {
  using std::chrono::hours, std::chrono::minutes, std::chrono::seconds;
  const Value night{{"start", "22:00"}, {"end", "07:00"}};
  const Value office{{"start", "09:00"}, {"end", "17:00"}};
  const Value same{{"start", "08:00"}, {"end", "08:00"}};
  const auto hm = [](int h, int m) { return hours(h) + minutes(m); };
  const std::chrono::nanoseconds just_before_five = hours(17) - std::chrono::nanoseconds(1);
  struct Case {
    Value quiet;
    std::chrono::nanoseconds time;
    bool silent;
  };
  // The malformed periods are tried at hours that a lenient reading would silence: 22:00 to 24:00
  // at 23:00, or 9:00 to 17:00 at 10:00. The expected false therefore shows that a bad period is
  // ignored as a whole and the notification goes out.
  const Case cases[] = {
      {night, hm(23, 30), true},
      {night, hm(6, 59) + seconds(59), true},
      {night, hm(22, 0), true},
      {night, hm(7, 0), false},
      {night, hm(21, 59), false},
      {office, hm(9, 0), true},
      {office, just_before_five, true},
      {office, hm(17, 0), false},
      {office, hm(8, 59) + seconds(59), false},
      {same, hm(8, 0), false},
      {same, hm(3, 0), false},
      {Value{{"start", "22:00:00"}, {"end", "07:00"}}, hm(23, 0), false},
      {Value{{"start", "10:00 PM"}, {"end", "07:00"}}, hm(23, 0), false},
      {Value{{"start", "22:00"}, {"end", "24:00"}}, hm(23, 0), false},
      {Value{{"start", "9:00"}, {"end", "17:00"}}, hm(10, 0), false},
      {Value{{"start", 22}, {"end", 7}}, hm(23, 0), false},
      {Value{{"start", "22:00"}}, hm(23, 0), false},
      {Value(nullptr), hm(23, 0), false},
      {Value("22:00-07:00"), hm(23, 0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_quiet_hours(c.quiet, c.time), c.silent)
        << c.quiet << " at " << std::chrono::duration_cast<seconds>(c.time).count() << "s";
  }
}

TEST_F(NotificationCheck, QuietHoursFollowTheLocalClock) {
  test::EnvVar tz("TZ", "Europe/Berlin");  // UTC+2 in June
  seed_transactions(1, "-900.00");
  rules(Value::array({Value{{"rule_id", "night"}, {"rule_type", "large_txn"}, {"threshold_amount", 100},
                            {"quiet_hours", {{"start", "22:00"}, {"end", "07:00"}}}}}));
  at("2024-06-10", std::chrono::hours(21) + std::chrono::minutes(30));  // 23:30 in Berlin
  EXPECT_EQ(check_notifications(app_)["notifications_sent"], 0);
  // The clock steps back within the same day, from 21:30 to 04:59:59 UTC, one second before the
  // period ends in Berlin.
  at("2024-06-10", std::chrono::hours(4) + std::chrono::minutes(59) + std::chrono::seconds(59));  // 06:59:59
  EXPECT_EQ(check_notifications(app_)["notifications_sent"], 0);
  at("2024-06-10", std::chrono::hours(5));  // 07:00:00 local
  // A match held back by quiet hours is not used up: the two silent checks left nothing that stops
  // it from being raised now.
  EXPECT_EQ(check_notifications(app_), (Value{{"notifications_sent", 1}, {"ok", true}, {"rules_checked", 1}}));
  EXPECT_EQ(events(), 1u);
}

TEST_F(NotificationCheck, AFailedRecordIsLoggedCountedAndRaisedAgain) {
  seed_transactions(1, "250");
  rules(Value::array({Value{{"rule_id", "big"}, {"rule_type", "large_txn"}, {"threshold_amount", 100}}}));
  // The trigger makes every insert into the table fail, while reading it still works, so the check
  // can look for earlier records but cannot add one.
  exec("CREATE TRIGGER refuse_record BEFORE INSERT ON notification_events "
       "BEGIN SELECT RAISE(ABORT, 'no room'); END;");
  log::Capture capture;
  EXPECT_EQ(check_notifications(app_)["notifications_sent"], 1);
  bool logged = false;
  for (const auto& line : capture.lines()) {
    // The message is matched by its beginning, so the database's own error text may follow in any
    // wording.
    if (line.message.starts_with("[Notifications] Failed to record notification: Failed to record notification: ")) {
      // A line with the right text but another level or target leaves the flag false, so text,
      // level and target must agree on one line.
      logged = line.level == log::Level::Warn && line.target == "kiru::planning::notifications";
    }
  }
  EXPECT_TRUE(logged);
  // Without a record the check has no memory of the first notification, so the same match is
  // raised a second time.
  EXPECT_EQ(check_notifications(app_)["notifications_sent"], 1);
  exec("DROP TRIGGER refuse_record");
  EXPECT_EQ(check_notifications(app_)["notifications_sent"], 1);
  // The check before this one could write its record, and that record now holds the match back.
  // The four checks raise 1 + 1 + 1 + 0 notifications, which gives three events but a single row.
  EXPECT_EQ(check_notifications(app_)["notifications_sent"], 0);
  EXPECT_EQ(events(), 3u);
  EXPECT_EQ(recorded(), 1);
}

TEST_F(NotificationCheck, HugeBillWindowsAreClampedAndNegativeOnesSelectNothing) {
  at("2262-04-10", std::chrono::hours(12));  // the clock's last day: its nanoseconds end in 2262
  // The later date is the last day a four-digit year can hold, so the clamped window has to reach
  // that day and include it.
  for (const char* due : {"9999-12-25", "9999-12-31"}) {
    ASSERT_TRUE(store::upsert_bill_event(Value{{"event_id", std::string("b") + due}, {"due_date", due},
                                               {"title", "Rent"}, {"expected_amount", 10}}));
  }
  // The two windows are the ends of the 32-bit range. The first would end millions of years after
  // 9999 if it were added to the date as it stands. It selects both bills and the negative one
  // selects none, which gives two notifications from two checked rules.
  rules(Value::array({Value{{"rule_id", "far"}, {"rule_type", "bill_due"}, {"days_before_due", 2147483647}},
                      Value{{"rule_id", "back"}, {"rule_type", "bill_due"}, {"days_before_due", -2147483648LL}}}));
  EXPECT_EQ(check_notifications(app_), (Value{{"notifications_sent", 2}, {"ok", true}, {"rules_checked", 2}}));
}

// Pay that comes in every month is no large transaction; a large purchase is.
TEST_F(NotificationCheck, PayIsNoLargeTransaction) {
  std::vector<store::CachedTransaction> rows;
  const auto add = [&rows](std::string id, std::string date, std::string description, std::string amount) {
    rows.push_back(test::posted_card_row(std::move(id), std::move(date), std::move(description), std::move(amount)));
  };
  for (const char* day : {"2024-02-01", "2024-03-01", "2024-04-01", "2024-05-01", "2024-06-01"}) {
    // Each payment is well over the threshold of 1000, so it is the monthly repetition that keeps
    // these five rows out.
    add(std::string("pay") + day, day, "NORTHWIND LABS DES:PAYROLL ID:675739399 INDN:DOE JANE", "2450.00");
  }
  add("sofa", "2024-06-05", "HOMETOWN FURNITURE", "-3000.00");
  // Money that comes in once still counts as large: being a credit does not exempt a row.
  add("gift", "2024-06-06", "ZELLE FROM AUNT MAY", "1500.00");
  store::upsert_transactions(rows);
  rules(Value::array({Value{{"rule_id", "big"}, {"rule_type", "large_txn"}, {"threshold_amount", 1000}}}));
  EXPECT_EQ(check_notifications(app_)["notifications_sent"], 2);
  std::vector<std::string> raised;
  for (const Value& event : events_) raised.push_back(event["tx_id"].get<std::string>());
  // Sorting keeps the test independent of the order in which the matches are raised.
  std::sort(raised.begin(), raised.end());
  EXPECT_EQ(raised, (std::vector<std::string>{"gift", "sofa"}));
}

// Both threads see the same 50 unrecorded matches. However they share them, 50 and 0 or 30 and 20,
// the reported counts must add up to 50, with one event and one row for each match.
TEST_F(NotificationCheck, ConcurrentChecksRaiseEachMatchOnce) {
  seed_transactions(50, "1000");
  rules(Value::array({Value{{"rule_id", "big"}, {"rule_type", "large_txn"}, {"threshold_amount", 500}}}));
  std::atomic<int64_t> sent{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] { sent += check_notifications(app_)["notifications_sent"].get<int64_t>(); });
  }
  // The threads use locals of this test by reference, so they must end before the totals are read
  // and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(sent.load(), 50);
  EXPECT_EQ(events(), 50u);
  EXPECT_EQ(recorded(), 50);
}

}  // namespace
}  // namespace kiru::planning
