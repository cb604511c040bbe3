/*
 * Replaces the notification rules as one set and records which notifications were sent. Rules are
 * converted and checked before the lock is taken, then deleted and inserted in one transaction.
 * For events, notification_event_exists looks up the pair that record_notification_event stores.
 * Those two calls lock separately, so another thread may record the same pair in between, which
 * the insert then ignores.
 */
#include "store/notifications.h"

#include <cstdint>
#include <limits>

#include "store/connection.h"
#include "store/rows.h"
#include "store/sql_helpers.h"

namespace kiru::store {
namespace {

// One rule in owned values. read_rule_input fills the fields by position, so a change of their
// order must be made there too.
struct RuleColumns {
  std::string rule_id;
  std::string rule_type;
  bool enabled;
  double threshold_amount;
  // Kept at 64 bits so that the range check sees the number as given, before any narrowing.
  int64_t days_before_due;
  std::string quiet_hours_json;
  std::string channel;
};

RuleColumns read_rule_input(const json::Value& rule) {
  // A missing quiet_hours and an explicit JSON null both end up as the text "null", so they cannot
  // be told apart once stored.
  const json::Value* quiet_hours = json::find(rule, "quiet_hours");
  return RuleColumns{json::get_string(rule, "rule_id"),
                     json::get_string(rule, "rule_type"),
                     json::get_bool(rule, "enabled", true),
                     json::get_number(rule, "threshold_amount", 0.0),
                     json::get_int(rule, "days_before_due", 3),
                     quiet_hours != nullptr ? json::dump(*quiet_hours) : "null",
                     json::get_string(rule, "channel", "desktop")};
}

// Both bounds are included: 2147483647 fits, 2147483648 does not.
bool fits_i32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

Status replace_notification_rules(const std::vector<json::Value>& rules) {
  // The whole list is converted first, so one rule out of range returns before the DELETE and
  // without taking the lock.
  std::vector<RuleColumns> inputs;
  inputs.reserve(rules.size());
  for (const json::Value& rule : rules) {
    inputs.push_back(read_rule_input(rule));
    // The reader takes 32 bits; a wider value would make the rule vanish from
    // every later list.
    if (!fits_i32(inputs.back().days_before_due)) {
      return failf("Failed to insert notification rule: days_before_due {} is out of range",
                   inputs.back().days_before_due);
    }
  }

  auto guard = lock_cache_db();
  Db& db = guard.db();
  // An error returned from the lambda undoes the DELETE together with the inserts made so far. An
  // empty list is valid and just clears the table.
  return in_transaction(db, "Failed to commit notification rules", [&]() -> Status {
    if (Status cleared = db.exec("DELETE FROM notification_rules"); !cleared) {
      return with_context(cleared, "Failed to clear notification rules");
    }
    // Prepared once and bound again for each rule. The bind order below must follow the column
    // list here.
    auto insert = db.prepare(
        "INSERT INTO notification_rules (rule_id, rule_type, enabled, threshold_amount, "
        "days_before_due, quiet_hours_json, channel) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert) return failf("Failed to prepare notification rule insert: {}", insert.error());
    for (const RuleColumns& r : inputs) {
      Status status = insert->bind_all(r.rule_id, r.rule_type, r.enabled, r.threshold_amount,
                                       r.days_before_due, r.quiet_hours_json, r.channel);
      if (status) status = insert->run();
      // The first failure ends the loop, since a partly inserted set must not be committed.
      if (!status) return failf("Failed to insert notification rule: {}", status.error());
    }
    return ok();
  });
}

std::vector<json::Value> list_notification_rules() {
  const std::string sql = fmt::format("SELECT {} FROM notification_rules", NOTIFICATION_RULE_COLUMNS);
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  return collect_rows(stmt, read_notification_rule_row);
}

Status record_notification_event(std::string_view id, std::string_view rule_id,
                                 std::string_view entity_key, const json::Value& payload) {
  const std::string payload_json = json::dump(payload);
  auto guard = lock_cache_db();
  // On a duplicate the first payload and sent_at stay, and the call still succeeds, so success
  // does not tell whether a row was added.
  return with_context(
      exec_bound(guard.db(),
                 "INSERT OR IGNORE INTO notification_events (id, rule_id, entity_key, "
                 "payload_json, sent_at) VALUES (?1, ?2, ?3, ?4, datetime('now'))",
                 id, rule_id, entity_key, payload_json),
      "Failed to record notification");
}

bool notification_event_exists(std::string_view rule_id, std::string_view entity_key) {
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(
      "SELECT 1 FROM notification_events WHERE rule_id = ?1 AND entity_key = ?2");
  if (!stmt || !stmt->bind_all(rule_id, entity_key)) return false;
  auto stepped = stmt->step();
  // The step gives either an error or whether a row was found, and only a found row yields true.
  return stepped && *stepped;
}

}  // namespace kiru::store
