/*
 * Checks the storage of notification rules and of the events sent for them. Rules are replaced as
 * a whole set and listed again as JSON with fallbacks for missing or mistyped fields, and a
 * replace that fails must leave the earlier set in place. Events are stored once per rule and
 * entity, and a repeated one reports success without adding a row.
 */
#include "store/notifications.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using NotificationsTest = StoreTest;

// Ids come back in listing order, so comparisons with this result also check the order of the
// rules.
std::vector<std::string> rule_ids() {
  std::vector<std::string> out;
  for (const auto& r : list_notification_rules()) out.push_back(json::get_string(r, "rule_id"));
  return out;
}

TEST_F(NotificationsTest, RulesReadBackWithTheirFallbacks) {
  struct Case {
    const char* name;
    json::Value rule;
    const char* listed;
  };
  // A wrong type counts like a missing field: enabled 0 reads back as true and 2.5 days as 3.
  // Quiet hours are the exception, since any JSON value is kept, even the string "late".
  const Case cases[] = {
      {"all defaults", json::Value::object(),
       R"({"channel":"desktop","days_before_due":3,"enabled":true,"quiet_hours":null,"rule_id":"",)"
       R"("rule_type":"","threshold_amount":0.0})"},
      {"not an object", json::Value::array(),
       R"({"channel":"desktop","days_before_due":3,"enabled":true,"quiet_hours":null,"rule_id":"",)"
       R"("rule_type":"","threshold_amount":0.0})"},
      {"all given",
       {{"rule_id", "r"}, {"rule_type", "large_transaction"}, {"enabled", false}, {"threshold_amount", 250},
        {"days_before_due", 7}, {"quiet_hours", {{"start", "22:00"}, {"end", "07:00"}}}, {"channel", "email"}},
       R"({"channel":"email","days_before_due":7,"enabled":false,"quiet_hours":{"end":"07:00","start":"22:00"},)"
       R"("rule_id":"r","rule_type":"large_transaction","threshold_amount":250.0})"},
      {"mistyped",
       {{"rule_id", 1}, {"enabled", 0}, {"threshold_amount", "9"}, {"days_before_due", 2.5},
        {"quiet_hours", "late"}, {"channel", nullptr}},
       R"({"channel":"desktop","days_before_due":3,"enabled":true,"quiet_hours":"late","rule_id":"",)"
       R"("rule_type":"","threshold_amount":0.0})"},
      {"negative days and text days", {{"days_before_due", -1}, {"quiet_hours", nullptr}},
       R"({"channel":"desktop","days_before_due":-1,"enabled":true,"quiet_hours":null,"rule_id":"",)"
       R"("rule_type":"","threshold_amount":0.0})"},
      {"days as text", {{"days_before_due", "5"}},
       R"({"channel":"desktop","days_before_due":3,"enabled":true,"quiet_hours":null,"rule_id":"",)"
       R"("rule_type":"","threshold_amount":0.0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(replace_notification_rules({c.rule}));
    const auto rules = list_notification_rules();
    ASSERT_EQ(rules.size(), 1u);
    // Comparing the dumped text also pins the number types, which a value comparison would let
    // pass: a threshold given as 250 must be listed as 250.0.
    EXPECT_EQ(json::dump(rules[0]), c.listed);
  }
  // The last case gave no quiet hours. They are stored as the JSON text null, not as an SQL NULL.
  EXPECT_EQ(query_text("SELECT quiet_hours_json FROM notification_rules"), "null");
}

TEST_F(NotificationsTest, ReplaceKeepsListOrderAndAnEmptyListClears) {
  // The ids are in no sorted order, so a listing sorted by rule_id would fail here.
  ASSERT_TRUE(replace_notification_rules({{{"rule_id", "z"}}, {{"rule_id", "a"}}, {{"rule_id", "m"}}}));
  EXPECT_EQ(rule_ids(), (std::vector<std::string>{"z", "a", "m"}));
  ASSERT_TRUE(replace_notification_rules({}));
  EXPECT_TRUE(list_notification_rules().empty());
}

TEST_F(NotificationsTest, AFailedReplaceKeepsThePreviousSet) {
  ASSERT_TRUE(replace_notification_rules({{{"rule_id", "keep1"}}, {{"rule_id", "keep2"}}}));
  struct Case {
    const char* name;
    std::vector<json::Value> rules;
    const char* error_start;
  };
  // Two rules without an id both fall back to the empty id and collide. In the third case the
  // valid rule y comes before the failing one, so the check below also shows that a half-done
  // replace is undone. Cut to 32 bits, 4294967296 would turn into 0, which is why the range is
  // checked instead.
  const Case cases[] = {
      {"same rule_id", {{{"rule_id", "x"}}, {{"rule_id", "x"}}}, "Failed to insert notification rule: "},
      {"two without rule_id", {json::Value::object(), json::Value::object()},
       "Failed to insert notification rule: "},
      {"days beyond 32 bits", {{{"rule_id", "y"}}, {{"rule_id", "z"}, {"days_before_due", 4294967296LL}}},
       "Failed to insert notification rule: days_before_due 4294967296 is out of range"},
      {"days below 32 bits", {{{"rule_id", "z"}, {"days_before_due", -2147483649LL}}},
       "Failed to insert notification rule: days_before_due -2147483649 is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = replace_notification_rules(c.rules);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with(c.error_start)) << status.error();
    EXPECT_EQ(rule_ids(), (std::vector<std::string>{"keep1", "keep2"}));
  }
  // The largest 32-bit value is still accepted, so the limit itself is inside the range.
  ASSERT_TRUE(replace_notification_rules({{{"rule_id", "edge"}, {"days_before_due", 2147483647}}}));
  EXPECT_EQ(list_notification_rules()[0]["days_before_due"], 2147483647);
}

TEST_F(NotificationsTest, UnreadableStoredRulesAreSkippedOnEveryListing) {
  ASSERT_TRUE(replace_notification_rules({{{"rule_id", "good"}}}));
  // These rows bypass replace_notification_rules, which refuses such a day count. The row "wide"
  // cannot be read and is left out; "junk" has only broken quiet hours and stays in the list with
  // null there.
  exec("INSERT INTO notification_rules (rule_id, rule_type, days_before_due, quiet_hours_json, channel) "
       "VALUES ('wide', 't', 4294967296, 'null', 'desktop'), ('junk', 't', 3, '{bad', 'desktop')");
  log::Capture capture;
  EXPECT_EQ(rule_ids(), (std::vector<std::string>{"good", "junk"}));
  EXPECT_EQ(rule_ids(), (std::vector<std::string>{"good", "junk"}));
  // One warning for "wide" per listing, and two listings so far. The listing below runs after this
  // count.
  EXPECT_EQ(capture.count("[ZurivoVirid] skipped row: "), 2u);
  EXPECT_TRUE(list_notification_rules()[1]["quiet_hours"].is_null());
}

TEST_F(NotificationsTest, AnEventIsRecordedOncePerRuleAndEntity) {
  EXPECT_FALSE(notification_event_exists("r1", "tx1"));
  ASSERT_TRUE(record_notification_event("n1", "r1", "tx1", {{"title", "Big"}, {"amount", 500}}));
  // The second event repeats the rule and entity of the first, and the third reuses the id n1 for
  // another pair. Both calls succeed but store nothing, so the query below finds a single row with
  // the first payload.
  ASSERT_TRUE(record_notification_event("n2", "r1", "tx1", {{"title", "Again"}}));
  ASSERT_TRUE(record_notification_event("n1", "r2", "tx9", {{"title", "Same id"}}));
  EXPECT_EQ(query_text("SELECT group_concat(id || '=' || payload_json) FROM notification_events"),
            R"(n1={"amount":500,"title":"Big"})");
  // Nineteen characters is the length of a time written as YYYY-MM-DD HH:MM:SS.
  EXPECT_EQ(query_text("SELECT sent_at FROM notification_events").size(), 19u);
  EXPECT_TRUE(notification_event_exists("r1", "tx1"));
  EXPECT_FALSE(notification_event_exists("r2", "tx1"));
  // This pair was dropped because of its repeated id, so it does not count as recorded.
  EXPECT_FALSE(notification_event_exists("r2", "tx9"));

  // Success for duplicates must not hide other failures: an insert refused by the database comes
  // back as an error.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON notification_events BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(record_notification_event("n3", "r3", "tx3", nullptr).error(),
            "Failed to record notification: refused");
}

}  // namespace
}  // namespace kiru::store::testing
