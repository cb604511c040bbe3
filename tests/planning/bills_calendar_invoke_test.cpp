// The bills calendar's create, update, delete and refresh commands through
// `kiru invoke` with a scratch HOME.
#include <gtest/gtest.h>

#include <string>

#include "support/scratch_home.h"

namespace kiru::planning {
namespace {

using json::Value;

// Runs the calendar commands through the built program and compares the JSON answers and error
// texts. A command that must succeed goes through resolved(), and one that must exit with 1 goes
// through refused(), which hands back its error text. Entries stay in the scratch HOME from one
// command to the next within a test, so order matters: the duplicate, paid, skipped and deleted
// checks rest on what earlier lines stored.
class BillsInvoke : public test::ScratchHomeTest {
 protected:
  test::EnvChanges invoke_env() const override { return {{"TZ", "UTC"}}; }

  // Amount, frequency and confidence are JSON values rather than C++ numbers, so a case can send a
  // wrong type, as Value(30.0) does for the day count.
  static Value create_args(std::string merchant, std::string title, Value amount, std::string due,
                           Value frequency = 30, Value confidence = 0.9) {
    return Value{{"merchant_key", std::move(merchant)}, {"title", std::move(title)},
                 {"expected_amount", std::move(amount)}, {"due_date", std::move(due)},
                 {"frequency_days", std::move(frequency)}, {"confidence", std::move(confidence)}};
  }
  std::string refused(const std::string& command, const Value& args) const {
    const auto r = invoke(command, args);
    // EXPECT, not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function returning a string.
    EXPECT_EQ(r.exit_code, 1) << command << " " << args << ": " << r.out;
    // The whole of standard error is kept except its trailing newlines, so an extra line printed
    // before the error also fails the comparison.
    std::string err = r.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return err;
  }
};

TEST_F(BillsInvoke, CreateChecksAndAnswers) {
  // The key is trimmed, a blank title falls back to the key, and a confidence of 1.7 is cut to
  // 1.0. last_date is the due day less the frequency: 30 days before 2024-03-15, across a leap
  // February, is 2024-02-14.
  const Value made = resolved("bills_calendar_create_event",
                              create_args(" city-water ", "  ", 12.5, "2024-03-15", 30, 1.7));
  const Value& event = made["event"];
  EXPECT_EQ(made["ok"], true);
  EXPECT_EQ(event["merchant_key"], "city-water");
  EXPECT_EQ(event["title"], "city-water");
  EXPECT_EQ(event["last_date"], "2024-02-14");
  EXPECT_EQ(event["frequency_days"], 30);
  EXPECT_EQ(event["confidence"], 1.0);
  EXPECT_EQ(event["source"], "manual");
  EXPECT_EQ(event["status"], "upcoming");
  EXPECT_EQ(event["event_id"].get<std::string>().size(), 36u);
  EXPECT_EQ(event.size(), 10u);

  // Zero is accepted for amount and frequency, and a frequency of 0 leaves last_date empty. The
  // event is copied because the answer holding it is gone after this statement.
  const Value zero = resolved("bills_calendar_create_event",
                              create_args("gas", "Gas", 0, "2024-02-29", 0, -0.2))["event"];
  EXPECT_EQ(zero["last_date"], "");
  EXPECT_EQ(zero["confidence"], 0.0);

  struct Case {
    Value args;
    std::string error;
  };
  const std::string bad_date = "due_date must be YYYY-MM-DD";
  const std::string exists = "bill event already exists for merchant and due date";
  // The first case has two faults and fixes the order of the checks: merchant before amount. 30.0
  // is refused for its type although it is whole, while 1000000000000 fits an i64 and fails the
  // range check instead.
  const Case cases[] = {
      {create_args("   ", "x", -5, "2024-03-15"), "merchant_key is required"},
      {create_args("m", "x", -5, "2024-03-15"), "expected_amount must be >= 0"},
      {create_args("m", "x", 5, "2024-03-15", -1), "frequency_days must be >= 0"},
      {create_args("m", "x", 5, "2023-02-29"), bad_date},
      {create_args("m", "x", 5, "2024-13-01"), bad_date},
      {create_args("m", "x", 5, "2024-04-31"), bad_date},
      {create_args("m", "x", 5, "15/03/2024"), bad_date},
      {create_args("m", "x", 5, "2024-3-5"), bad_date},
      {create_args("m", "x", 5, "2024-03-15", Value(30.0)),
       "invalid args `frequency_days` for command `bills_calendar_create_event`: invalid type: "
       "floating point `30.0`, expected i64"},
      {create_args("m", "x", 5, "2024-03-15", 1000000000000), "frequency_days is out of range"},
      {create_args("city-water", "again", 5, "2024-03-15"), exists},
  };
  for (const auto& c : cases) EXPECT_EQ(refused("bills_calendar_create_event", c.args), c.error) << c.args;

  // Paid and skipped entries still hold their day; letter case makes another merchant.
  const std::string id = event["event_id"];
  resolved("bills_calendar_mark_paid", {{"event_id", id}, {"paid_tx_id", ""}});
  EXPECT_EQ(refused("bills_calendar_create_event", create_args("city-water", "", 1, "2024-03-15")), exists);
  resolved("bills_calendar_skip", {{"event_id", id}});
  EXPECT_EQ(refused("bills_calendar_create_event", create_args("city-water", "", 1, "2024-03-15")), exists);
  EXPECT_EQ(resolved("bills_calendar_create_event", create_args("City-water", "", 1, "2024-03-15"))["ok"], true);
  // The skipped city-water entry is left out, so the one listed is City-water. The count also
  // shows that no refused create for merchant m left a row on 2024-03-15.
  const Value listed = resolved("bills_calendar_get", {{"range_start", "2024-03-01"}, {"range_end", "2024-03-31"}});
  ASSERT_EQ(listed["count"], 1);
  EXPECT_EQ(listed["events"][0].size(), 8u);
}

TEST_F(BillsInvoke, UpdateDeleteAndRefresh) {
  auto update = [](std::string id, std::string title, Value amount, std::string due) {
    return Value{{"event_id", std::move(id)}, {"title", std::move(title)}, {"expected_amount", std::move(amount)},
                 {"due_date", std::move(due)}};
  };
  // With both an unknown id and a blank title the lookup fails first, so the title is checked
  // after it. The next three use ids that do not exist either, yet report id, amount or date,
  // which are checked before it.
  EXPECT_EQ(refused("bills_calendar_update_event", update("x", "  ", 1, "2024-03-15")), "bill event not found: x");
  EXPECT_EQ(refused("bills_calendar_update_event", update(" ", "t", 1, "2024-03-15")), "event_id is required");
  EXPECT_EQ(refused("bills_calendar_update_event", update("x", "t", -1, "2024-03-15")), "expected_amount must be >= 0");
  EXPECT_EQ(refused("bills_calendar_update_event", update("x", "t", 1, "2024-3-5")), "due_date must be YYYY-MM-DD");

  const std::string id =
      resolved("bills_calendar_create_event", create_args("power", "Power", 9, "2024-03-15"))["event"]["event_id"];
  EXPECT_EQ(refused("bills_calendar_update_event", update(id, " ", 1, "2024-03-15")), "title is required");
  // Blank ids are refused, but others are looked up untrimmed: the leading space makes this one
  // unknown and appears in the message.
  EXPECT_EQ(refused("bills_calendar_update_event", update(" " + id, "t", 1, "2024-03-15")),
            "bill event not found:  " + id);
  resolved("bills_calendar_mark_paid", {{"event_id", id}, {"paid_tx_id", "tx9"}});
  // Editing a paid entry leaves it paid, and the title is trimmed.
  const Value edited = resolved("bills_calendar_update_event", update(id, " Power Co ", 0, "2024-03-20"));
  EXPECT_EQ(edited, (Value{{"event",
                            {{"confidence", 0.9},
                             {"due_date", "2024-03-20"},
                             {"event_id", id},
                             {"expected_amount", 0},
                             {"merchant_key", "power"},
                             {"source", "manual"},
                             {"status", "paid"},
                             {"title", "Power Co"}}},
                           {"ok", true}}));

  EXPECT_EQ(resolved("bills_calendar_delete_event", {{"event_id", id}}), (Value{{"event_id", id}, {"ok", true}}));
  // A second delete of the same id is an error, not a silent success.
  EXPECT_EQ(refused("bills_calendar_delete_event", {{"event_id", id}}), "bill event not found: " + id);
  EXPECT_EQ(refused("bills_calendar_delete_event", {{"event_id", "  "}}), "event_id is required");

  EXPECT_EQ(resolved("bills_calendar_refresh_auto_events"), (Value{{"generated_count", 0}, {"ok", true}}));
}

}  // namespace
}  // namespace kiru::planning
