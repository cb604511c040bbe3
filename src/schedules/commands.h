// The page's commands of the schedules folder: the four schedule commands over the
// schedule store. Each answers a dynamic JSON value or the store's error text
// unchanged. Thread-safe.
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::shell {
class Registry;
}

namespace kiru::schedules {

// Every schedule in file order, each as schedule_to_value; [] without a file.
Result<json::Value> schedule_list();
// The new schedule. Errors: "name, instruction, and cron are required" (a blank name,
// instruction or cron), the cron validation text, the save error.
Result<json::Value> schedule_create(const std::string& name, const std::string& instruction,
                                    const std::string& cron, const std::string& schedule_label);
// The updated schedule. Errors: "Schedule not found", the patch's texts, the save error.
Result<json::Value> schedule_update(const std::string& id, const json::Value& patch);
// {"status":"deleted"}. Errors: "Schedule not found", the save error.
Result<json::Value> schedule_delete(const std::string& id);

// Registers the folder's commands with the program's command registry.
void register_schedules_commands(shell::Registry& r);

}  // namespace kiru::schedules
