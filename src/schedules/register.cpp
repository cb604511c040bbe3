#include "schedules/commands.h"
#include "schedules/placeholders.h"
#include "commands/registry.h"

namespace kiru::schedules {

void register_schedules_commands(commands::Registry& r) {
  r.set<"schedule_create", &schedule_create>();
  r.set<"schedule_delete", &schedule_delete>();
  r.set<"schedule_list", &schedule_list>();
  r.set<"schedule_update", &schedule_update>();

  r.set<"check_user_files", &check_user_files>();
  r.set<"export_file", &export_file>();
  r.set<"export_file_binary", &export_file_binary>();
  r.set<"get_log_dir", &get_log_dir>();
  r.set<"save_user_file", &save_user_file>();

  for (const PlaceholderCommand& c : placeholder_commands()) r.set_raw(c.name, &answer_placeholder);
}

}  // namespace kiru::schedules
