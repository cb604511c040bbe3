/*
 * Matches the stored rules against transactions and upcoming bills and raises a notification for
 * each new match. A check holds one lock from reading the rules to its summary; each match passes
 * an existence test on rule id and entity key, is sent to the page, then recorded so that later
 * checks skip it. Transactions and regular income names are loaded at the first rule that needs
 * them and shared by the rules after it. Test notifications use the same event but bypass rules,
 * quiet hours and records.
 */
#include "planning/notifications/notifications.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/analysis_record.h"
#include "analysis/income_streams.h"
#include "analytics/name_cleaning.h"
#include "analytics/record_fields.h"
#include "commands/app_handle.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/time.h"
#include "common/uuid.h"
#include "store/bill_events.h"
#include "store/manual_income.h"
#include "store/notifications.h"
#include "store/own_transfers.h"
#include "store/transactions.h"

#define LOG_TARGET "kiru::planning::notifications"

namespace kiru::planning {
namespace {

constexpr std::string_view NOTIFICATION_EVENT = "kiru://notification";
constexpr int64_t DEFAULT_DAYS_BEFORE_DUE = 3;

// A page check and the hourly timer's check racing would both pass the
// existence test and raise one notification twice.
std::mutex& check_mutex() {
  static std::mutex m;
  return m;
}

// Strict "HH:MM" (00-23, 00-59) as time since midnight.
std::optional<std::chrono::nanoseconds> parse_hh_mm(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  auto digit = [&](size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  // The length test must stay first: it stops the digit checks from indexing past the end of a
  // shorter text.
  if (s.size() != 5 || s[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) {
    return std::nullopt;
  }
  const int hour = (s[0] - '0') * 10 + (s[1] - '0');
  const int minute = (s[3] - '0') * 10 + (s[4] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  // "22:30" becomes 22 hours plus 30 minutes, 81,000 seconds after midnight.
  return std::chrono::hours(hour) + std::chrono::minutes(minute);
}

double amount_of(const store::CachedTransaction& tx) {
  return numbers::read_amount(std::string_view(tx.amount));
}

// The cleaned names of the user's pay and other income that comes back at a
// steady cadence: a deposit of it is no large transaction to warn about.
std::unordered_set<std::string> regular_income_names(const std::vector<store::CachedTransaction>& rows) {
  std::vector<analytics::RecordFields> fields(rows.size());
  analysis::fill_analysis_fields(rows, {}, analysis::DEPOSITORY_ACCOUNT_TYPE, fields);
  // These names are compared with what normalize_merchant_name makes of a description, so both
  // sides must keep the same cleaned form or pay deposits would start to raise warnings.
  std::unordered_set<std::string> names;
  for (auto& stream : analysis::detect_income_streams(fields, store::get_income_tokens())) {
    names.insert(std::move(stream.name));
  }
  return names;
}


json::Value large_txn_payload(const store::CachedTransaction& tx, double amount) {
  json::Value p = json::Value::object();
  p["type"] = "large_txn";
  p["tx_id"] = std::string_view(tx.id);
  p["description"] = std::string_view(tx.description);
  p["date"] = std::string_view(tx.date);
  // The field keeps the sign, so the page can tell a deposit from a payment; the message text
  // shows only the size.
  p["amount"] = amount;
  p["message"] = "Large transaction: $" + numbers::money_text(std::fabs(amount)) + " at " +
                 std::string(std::string_view(tx.description));
  return p;
}

json::Value bill_due_payload(const json::Value& event) {
  std::string title = json::get_string(event, "title");
  if (title.empty()) title = "Bill";
  const std::string due = json::get_string(event, "due_date");
  const double expected = json::get_number(event, "expected_amount", 0.0);
  json::Value p = json::Value::object();
  p["type"] = "bill_due";
  p["event_id"] = json::get_string(event, "event_id");
  p["title"] = title;
  p["due_date"] = due;
  p["expected_amount"] = expected;
  p["message"] = "Bill due: " + title + " - $" + numbers::money_text(expected) + " on " + due;
  return p;
}

// Emits and records one notification; the caller counts it whatever happens.
void raise_notification(const commands::AppHandle& app, const std::string& rule_id,
                        const std::string& entity_key, const json::Value& payload) {
  // A failed send does not stop the recording below, so that notification is not tried again by
  // later checks.
  if (auto sent = app.emit_to_frontend(NOTIFICATION_EVENT, payload); !sent) {
    log::warn(LOG_TARGET, "[Notifications] Failed to emit notification: {}", sent.error());
  }
  // If this fails, the existence test finds nothing next time and the same match is raised again.
  if (auto rec = store::record_notification_event(uuid::v4(), rule_id, entity_key, payload);
      !rec) {
    log::warn(LOG_TARGET, "[Notifications] Failed to record notification: {}", rec.error());
  }
}

// The bill window's last day: today plus `days`, kept within years 0000-9999.
std::string window_end(int64_t today_day, int64_t days) {
  const int64_t last = time::days_from_civil(date::year{9999} / date::December / 31);
  // The comparison is made by subtraction because today_day + days could overflow: with days at
  // the int64 maximum, this picks the last day of 9999 instead of wrapping round.
  const int64_t end = days > last - today_day ? last : today_day + days;
  return time::format_ymd(time::civil_from_days(end));
}

}  // namespace

std::chrono::nanoseconds local_time_of_day(time::SysTime t) {
  using namespace std::chrono;
  constexpr int64_t DAY_NS = int64_t{86'400} * 1'000'000'000;
  const int64_t local_ns = t.time_since_epoch().count() +
                           time::local_offset_seconds(t) * int64_t{1'000'000'000};
  const int64_t r = local_ns % DAY_NS;
  // The remainder keeps the sign of local_ns, so a moment one hour before the epoch's local
  // midnight gives -1 hour, which becomes 23 hours here.
  return nanoseconds(r < 0 ? r + DAY_NS : r);
}

bool in_quiet_hours(const json::Value& quiet_hours, std::chrono::nanoseconds time_of_day) {
  if (!quiet_hours.is_object()) return false;
  const auto s = quiet_hours.find("start");
  const auto e = quiet_hours.find("end");
  if (s == quiet_hours.end() || e == quiet_hours.end()) return false;
  const auto start = parse_hh_mm(*s);
  const auto end = parse_hh_mm(*e);
  if (!start || !end || *start == *end) return false;
  // The start belongs to the period and the end does not: with 13:00 to 14:00, 13:00 is silent and
  // 14:00 is not.
  if (*start < *end) return *start <= time_of_day && time_of_day < *end;
  // For 22:00 to 07:00, 23:30 passes the first test and 06:59 the second, while 07:00 and noon
  // pass neither.
  return time_of_day >= *start || time_of_day < *end;
}

json::Value check_notifications(const commands::AppHandle& app) {
  // Held until the function returns, so the existence test and the recording of a match act as one
  // step. The mutex is not recursive: nothing called from here may start another check.
  std::lock_guard hold(check_mutex());
  const std::vector<json::Value> rules = store::list_notification_rules();
  // The clock is read once, so quiet hours and the bill window are judged at the same moment even
  // if midnight passes during the check.
  const auto now = time::now();
  const auto time_of_day = local_time_of_day(now);
  const int64_t today_day = time::days_from_civil(time::local_date(now));
  const std::string today = time::format_ymd(time::local_date(now));

  // Read once per check, and only when a rule needs them.
  std::optional<std::vector<store::CachedTransaction>> transactions;
  std::optional<std::unordered_set<std::string>> income_names;
  int64_t sent = 0;

  for (const json::Value& rule : rules) {
    // The comparison with true also skips a rule whose flag is absent, so a rule has to be
    // switched on explicitly.
    if (json::opt_bool(rule, "enabled") != true) continue;
    if (const json::Value* quiet = json::find(rule, "quiet_hours");
        quiet != nullptr && in_quiet_hours(*quiet, time_of_day)) {
      continue;
    }
    if (json::get_string(rule, "channel") == "mobile") continue;
    const std::string rule_id = json::get_string(rule, "rule_id");
    const std::string rule_type = json::get_string(rule, "rule_type");

    if (rule_type == "large_txn") {
      const auto threshold = json::opt_number(rule, "threshold_amount");
      // A threshold of 0 would match every transaction, so it turns the rule off; the negated test
      // also rejects NaN.
      if (!threshold || !(*threshold > 0.0)) continue;
      if (!transactions) transactions = store::get_all_cached_transactions();
      if (!income_names) {
        // Money between the user's own accounts is no pay: a card's payment credit
        // comes back monthly too.
        store::mark_own_transfers(*transactions, {});
        // The marking above has to come first, because the income names are drawn from the marked
        // rows. Both results then serve every later large_txn rule in this check.
        income_names = regular_income_names(*transactions);
      }
      for (const auto& tx : *transactions) {
        const double amount = amount_of(tx);
        // Size counts in both directions: a threshold of 500 matches -620 and 500 but not 499.99.
        // The negated form also skips an amount that is NaN.
        if (!(std::fabs(amount) >= *threshold)) continue;
        // Only positive amounts are excused; a large payment to a name that also pays regular
        // income still raises a notification.
        if (amount > 0.0 && income_names->contains(analytics::normalize_merchant_name(tx.description.view()))) continue;
        // The prefix keeps transaction and bill keys apart. As the lookup also takes the rule id,
        // two rules can each report the same transaction once.
        const std::string key = "txn_" + std::string(std::string_view(tx.id));
        if (store::notification_event_exists(rule_id, key)) continue;
        raise_notification(app, rule_id, key, large_txn_payload(tx, amount));
        ++sent;
      }
    } else if (rule_type == "bill_due") {
      const int64_t days =
          json::get_int(rule, "days_before_due", DEFAULT_DAYS_BEFORE_DUE);
      if (days < 0) continue;  // the window ends before today
      // With days at 3 on 2024-05-30 the window's last day is 2024-06-02; 0 asks for bills due
      // today alone.
      for (const json::Value& event :
           store::get_bill_events_in_range(today, window_end(today_day, days))) {
        if (json::get_string(event, "status") != "upcoming") continue;
        const std::string key = "bill_" + json::get_string(event, "event_id");
        if (store::notification_event_exists(rule_id, key)) continue;
        raise_notification(app, rule_id, key, bill_due_payload(event));
        ++sent;
      }
    }
  }

  json::Value summary = json::Value::object();
  summary["ok"] = true;
  // This counts all stored rules, including those skipped as disabled, silent, mobile or of an
  // unknown type.
  summary["rules_checked"] = rules.size();
  summary["notifications_sent"] = sent;
  return summary;
}

json::Value get_notification_rules() {
  json::Value out = json::Value::object();
  out["ok"] = true;
  out["rules"] = json::Value::array();
  for (auto& rule : store::list_notification_rules()) out["rules"].push_back(std::move(rule));
  return out;
}

Result<json::Value> set_notification_rules(const json::Value& rules_json) {
  if (!rules_json.is_array()) return fail("rules must be an array");
  std::vector<json::Value> rules;
  rules.reserve(rules_json.size());
  for (const json::Value& element : rules_json) {
    // Anything but an object (null, a number, a text...) becomes a rule of only an id.
    json::Value rule = element.is_object() ? element : json::Value::object();
    const auto id = json::opt_string(rule, "rule_id");
    // Past notifications are looked up by rule id, so a rule sent back without its id gets a new
    // one and its earlier matches are raised again at the next check.
    if (!id || id->empty()) rule["rule_id"] = uuid::v4();
    rules.push_back(std::move(rule));
  }
  // The store is called once, after all elements are prepared; an empty array is passed on as an
  // empty rule set.
  if (auto replaced = store::replace_notification_rules(rules); !replaced) {
    return fail(replaced.error());
  }
  json::Value out = json::Value::object();
  out["ok"] = true;
  out["rule_count"] = rules_json.size();
  return out;
}

// The samples carry the same keys as the real payloads, so the page can show them the same way;
// any other rule type gets a bare "test" payload, not an error. With nothing recorded, each call
// sends again.
json::Value send_test_notification(const std::string& rule_type, const commands::AppHandle& app) {
  json::Value p = json::Value::object();
  if (rule_type == "large_txn") {
    p["type"] = "large_txn";
    p["tx_id"] = "test_notification";
    p["amount"] = 999.99;
    p["description"] = "Test Large Transaction";
    p["date"] = time::today_ymd();
    p["message"] = "Test: Large transaction $999.99 at Test Merchant";
  } else if (rule_type == "bill_due") {
    p["type"] = "bill_due";
    p["event_id"] = "test_notification";
    p["title"] = "Test Bill";
    p["due_date"] = time::today_ymd();
    p["expected_amount"] = 49.99;
    p["message"] = "Test: Bill due - Test Bill $49.99";
  } else {
    p["type"] = "test";
    p["message"] = "Test notification for rule type: " + rule_type;
  }
  (void)app.emit_to_frontend(NOTIFICATION_EVENT, p);  // a test that reaches no page is no error
  json::Value out = json::Value::object();
  out["ok"] = true;
  out["test_type"] = rule_type;
  out["payload"] = std::move(p);
  return out;
}

}  // namespace kiru::planning

#undef LOG_TARGET
