// The bills calendar in process over a scratch store with a fixed clock: the
// listing, skip and payment, the automatic refresh and its races.
#include "planning/bills/bills_calendar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/time.h"
#include "store/bill_events.h"
#include "store/connection.h"
#include "store/db.h"
#include "support/env.h"
#include "support/scratch_home.h"
#include "support/clock.h"

namespace kiru::planning {
namespace {

using json::Value;

// Calls the calendar functions directly and checks both their answers and the rows they leave in
// the store. Tests plant entries through the store, act on them through the calendar, then read
// back with the listing, stored() or ledger(). The dates hang on this day: the fixed clock stands
// on it, and bill_day_after() counts from it to give the expected due days. The last two tests run
// several threads against one store to show that a user's choice is not overwritten and that a day
// is not taken twice.
constexpr const char* BILLS_TODAY = "2024-06-10";

// The sum is done on a day count, so month ends carry over: 10 gives 2024-06-20, 40 gives
// 2024-07-20 and -20 gives 2024-05-21.
std::string bill_day_after(int days) {
  return time::format_ymd(date::year_month_day(date::sys_days(*time::parse_ymd(BILLS_TODAY)) + date::days(days)));
}

class BillsCalendar : public test::ScratchHomeTest {
 protected:
  test::FixedClock clock_{test::day_at(BILLS_TODAY, std::chrono::hours(9))};

  // Has the same eight fields as a listed event, so a test can compare a listing with it as a
  // whole. Entries made with the defaults share merchant, title and amount.
  static Value entry(std::string id, std::string due, std::string status, std::string source = "manual",
                     double amount = 10.0, std::string title = "Water", std::string merchant = "CITY WATER") {
    return Value{{"confidence", 1.0},       {"due_date", std::move(due)}, {"event_id", std::move(id)},
                 {"expected_amount", amount}, {"merchant_key", std::move(merchant)}, {"source", std::move(source)},
                 {"status", std::move(status)}, {"title", std::move(title)}};
  }
  // Goes straight to the store, past the checks of create_bill_event, so several entries can share
  // a merchant and day. A failing ASSERT here leaves this helper only; the calling test goes on.
  static void plant(const Value& e) { ASSERT_TRUE(store::upsert_bill_event(e)); }

  // Every stored event, by due day, skipped ones included.
  static std::vector<Value> stored() {
    auto guard = store::lock_cache_db();
    // Entries due on the same day come in row order, which keeps the expected lists below
    // definite.
    auto stmt = store::must(guard.db().prepare(
        "SELECT event_id, status FROM bill_calendar_events ORDER BY due_date, rowid"));
    std::vector<Value> out;
    while (*stmt.step()) {
      out.push_back(Value{{"event_id", *stmt.row().text(0)}, {"status", *stmt.row().text(1)}});
    }
    return out;
  }
  static std::vector<std::string> ids_of(const std::vector<Value>& events) {
    std::vector<std::string> ids;
    for (const auto& e : events) ids.push_back(json::get_string(e, "event_id"));
    return ids;
  }
  static std::vector<std::string> ids_of(const Value& events) {
    return ids_of(events.get<std::vector<Value>>());
  }
  // Rows in the order they were written. Tests pick columns by position: 0 is the edit's own id
  // and 1 the transaction it is filed under.
  static std::vector<std::vector<std::string>> ledger() {
    auto guard = store::lock_cache_db();
    auto stmt = store::must(guard.db().prepare(
        "SELECT id, tx_id, op_type, op_payload_json, actor_id FROM transaction_edits ORDER BY rowid"));
    std::vector<std::vector<std::string>> out;
    while (*stmt.step()) {
      std::vector<std::string> row;
      for (int i = 0; i < 5; ++i) row.push_back(*stmt.row().text(i));
      out.push_back(row);
    }
    return out;
  }

  test::EnvVar tz_{"TZ", "UTC"};
};

TEST_F(BillsCalendar, ListingTakesUpcomingAndPaidOfTheRangeInOrder) {
  // Planted out of date order so that the sorting shows. The range includes both its ends: 06-01
  // and 06-30 are listed, 05-31 and 07-01 are not.
  plant(entry("late", "2024-06-30", "upcoming"));
  plant(entry("before", "2024-05-31", "upcoming"));
  plant(entry("mid", "2024-06-15", "paid"));
  plant(entry("skip", "2024-06-10", "skipped"));
  plant(entry("first", "2024-06-01", "upcoming"));
  plant(entry("after", "2024-07-01", "upcoming"));
  auto listed = list_bill_events("2024-06-01", "2024-06-30");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["count"], 3);
  EXPECT_EQ(ids_of((*listed)["events"]), (std::vector<std::string>{"first", "mid", "late"}));
  EXPECT_EQ((*listed)["events"][0], entry("first", "2024-06-01", "upcoming"));

  // A range that ends before it starts is answered as an empty listing, not refused.
  EXPECT_EQ(*list_bill_events("2024-07-01", "2024-06-01"),
            (Value{{"count", 0}, {"events", Value::array()}, {"ok", true}, {"range_end", "2024-06-01"},
                   {"range_start", "2024-07-01"}}));

  ASSERT_TRUE(store::lock_cache_db().db().exec("DROP TABLE bill_calendar_events"));
  // The store's error goes up as it is; the command layer gives its text.
  try {
    (void)list_bill_events("2024-06-01", "2024-06-30");
    ADD_FAILURE() << "a read of a missing table succeeded";
  } catch (const store::StoreError& e) {
    EXPECT_NE(std::string_view(e.what()).find("bill_calendar_events"), std::string::npos) << e.what();
  }
}

TEST_F(BillsCalendar, SkipAndPayment) {
  // Neither call checks that the entry exists. The skip writes nothing to the ledger, so the one
  // row found below is the payment's.
  EXPECT_EQ(*skip_bill_event("nobody"), (Value{{"event_id", "nobody"}, {"ok", true}, {"status", "skipped"}}));
  EXPECT_EQ(*mark_bill_paid("nobody", "tx1"), (Value{{"event_id", "nobody"}, {"ok", true}, {"paid_tx_id", "tx1"}}));
  ASSERT_EQ(ledger().size(), 1u);
  EXPECT_EQ(ledger()[0][1], "tx1");

  plant(entry("e", "2024-06-12", "upcoming"));
  ASSERT_TRUE(skip_bill_event("e"));
  EXPECT_EQ((*list_bill_events("2024-06-01", "2024-06-30"))["count"], 0);
  // Paying a skipped entry brings it back into the listing as paid. With an empty transaction id
  // the ledger row is filed under the event id, while its payload keeps the empty text.
  EXPECT_EQ(*mark_bill_paid("e", ""), (Value{{"event_id", "e"}, {"ok", true}, {"paid_tx_id", ""}}));
  // One blank is not empty, so it is stored as the transaction id. Paying again adds another row
  // with an id of its own.
  ASSERT_TRUE(mark_bill_paid("e", " "));
  const auto rows = ledger();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{rows[1][0], "e", "bill_paid", R"({"event_id":"e","paid_tx_id":""})",
                                               "local_user"}));
  EXPECT_EQ(rows[2][1], " ");
  EXPECT_NE(rows[1][0], rows[2][0]);
  const auto listed = *list_bill_events("2024-06-01", "2024-06-30");
  ASSERT_EQ(listed["count"], 1);
  EXPECT_EQ(listed["events"][0]["status"], "paid");

  // The payment stands when its entry cannot be written, and the loss is logged.
  plant(entry("open", "2024-06-20", "upcoming"));
  // Makes every insert into the ledger fail from here on, while the calendar table stays writable.
  ASSERT_TRUE(store::lock_cache_db().db().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON transaction_edits BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  log::Capture capture;
  ASSERT_TRUE(mark_bill_paid("open", "tx9"));
  // Index 1, because the entry due 06-12 comes before this one, due 06-20.
  EXPECT_EQ((*list_bill_events("2024-06-01", "2024-06-30"))["events"][1]["status"], "paid");
  EXPECT_EQ(ledger().size(), 3u);
  EXPECT_EQ(capture.count("[Ledger] Could not record bill_paid for 1 transaction(s): Failed to insert edit: refused"),
            1u);
}

TEST_F(BillsCalendar, RefreshWritesThePaymentsOfTheNextSixtyDays) {
  // Builds a sound bill and applies the case's changes to it. The text "<missing>" removes a key,
  // which is how a case tells an absent field from a wrong one.
  auto bill = [](Value changes) {
    Value b{{"confidence", 0.9}, {"expected_amount", 42.5}, {"frequency_days", 30},
            {"last_date", bill_day_after(-20)}, {"merchant_key", "CITY WATER"}, {"title", "City Water"}};
    for (auto& [k, v] : changes.items()) {
      if (v.is_string() && v == "<missing>") {
        b.erase(k);
      } else {
        b[k] = v;
      }
    }
    return b;
  };
  std::vector<int> every_day;
  for (int d = 0; d <= 60; ++d) every_day.push_back(d);
  struct Case {
    const char* name;
    Value bill;
    std::vector<int> due_after;
    double confidence = 0.9;
    std::string title = "City Water";
  };
  // Due days are last_date plus multiples of the frequency, kept from today to day 60, both
  // included: -20 with 30 gives 10 and 40, since 70 is too far. A missing, fractional or too large
  // frequency counts as 30, but zero, negative and near-maximum ones give no events. A missing
  // confidence becomes 0.5, and others are cut to the range 0 to 1.
  const std::vector<Case> cases = {
      {"20 days back, 30", bill({}), {10, 40}},
      {"30 days back, 30", bill({{"last_date", bill_day_after(-30)}}), {0, 30, 60}},
      {"today, 60", bill({{"last_date", bill_day_after(0)}, {"frequency_days", 60}}), {60}},
      {"today, 61", bill({{"last_date", bill_day_after(0)}, {"frequency_days", 61}}), {}},
      {"yesterday, 1", bill({{"last_date", bill_day_after(-1)}, {"frequency_days", 1}}), every_day},
      {"frequency 0", bill({{"frequency_days", 0}}), {}},
      {"frequency -7", bill({{"frequency_days", -7}}), {}},
      {"frequency 7.5", bill({{"frequency_days", 7.5}}), {10, 40}},
      {"frequency above i64", bill({{"frequency_days", Value(18446744073709551615ull)}}), {10, 40}},
      {"frequency missing", bill({{"frequency_days", "<missing>"}}), {10, 40}},
      {"frequency near i64 max", bill({{"frequency_days", 9223372036854775807ll}}), {}},
      {"slashed date", bill({{"last_date", "2024/05/01"}}), {}},
      {"confidence 1.3", bill({{"confidence", 1.3}}), {10, 40}, 1.0},
      {"confidence -0.4", bill({{"confidence", -0.4}}), {10, 40}, 0.0},
      {"confidence missing", bill({{"confidence", "<missing>"}}), {10, 40}, 0.5},
      {"title missing", bill({{"title", "<missing>"}}), {10, 40}, 0.9, "CITY WATER"},
  };
  for (const auto& c : cases) {
    // A new HOME for each case, so that events of earlier cases do not show up in the listing.
    test::ScratchHome fresh;
    auto count = upsert_recurring_bill_events(Value::array({c.bill}));
    ASSERT_TRUE(count) << c.name;
    EXPECT_EQ(*count, c.due_after.size()) << c.name;
    std::vector<std::string> expected;
    // The id is made of source, merchant and due day, so a later refresh finds the same entry
    // again.
    for (int d : c.due_after) expected.push_back("recurring_detect:CITY WATER:" + bill_day_after(d));
    // As text, dates starting with a digit sort after "" and before "~", so this range takes in
    // every due day.
    const auto events = store::get_bill_events_in_range("", "~");
    EXPECT_EQ(ids_of(events), expected) << c.name;
    for (const auto& e : events) {
      EXPECT_EQ(e["confidence"], c.confidence) << c.name;
      EXPECT_EQ(e["title"], c.title) << c.name;
      EXPECT_EQ(e["source"], "recurring_detect");
      EXPECT_EQ(e["status"], "upcoming");
      EXPECT_EQ(e["expected_amount"], 42.5);
    }
  }
  EXPECT_EQ(upsert_recurring_bill_events(Value::object()).error(), "recurring_data must be an array");
}

TEST_F(BillsCalendar, RefreshRewritesOnlyUntouchedAutomaticEntries) {
  const Value first = Value::array({{{"expected_amount", 40.0}, {"frequency_days", 30},
                                     {"last_date", bill_day_after(-20)}, {"merchant_key", "CITY WATER"},
                                     {"title", "Water"}}});
  ASSERT_EQ(*upsert_recurring_bill_events(first), 2u);
  const auto before = store::get_bill_events_in_range("", "~");
  // The same bill again is counted again but changes nothing, as both events land on their
  // existing ids.
  ASSERT_EQ(*upsert_recurring_bill_events(first), 2u);
  EXPECT_EQ(store::get_bill_events_in_range("", "~"), before);

  const std::string paid = "recurring_detect:CITY WATER:" + bill_day_after(10);
  const std::string open = "recurring_detect:CITY WATER:" + bill_day_after(40);
  ASSERT_TRUE(mark_bill_paid(paid, ""));
  // Same merchant, day, amount and title as the open automatic entry, but manual: neither the
  // refresh nor the duplicate removal may take it away.
  plant(entry("by-hand", bill_day_after(40), "upcoming", "manual", 40.0, "Water"));

  Value second = first;
  second[0]["expected_amount"] = 55.0;
  second[0]["title"] = "City Water Co";
  // Only the open entry is rewritten and counted. The paid one keeps the old amount and title.
  EXPECT_EQ(*upsert_recurring_bill_events(second), 1u);
  store::dedup_bill_events();
  const auto kept_paid = *store::get_bill_event(paid);
  EXPECT_EQ(kept_paid["status"], "paid");
  EXPECT_EQ(kept_paid["expected_amount"], 40.0);
  EXPECT_EQ(kept_paid["title"], "Water");
  const auto rewritten = *store::get_bill_event(open);
  EXPECT_EQ(rewritten["expected_amount"], 55.0);
  EXPECT_EQ(rewritten["title"], "City Water Co");
  EXPECT_TRUE(store::get_bill_event("by-hand"));

  // An entry the user edited is a manual one now and stays as edited.
  ASSERT_TRUE(update_bill_event(open, "Mine", 1.0, bill_day_after(40)));
  // Zero, as one entry is paid and the other is now manual, although its id still begins with
  // recurring_detect.
  EXPECT_EQ(*upsert_recurring_bill_events(second), 0u);
  const auto mine = *store::get_bill_event(open);
  EXPECT_EQ(mine["title"], "Mine");
  EXPECT_EQ(mine["source"], "manual");
  EXPECT_EQ(mine["merchant_key"], "CITY WATER");
}

// The events are written in one transaction: one the store refuses is undone
// alone and logged, and the others, before and after it, stay.
TEST_F(BillsCalendar, RefreshKeepsTheOtherEventsWhenTheStoreRefusesOne) {
  {
    // The inner block ends the guard's life, and with it the hold on the store, before the refresh
    // needs the connection.
    auto guard = store::lock_cache_db();
    // ABORT undoes the failing insert but leaves the surrounding transaction open, so the
    // remaining events can still be written.
    ASSERT_TRUE(guard.db().exec(
        "CREATE TRIGGER refuse_gas BEFORE INSERT ON bill_calendar_events WHEN NEW.merchant_key = 'GAS CO' "
        "BEGIN SELECT RAISE(ABORT, 'gas refused'); END"));
  }
  const auto bill = [](const char* merchant) {
    return Value{{"expected_amount", 40.0}, {"frequency_days", 30}, {"last_date", bill_day_after(-20)},
                 {"merchant_key", merchant}};
  };
  log::Capture logs;
  // The refused bill stands in the middle, so there are events to keep on both sides of it. Two
  // accepted bills with two due days each make the count 4.
  auto count = upsert_recurring_bill_events(Value::array({bill("CITY WATER"), bill("GAS CO"), bill("POWER CO")}));
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 4u);
  EXPECT_EQ(ids_of(stored()), (std::vector<std::string>{
                                  "recurring_detect:CITY WATER:" + bill_day_after(10),
                                  "recurring_detect:POWER CO:" + bill_day_after(10),
                                  "recurring_detect:CITY WATER:" + bill_day_after(40),
                                  "recurring_detect:POWER CO:" + bill_day_after(40),
                              }));
  // Logged once for each refused event, here those of day 10 and day 40.
  EXPECT_EQ(logs.count("[BillsCalendar] Failed to upsert event for GAS CO: Failed to upsert bill event: gas refused"),
            2u);
}

TEST_F(BillsCalendar, RefreshWithoutBillsStillRemovesDuplicates) {
  // The first two are duplicates: 12.341 and 12.338 both round to 12.34, and the titles differ
  // only in case and a trailing blank. The earlier one stays. The manual and the paid entry match
  // them too but are left alone.
  plant(entry("first", "2024-06-20", "upcoming", "recurring_detect", 12.341, "Water"));
  plant(entry("second", "2024-06-20", "upcoming", "recurring_detect", 12.338, "water "));
  plant(entry("manual", "2024-06-20", "upcoming", "manual", 12.34, "Water"));
  plant(entry("paid", "2024-06-20", "paid", "recurring_detect", 12.34, "Water"));
  auto count = generate_recurring_bill_events();
  ASSERT_TRUE(count) << count.error();
  // The count is of events written; the duplicate removed is not part of it.
  EXPECT_EQ(*count, 0u);
  EXPECT_EQ(ids_of(stored()), (std::vector<std::string>{"first", "manual", "paid"}));
}

TEST_F(BillsCalendar, SkipsAndPaymentsSurviveRacingRefreshes) {
  // Due daily from yesterday, so there is an event for each day from 0 to 60, 61 in all.
  const Value daily = Value::array({{{"expected_amount", 3.0}, {"frequency_days", 1},
                                     {"last_date", bill_day_after(-1)}, {"merchant_key", "DAILY"}}});
  ASSERT_EQ(*upsert_recurring_bill_events(daily), 61u);
  std::atomic<bool> done{false};
  std::thread refresher([&] {
    // A failing ASSERT returns from this lambda only, which leaves done false; the check after the
    // join then reports it.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(upsert_recurring_bill_events(daily));
    done = true;
  });
  // Even days are skipped and odd ones paid while the other thread keeps refreshing. A refresh
  // that saw an entry as upcoming and wrote it after the user's change would undo that change.
  for (int d = 0; d <= 60; ++d) {
    const std::string id = "recurring_detect:DAILY:" + bill_day_after(d);
    if (d % 2 == 0) {
      ASSERT_TRUE(skip_bill_event(id));
    } else {
      ASSERT_TRUE(mark_bill_paid(id, ""));
    }
  }
  refresher.join();
  EXPECT_TRUE(done);
  const auto events = stored();
  ASSERT_EQ(events.size(), 61u);
  // An entry still upcoming here means that a refresh overwrote a skip or a payment.
  for (const auto& e : events) EXPECT_NE(e["status"], "upcoming") << e["event_id"];
}

TEST_F(BillsCalendar, OfRacingCreatesForOneDayExactlyOneSucceeds) {
  std::atomic<int> created{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      auto r = create_bill_event("CITY WATER", "Water", 30.0, "2024-06-20", 30, 1.0);
      if (r) {
        // A create that failed for another reason is counted in neither total, so the sums of 1
        // and 15 also rule out errors such as a busy store.
        ++created;
      } else if (r.error() == "bill event already exists for merchant and due date") {
        ++refused;
      }
    });
  }
  // The threads use the counters by reference, so they must end before the totals are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 15);
  // The answers alone do not prove it: the store must hold a single row as well.
  EXPECT_EQ(stored().size(), 1u);
}

}  // namespace
}  // namespace kiru::planning
