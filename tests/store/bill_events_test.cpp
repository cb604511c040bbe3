/*
 * Drives the bill calendar calls against a real SQLite store and checks both what they return and
 * what they leave in the table. Rows go in as JSON through upsert_bill_event and come back through
 * the lookups by id and by date range. Raw SQL on the same store covers what those calls do not
 * show, such as rowids and row counts. Failures are provoked with triggers that abort or by
 * dropping the table. The tests count rows, so each needs the table empty when it starts.
 */
#include "store/bill_events.h"
#include "store/bill_events_testing.h"
#include "store/edits_testing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/log.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using BillEventsTest = StoreTest;

// The defaults matter to the dedup tests: two calls that differ only in id make two rows of one
// duplicate group, so a test changes just the field it is about.
json::Value bill(std::string id, std::string due, std::string status = "upcoming",
                 std::string merchant = "netflix", std::string title = "Netflix", double amount = 15.99,
                 std::string source = "recurring_detect") {
  return {{"event_id", id},    {"merchant_key", merchant}, {"title", title},
          {"expected_amount", amount}, {"due_date", due}, {"confidence", 0.9},
          {"source", source},  {"status", status}};
}

std::vector<std::string> ids(const std::vector<json::Value>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(json::get_string(e, "event_id"));
  return out;
}

// Every event not skipped, sorted by id (events of one due date come in no fixed order).
std::vector<std::string> all_ids() {
  // Dates compare as text, and the byte 0x7f sorts after the digits, so a date such as 2024-05-02
  // falls below the upper bound.
  auto out = ids(get_bill_events_in_range("", "\x7f"));
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(BillEventsTest, UpsertReplacesEveryColumnAndKeepsTheRowId) {
  ASSERT_TRUE(upsert_bill_event(bill("e1", "2024-05-01", "paid", "m", "Old", 1, "manual")));
  // The cast is there because query_text is used for text results.
  const std::string rowid = query_text("SELECT CAST(rowid AS TEXT) FROM bill_calendar_events");
  // This value leaves out confidence, source and status. They fall back to their defaults instead
  // of keeping "manual" and "paid" from the first write, so a caller must pass the whole event
  // each time.
  ASSERT_TRUE(upsert_bill_event({{"event_id", "e1"}, {"merchant_key", "m2"}, {"title", "New"},
                                 {"expected_amount", 20}, {"due_date", "2024-06-01"},
                                 {"extra", "ignored"}}));
  // An upsert that deleted and inserted could hand out a new rowid. Keeping it is also what lets a
  // rewritten row keep its place as the first stored.
  EXPECT_EQ(query_text("SELECT CAST(rowid AS TEXT) FROM bill_calendar_events"), rowid);
  EXPECT_EQ(json::dump(*get_bill_event("e1")),
            R"({"confidence":0.0,"due_date":"2024-06-01","event_id":"e1","expected_amount":20.0,)"
            R"("merchant_key":"m2","source":"recurring_detect","status":"upcoming","title":"New"})");
}

TEST_F(BillEventsTest, AValueWithoutKeysIsStoredUnderTheEmptyId) {
  ASSERT_TRUE(upsert_bill_event(json::Value::object()));
  // Neither value has an event_id, so both land in one row and the second overwrites the first.
  // The number given as title is not converted; it reads as a missing title.
  ASSERT_TRUE(upsert_bill_event({{"title", 5}, {"merchant_key", "x"}}));
  EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM bill_calendar_events"), "1");
  EXPECT_EQ(json::dump(*get_bill_event("")),
            R"({"confidence":0.0,"due_date":"","event_id":"","expected_amount":0.0,)"
            R"("merchant_key":"x","source":"recurring_detect","status":"upcoming","title":""})");
  EXPECT_EQ(get_bill_event("missing"), std::nullopt);
}

TEST_F(BillEventsTest, RangeIsInclusiveSortedAndWithoutSkipped) {
  ASSERT_TRUE(upsert_bill_event(bill("late", "2024-05-31")));
  ASSERT_TRUE(upsert_bill_event(bill("paid", "2024-05-10", "paid")));
  ASSERT_TRUE(upsert_bill_event(bill("skipped", "2024-05-11", "skipped")));
  // A status the calendar does not otherwise use still shows up: the range filters out "skipped"
  // and does not list the statuses it accepts.
  ASSERT_TRUE(upsert_bill_event(bill("odd", "2024-05-12", "overdue")));
  ASSERT_TRUE(upsert_bill_event(bill("first", "2024-05-01")));
  ASSERT_TRUE(upsert_bill_event(bill("june", "2024-06-01")));

  // Both end dates are included. The rows were stored out of date order, so this order can only
  // come from the query's own sort.
  EXPECT_EQ(ids(get_bill_events_in_range("2024-05-01", "2024-05-31")),
            (std::vector<std::string>{"first", "paid", "odd", "late"}));
  EXPECT_EQ(ids(get_bill_events_in_range("2024-05-10", "2024-05-10")), (std::vector<std::string>{"paid"}));
  // A range whose start lies after its end is an empty result, not an error.
  EXPECT_TRUE(get_bill_events_in_range("2024-05-31", "2024-05-01").empty());
}

TEST_F(BillEventsTest, ExistsMatchesMerchantAndDateExactlyWhateverTheStatus) {
  ASSERT_TRUE(upsert_bill_event(bill("e1", "2024-05-01", "skipped", "netflix")));
  ASSERT_TRUE(upsert_bill_event(bill("e2", "2024-05-02", "paid", "spotify")));
  EXPECT_TRUE(bill_event_exists("netflix", "2024-05-01"));
  EXPECT_TRUE(bill_event_exists("spotify", "2024-05-02"));
  EXPECT_FALSE(bill_event_exists("Netflix", "2024-05-01"));
  // Merchant and date are each present in the table, but in different rows; they have to match
  // within one row.
  EXPECT_FALSE(bill_event_exists("netflix", "2024-05-02"));
}

TEST_F(BillEventsTest, MarksAndDeletion) {
  ASSERT_TRUE(upsert_bill_event(bill("e1", "2024-05-01")));
  ASSERT_TRUE(mark_bill_event_paid("e1"));
  EXPECT_EQ(get_bill_event("e1")->at("status"), "paid");
  ASSERT_TRUE(mark_bill_event_skipped("e1"));
  EXPECT_EQ(get_bill_event("e1")->at("status"), "skipped");
  // Marking an id that is not there updates no rows and counts as success, while the deletion
  // below reports it as an error.
  EXPECT_TRUE(mark_bill_event_paid("nope"));
  EXPECT_TRUE(mark_bill_event_skipped("nope"));

  auto missing = delete_bill_event("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "bill event not found: nope");
  ASSERT_TRUE(delete_bill_event("e1"));
  EXPECT_EQ(get_bill_event("e1"), std::nullopt);

  ASSERT_TRUE(upsert_bill_event(bill("e2", "2024-05-01")));
  // Row triggers fire only for rows a statement touches, so e2 has to be stored before the
  // refusals can be seen. The abort text comes back behind a prefix that names the operation.
  exec("CREATE TRIGGER u BEFORE UPDATE ON bill_calendar_events BEGIN SELECT RAISE(ABORT, 'refused'); END");
  exec("CREATE TRIGGER d BEFORE DELETE ON bill_calendar_events BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(mark_bill_event_paid("e2").error(), "Failed to mark bill paid: refused");
  EXPECT_EQ(mark_bill_event_skipped("e2").error(), "Failed to mark bill skipped: refused");
  EXPECT_EQ(delete_bill_event("e2").error(), "Failed to delete bill event: refused");
  // The id is already stored, so this upsert takes its update path and meets the update trigger; a
  // new id would be inserted without firing it.
  EXPECT_EQ(upsert_bill_event(bill("e2", "2024-06-01")).error(), "Failed to upsert bill event: refused");
}

TEST_F(BillEventsTest, DedupKeepsTheFirstStoredOfEachGroup) {
  struct Case {
    const char* name;
    // Status of row c, the only thing that differs between the cases.
    const char* third_status;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"all upcoming", "upcoming", {"a"}},
      {"one paid", "paid", {"a", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM bill_calendar_events");
    ASSERT_TRUE(upsert_bill_event(bill("a", "2024-05-01", "upcoming", "netflix", "Netflix", 15.99)));
    // Title case and outer spaces do not separate duplicates, and amounts are compared by the
    // cent: 15.991 and 15.9949 both round to 15.99.
    ASSERT_TRUE(upsert_bill_event(bill("b", "2024-05-01", "upcoming", "netflix", "  NETFLIX ", 15.991)));
    ASSERT_TRUE(upsert_bill_event(bill("c", "2024-05-01", c.third_status, "netflix", "netflix", 15.9949)));
    // Rewriting the first keeps its place: it is still the one stored first.
    ASSERT_TRUE(upsert_bill_event(bill("a", "2024-05-01", "upcoming", "netflix", "Netflix", 15.99)));
    // With all three upcoming, b and c go and a stays. When c is paid it survives beside a, and
    // only b is removed.
    dedup_bill_events();
    EXPECT_EQ(all_ids(), c.kept);
  }
}

TEST_F(BillEventsTest, DedupNeverMergesAcrossSourcesDatesOrCents) {
  // Runs once on the empty table, which must pass without effect.
  dedup_bill_events();
  ASSERT_TRUE(upsert_bill_event(bill("a", "2024-05-01")));
  ASSERT_TRUE(upsert_bill_event(bill("manual", "2024-05-01", "upcoming", "netflix", "Netflix", 15.99, "manual")));
  ASSERT_TRUE(upsert_bill_event(bill("cent", "2024-05-01", "upcoming", "netflix", "Netflix", 16.00)));
  ASSERT_TRUE(upsert_bill_event(bill("date", "2024-05-02")));
  ASSERT_TRUE(upsert_bill_event(bill("other", "2024-05-01", "upcoming", "hulu")));
  dedup_bill_events();
  // Each of the other four rows differs from a in exactly one part of the group: source, amount
  // (16.00 against 15.99), date or merchant. One difference is enough to keep a row.
  EXPECT_EQ(all_ids().size(), 5u);
}

TEST_F(BillEventsTest, ADedupFailureIsOnlyLogged) {
  exec("DROP TABLE bill_calendar_events");
  log::Capture capture;
  // The call returns nothing, so the log is the only place its failure shows.
  dedup_bill_events();
  EXPECT_TRUE(capture.contains("[ZurivoVirid] dedup_bill_events failed: no such table"));
  EXPECT_FALSE(bill_event_exists("netflix", "2024-05-01"));
  EXPECT_EQ(get_bill_event("a"), std::nullopt);
  // The lookups above answer a missing table with false or nothing; the range read throws instead,
  // and callers have to be ready for that.
  EXPECT_THROW(get_bill_events_in_range("a", "b"), StoreError);
}

}  // namespace
}  // namespace kiru::store::testing
