/*
 * Runs the four schedule commands over the schedule store and turns each outcome into a JSON value
 * or an error. Creation checks its input before it touches the store, while update and deletion
 * first separate a store failure from an id that matched nothing.
 */
#include "schedules/commands.h"

#include "common/text.h"
#include "schedules/cron.h"
#include "schedules/store.h"

namespace kiru::schedules {

Result<json::Value> schedule_list() {
  json::Value out = json::Value::array();
  for (const Schedule& s : list_schedules()) out.push_back(schedule_to_value(s));
  return out;
}

Result<json::Value> schedule_create(const std::string& name, const std::string& instruction,
                                    const std::string& cron, const std::string& schedule_label) {
  // Tested before the cron syntax, so a blank cron gets this message and not the five-field one.
  // Trimming serves the test alone.
  if (text::trim(name).empty() || text::trim(instruction).empty() || text::trim(cron).empty()) {
    return fail("name, instruction, and cron are required");
  }
  if (Status valid = validate_cron(cron); !valid) return std::unexpected(valid.error());
  auto created = create_schedule(name, instruction, cron, schedule_label);
  if (!created) return std::unexpected(created.error());
  return schedule_to_value(*created);
}

Result<json::Value> schedule_update(const std::string& id, const json::Value& patch) {
  auto updated = update_schedule(id, patch);
  if (!updated) return std::unexpected(updated.error());
  // An empty inner value means an unknown id; it must be ruled out before the double dereference.
  if (!*updated) return fail("Schedule not found");
  return schedule_to_value(**updated);
}

Result<json::Value> schedule_delete(const std::string& id) {
  auto deleted = delete_schedule(id);
  if (!deleted) return std::unexpected(deleted.error());
  if (!*deleted) return fail("Schedule not found");
  return json::Value{{"status", "deleted"}};
}

}  // namespace kiru::schedules
