// Notification rules, replaced as a whole set and read back, and the record of
// notifications already sent (at most one per rule and entity for the life of
// the database). Rules are not interpreted here. Thread-safe: each call is one
// locked operation.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

// Replaces every rule by `rules`, in list order, in one transaction; on any
// error the previous set stays. Keys: rule_id, rule_type (text, else ""),
// enabled (a JSON boolean, else true), threshold_amount (any number, else 0),
// days_before_due (a JSON integer, else 3), quiet_hours (stored as compact JSON
// text, "null" when absent), channel (else "desktop"). Errors: "Failed to begin
// transaction: {}", "Failed to clear notification rules: {}", "Failed to prepare
// notification rule insert: {}", "Failed to insert notification rule: {}" (also
// for a days_before_due outside the 32-bit range, which could not be read
// back), "Failed to commit notification rules: {}".
Status replace_notification_rules(const std::vector<json::Value>& rules);

// NotificationRule objects in stored order (the order of the last replace).
// Unreadable rows are skipped; a damaged database file throws StoreError.
std::vector<json::Value> list_notification_rules();

// Records a sent notification; an existing id or (rule_id, entity_key) pair is
// kept unchanged and is no error. Error: "Failed to record notification: {}".
Status record_notification_event(std::string_view id, std::string_view rule_id,
                                 std::string_view entity_key, const json::Value& payload);

// Whether the pair was recorded; false on any failure.
bool notification_event_exists(std::string_view rule_id, std::string_view entity_key);

}  // namespace kiru::store
