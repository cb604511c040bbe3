// Notification rules and their check: large transactions and bills about to fall
// due raise "kiru://notification" to the page, once per rule and entity. The page
// asks through `notifications_check`; the hourly timer calls check_notifications
// after each sync. Thread-safe: whole checks of one process run one at a time.
#pragma once
#include <chrono>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class AppHandle;
}

namespace kiru::planning {

// Tests every stored rule against the cached transactions and the bills calendar,
// emits each new match to `app` and records it. A deposit of pay (income that
// comes back at a steady cadence, analysis::detect_income_streams) is no large
// transaction. Never fails: answers
// {"notifications_sent", "ok": true, "rules_checked"}.
json::Value check_notifications(const commands::AppHandle& app);

// {"ok": true, "rules": [...]} in stored order.
json::Value get_notification_rules();
// Replaces the rules by the array `rules_json` (missing ids filled in); answers
// {"ok": true, "rule_count"}. Errors: "rules must be an array", the store's texts.
Result<json::Value> set_notification_rules(const json::Value& rules_json);
// Emits the fixed sample payload for `rule_type`, reading and recording nothing;
// answers {"ok": true, "payload", "test_type"}.
json::Value send_test_notification(const std::string& rule_type, const commands::AppHandle& app);

// Local wall-clock time since midnight at `t`.
std::chrono::nanoseconds local_time_of_day(std::chrono::sys_time<std::chrono::nanoseconds> t);
// Whether a rule with these quiet hours stays silent at `time_of_day`: only an
// object whose "start" and "end" are strict "HH:MM" texts silences; a period
// with start after end runs over midnight; equal ends never silence.
bool in_quiet_hours(const json::Value& quiet_hours, std::chrono::nanoseconds time_of_day);

}  // namespace kiru::planning
