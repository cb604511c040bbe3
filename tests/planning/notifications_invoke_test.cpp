// Notification rules, checks and the test command through `kiru invoke` with a
// scratch HOME; the store is seeded in process and the emitted events are read
// from standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/time.h"
#include "store/bill_events.h"
#include "store/transactions.h"
#include "support/scratch_home.h"

namespace kiru::planning {
namespace {

using json::Value;

// The invoked program runs in UTC; these are its dates.
std::string utc_day(int offset) {
  // The system clock counts in UTC, so flooring it to days gives the same date the invoked program
  // sees.
  const auto today = date::floor<date::days>(std::chrono::system_clock::now());
  return time::format_ymd(date::year_month_day(today + date::days(offset)));
}

// Tests seed the store directly, save rules through the command and then run a check. The check
// leaves a record behind, so the order of calls within a test matters.
class NotificationsInvoke : public test::ScratchHomeTest {
 protected:
  test::EnvChanges invoke_env() const override { return {{"TZ", "UTC"}}; }

  // The answer is the JSON from standard output; the events are gathered from standard error in
  // the order they were written.
  struct Outcome {
    Value answer;
    std::vector<Value> events;
  };
  // Runs a command that must succeed, with the notifications it emitted.
  Outcome run(const std::string& command, const Value& args = Value::object()) const {
    const auto r = invoke(command, args);
    EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
    // Output that is not JSON becomes a string holding the raw text, so a failed comparison shows
    // what was printed.
    Outcome o{json::parse(r.out).value_or(Value("unparsable: " + r.out)), {}};
    // Standard error may hold other lines as well, so lines without this prefix are skipped.
    const std::string prefix = "event kiru://notification ";
    size_t at = 0;
    while (at < r.err.size()) {
      size_t end = r.err.find('\n', at);
      // A last line without a newline runs to the end of the text; at then moves past the size and
      // the loop stops.
      if (end == std::string::npos) end = r.err.size();
      const std::string_view line(r.err.data() + at, end - at);
      if (line.starts_with(prefix)) {
        // An unreadable event is kept as a marker, so it still counts and fails the comparison.
        o.events.push_back(json::parse(line.substr(prefix.size())).value_or(Value("bad event")));
      }
      at = end + 1;
    }
    return o;
  }
  Outcome check() const { return run("notifications_check"); }
  // Runs a full check each time: what it reports is recorded, and an immediate second call gives
  // 0.
  int64_t sent() const { return check().answer["notifications_sent"].get<int64_t>(); }
  // Replaces the whole rule set, so rules from an earlier call are gone unless they are passed
  // again.
  void set_rules(const Value& rules) const {
    EXPECT_EQ(run("notification_rules_set", {{"rules_json", rules}}).answer["ok"], true) << rules;
  }
  Value get_rules() const { return run("notification_rules_get").answer["rules"]; }
  // Expects exit code 1 and trims the trailing newlines, so the message can be compared exactly.
  std::string refused(const Value& args) const {
    const auto r = invoke("notification_rules_set", args);
    EXPECT_EQ(r.exit_code, 1) << args << ": " << r.out;
    std::string err = r.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return err;
  }
  // The default date is years old on purpose of the checks below: a transaction's age does not
  // keep it from being reported.
  static void seed_tx(std::string id, std::string amount, std::string status = "posted",
                      std::string description = "ACME", std::string date = "2020-01-02") {
    store::CachedTransaction tx;
    tx.id = std::move(id);
    tx.account_id = "acc";
    tx.amount = std::move(amount);
    tx.date = std::move(date);
    tx.description = std::move(description);
    tx.status = std::move(status);
    store::upsert_transactions({tx});
  }
  static void seed_bill(const std::string& id, int day_offset, Value title, double amount,
                        const std::string& status = "upcoming") {
    // Due dates are relative to the current day, because the program compares them with the real
    // date.
    Value e{{"event_id", id}, {"due_date", utc_day(day_offset)}, {"expected_amount", amount},
            {"merchant_key", "m-" + id}, {"status", status}};
    // A null title leaves the key out, which is how the default title gets tested.
    if (!title.is_null()) e["title"] = std::move(title);
    // A fatal assertion leaves this helper only; the calling test goes on.
    ASSERT_TRUE(store::upsert_bill_event(e));
  }
  // The threshold is a JSON value and not a number, so a test can also pass text.
  static Value large(std::string id, Value threshold) {
    return Value{{"rule_id", std::move(id)}, {"rule_type", "large_txn"}, {"threshold_amount", std::move(threshold)}};
  }
  static Value bills(std::string id, Value days) {
    return Value{{"rule_id", std::move(id)}, {"rule_type", "bill_due"}, {"days_before_due", std::move(days)}};
  }
};

TEST_F(NotificationsInvoke, RulesAreReplacedInOrderWithDefaultsAndIds) {
  // Mixes usable fields with odd ones: 1 is stored as enabled, 1.5 days falls back to the default
  // of 3, and a numeric or empty id is replaced. Even 5 and null become rules made up of defaults.
  set_rules(Value::array({Value{{"rule_id", "b"}, {"rule_type", "bill_due"}, {"enabled", 1}},
                          Value{{"rule_id", "a"}, {"days_before_due", 1.5}, {"channel", "mobile"},
                                {"quiet_hours", {{"start", "22:00"}, {"end", "07:00"}}}},
                          Value{{"rule_id", 42}}, Value{{"rule_id", ""}}, Value(5), Value(nullptr)}));
  const Value rules = get_rules();
  ASSERT_EQ(rules.size(), 6u);
  EXPECT_EQ(rules[0], (Value{{"channel", "desktop"}, {"days_before_due", 3}, {"enabled", true},
                             {"quiet_hours", nullptr}, {"rule_id", "b"}, {"rule_type", "bill_due"},
                             {"threshold_amount", 0.0}}));
  EXPECT_EQ(rules[1]["rule_id"], "a");
  EXPECT_EQ(rules[1]["days_before_due"], 3);
  EXPECT_EQ(rules[1]["channel"], "mobile");
  EXPECT_EQ(rules[1]["quiet_hours"], (Value{{"end", "07:00"}, {"start", "22:00"}}));
  for (size_t i = 2; i < 6; ++i) {
    // A generated id has 36 characters, the length of a UUID written as text.
    EXPECT_EQ(rules[i]["rule_id"].get<std::string>().size(), 36u) << rules[i];
    EXPECT_EQ(rules[i]["rule_type"], "") << rules[i];
  }
  EXPECT_NE(rules[2]["rule_id"], rules[3]["rule_id"]);

  // Refusals leave the rules as they were.
  EXPECT_EQ(refused({{"rules_json", Value{{"rule_id", "x"}}}}), "rules must be an array");
  // Text that holds a JSON array is refused as well; the value itself has to be an array.
  EXPECT_EQ(refused({{"rules_json", "[]"}}), "rules must be an array");
  // The second "d" collides with the first. The comparison below shows that the old rules survive,
  // so a failed insert must not leave a half-replaced set.
  EXPECT_TRUE(refused({{"rules_json", Value::array({Value{{"rule_id", "d"}}, Value{{"rule_id", "d"}}})}})
                  .starts_with("Failed to insert notification rule: "));
  EXPECT_EQ(get_rules(), rules);

  const auto counted = run("notification_rules_set", {{"rules_json", Value::array({Value(5)})}}).answer;
  EXPECT_EQ(counted, (Value{{"ok", true}, {"rule_count", 1}}));
  EXPECT_EQ(run("notification_rules_set", {{"rules_json", Value::array()}}).answer,
            (Value{{"ok", true}, {"rule_count", 0}}));
  EXPECT_EQ(get_rules(), Value::array());
  EXPECT_EQ(check().answer, (Value{{"notifications_sent", 0}, {"ok", true}, {"rules_checked", 0}}));
}

TEST_F(NotificationsInvoke, LargeTransactionsRaiseOncePerRule) {
  // The size of the amount is compared without its sign, and the threshold itself counts: -500.00
  // meets 500 but not 500.01. A pending row is reported too, while "lots" cannot be read as an
  // amount and is ignored.
  seed_tx("p1", "-500.00", "pending");
  seed_tx("small", "499.99");
  seed_tx("junk", "lots");
  // Thresholds of zero, below zero or given as text raise nothing, yet these rules are included in
  // rules_checked.
  set_rules(Value::array({large("r1", 500), large("r2", 500.01), large("zero", 0), large("neg", -5),
                          large("text", "100")}));
  const auto first = check();
  EXPECT_EQ(first.answer, (Value{{"notifications_sent", 1}, {"ok", true}, {"rules_checked", 5}}));
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_EQ(first.events[0], (Value{{"amount", -500.0}, {"date", "2020-01-02"}, {"description", "ACME"},
                                    {"message", "Large transaction: $500.00 at ACME"}, {"tx_id", "p1"},
                                    {"type", "large_txn"}}));
  EXPECT_EQ(sent(), 0);

  // Another id raises the old row again; so does a rule saved again without its id.
  set_rules(Value::array({large("r1", 500), large("r3", 100)}));
  EXPECT_EQ(sent(), 2);  // p1 and small for r3
  // Without an id the rule gets a fresh one, so nothing is on record for it and p1 is reported
  // again.
  set_rules(Value::array({Value{{"rule_type", "large_txn"}, {"threshold_amount", 500}}}));
  EXPECT_EQ(sent(), 1);
}

TEST_F(NotificationsInvoke, SkippedRulesRaiseNothingButCount) {
  // At 900 it passes the threshold of all four rules, so a missing notification can only come from
  // the rule's other settings.
  seed_tx("t1", "900");
  Value mobile = large("m", 100);
  mobile["channel"] = "mobile";
  Value off = large("off", 100);
  off["enabled"] = false;
  Value weekly = large("w", 100);
  weekly["rule_type"] = "weekly";
  Value quiet_all_day = large("q", 100);  // invalid quiet hours never silence
  quiet_all_day["quiet_hours"] = {{"start", "00:00"}, {"end", "24:00"}};
  quiet_all_day["enabled"] = 1;  // stored as true
  set_rules(Value::array({mobile, off, weekly, quiet_all_day}));
  // One notification, from the rule whose quiet hours are invalid. The mobile, disabled and
  // unknown-type rules are counted as checked and stay silent.
  EXPECT_EQ(check().answer, (Value{{"notifications_sent", 1}, {"ok", true}, {"rules_checked", 4}}));
}

TEST_F(NotificationsInvoke, BillsInTheWindowThatAreUpcoming) {
  // The window runs from today to today plus the rule's days, both included. Paid, skipped and
  // past bills must stay out of it, whatever the rule.
  seed_bill("today", 0, "Water", 42.5);
  seed_bill("edge", 2, Value(nullptr), -42.5);
  seed_bill("later", 3, "Gas", 10);
  seed_bill("paid", 1, "Paid", 10, "paid");
  seed_bill("skipped", 1, "Skipped", 10, "skipped");
  seed_bill("past", -1, "Old", 10);
  set_rules(Value::array({bills("zero", 0)}));
  auto only_today = check();
  ASSERT_EQ(only_today.events.size(), 1u);
  EXPECT_EQ(only_today.events[0],
            (Value{{"due_date", utc_day(0)}, {"event_id", "today"}, {"expected_amount", 42.5},
                   {"message", "Bill due: Water - $42.50 on " + utc_day(0)}, {"title", "Water"},
                   {"type", "bill_due"}}));

  // The new rule id reports today's bill a second time, and the bill two days ahead sits on the
  // edge of the window.
  set_rules(Value::array({bills("two", 2)}));
  auto two = check();
  ASSERT_EQ(two.events.size(), 2u);
  EXPECT_EQ(two.events[0]["event_id"], "today");
  EXPECT_EQ(two.events[1]["title"], "Bill");
  // A missing title reads "Bill", and unlike in the transaction message a negative amount keeps
  // its sign.
  EXPECT_EQ(two.events[1]["message"], "Bill due: Bill - $-42.50 on " + utc_day(2));
  EXPECT_EQ(sent(), 0);

  // The largest 32-bit day count must not overflow the date arithmetic. It covers today, edge and
  // later, and the default of 3 days covers the same three, so 3 + 3 = 6.
  set_rules(Value::array({bills("huge", 2147483647), Value{{"rule_id", "dflt"}, {"rule_type", "bill_due"}}}));
  EXPECT_EQ(check().answer, (Value{{"notifications_sent", 6}, {"ok", true}, {"rules_checked", 2}}));
}

TEST_F(NotificationsInvoke, TestCommandEmitsASampleAndRecordsNothing) {
  // A real match is waiting in the store, so the check at the end can show that the test commands
  // did not use it up.
  seed_tx("t1", "1000");
  set_rules(Value::array({large("r1", 100)}));
  const auto bill = run("notifications_test", {{"rule_type", "bill_due"}});
  // The sample is made up and refers to no stored bill; the same payload is both returned and
  // emitted.
  const Value payload{{"due_date", utc_day(0)}, {"event_id", "test_notification"}, {"expected_amount", 49.99},
                      {"message", "Test: Bill due - Test Bill $49.99"}, {"title", "Test Bill"},
                      {"type", "bill_due"}};
  EXPECT_EQ(bill.answer, (Value{{"ok", true}, {"payload", payload}, {"test_type", "bill_due"}}));
  EXPECT_EQ(bill.events, std::vector<Value>{payload});

  const auto txn = run("notifications_test", {{"rule_type", "large_txn"}});
  EXPECT_EQ(txn.events.at(0)["message"], "Test: Large transaction $999.99 at Test Merchant");
  EXPECT_EQ(txn.events.at(0)["date"], utc_day(0));
  EXPECT_EQ(txn.events.at(0)["amount"], 999.99);

  // An unknown rule type is not refused; it gets a general message under the type "test".
  const auto other = run("notifications_test", {{"rule_type", "x"}});
  EXPECT_EQ(other.events, std::vector<Value>{(Value{{"message", "Test notification for rule type: x"}, {"type", "test"}})});
  // Still 1: the samples left no record that would hold back the real notification.
  EXPECT_EQ(sent(), 1);
}

}  // namespace
}  // namespace kiru::planning
