/*
 * Hands the notification commands to the routines in notifications.h and returns their answers as
 * they are. A check asked for here runs the same check_notifications, under the same lock, as the
 * hourly timer's.
 */
#include "planning/commands.h"
#include "planning/notifications/notifications.h"

namespace kiru::planning {

Result<json::Value> notification_rules_get() { return get_notification_rules(); }

Result<json::Value> notification_rules_set(const json::Value& rules_json) {
  return set_notification_rules(rules_json);
}

Result<json::Value> notifications_check(const commands::AppHandle& app) {
  return check_notifications(app);
}

Result<json::Value> notifications_test(const std::string& rule_type,
                                       const commands::AppHandle& app) {
  return send_test_notification(app, rule_type);
}

}  // namespace kiru::planning
