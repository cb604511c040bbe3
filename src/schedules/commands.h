// The page's commands of the schedules folder: the four schedule commands over the
// schedule store, and the user files and exports. Each answers a dynamic JSON value
// or its error text. The placeholder commands are in placeholders.h. Thread-safe.
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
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

// {"path": data directory/logs}; nothing is created or tested.
Result<json::Value> get_log_dir();
// {"memory_md": bool, "user_md": bool}: whether each file in the data directory has
// metadata (links followed; a folder counts). Nothing is created.
Result<json::Value> check_user_files();
// Creates the data directory, then writes "USER.md" ("user", "myinfo") or "memory.md"
// ("memory") in place, created 0600: {"path": full path, "status": "saved"}. Errors:
// "Unknown file type: {}", or the write's "{} (os error {})" text alone.
Result<json::Value> save_user_file(const std::string& file_type, const std::string& content);
// Writes `content` to `path` (no folders made): {"path": as sent, "status": "saved"}.
// A target that resolves into the data directory or the data-protection key folder
// is refused. Errors: "Failed to write file: {}".
Result<json::Value> export_file(const std::string& path, const std::string& content);
// The same with the bytes of strict base64; errors also "Invalid base64: {}".
Result<json::Value> export_file_binary(const std::string& path, const std::string& data_base64);

// Registers the folder's commands with the program's command registry.
void register_schedules_commands(commands::Registry& r);

}  // namespace kiru::schedules
