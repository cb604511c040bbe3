#include "schedules/commands.h"
#include "shell/registry.h"

namespace kiru::schedules {

void register_schedules_commands(shell::Registry& r) {
  r.set<"schedule_create", &schedule_create>();
  r.set<"schedule_delete", &schedule_delete>();
  r.set<"schedule_list", &schedule_list>();
  r.set<"schedule_update", &schedule_update>();
}

}  // namespace kiru::schedules
