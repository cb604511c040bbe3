/*
 * Carries out the operations on the stored schedules, each as a full cycle: take SchedulesLock,
 * load the whole list, change it in memory, save it whole. The lock is held from before the load
 * until after the save, since a change made by another holder in between would be lost.
 * load_schedules and save_schedules take no lock themselves, so code that already holds it calls
 * them and not the operations, which would lock the same mutex again.
 */
#include "schedules/store.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "common/time.h"
#include "schedules/cron.h"

namespace kiru::schedules {

std::mutex SCHEDULES_LOCK;

// Uses the same path as load and save, so the lock always belongs to the file they touch.
SchedulesLock::SchedulesLock() : lock_(SCHEDULES_LOCK, schedules_file_path()) {}

namespace {

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// A patch member that applies: present and a string.
const std::string* patch_string(const json::Value& patch, std::string_view key) {
  // A member of the wrong type counts as absent: {"name": 5} leaves the name alone. The pointer
  // refers into the patch and lasts only as long as it does.
  const json::Value* v = json::find(patch, key);
  if (v == nullptr || !v->is_string()) return nullptr;
  return &v->get_ref<const std::string&>();
}

// Applies `patch` to `s` in place; the first problem stops it.
Status apply_patch(Schedule& s, const json::Value& patch) {
  // Any other JSON value changes nothing but succeeds, so update_schedule still saves and returns
  // the record.
  if (!patch.is_object()) return ok();
  if (const std::string* name = patch_string(patch, "name")) {
    if (is_blank(*name)) return fail("name cannot be empty");
    s.name = *name;
  }
  if (const std::string* instruction = patch_string(patch, "instruction")) {
    if (is_blank(*instruction)) return fail("instruction cannot be empty");
    s.instruction = *instruction;
  }
  if (const std::string* cron = patch_string(patch, "cron")) {
    if (is_blank(*cron)) return fail("cron cannot be empty");
    if (Status valid = validate_cron(*cron); !valid) return valid;
    s.cron = *cron;
    // The old next run belonged to the old cron text. It is recomputed even while the schedule is
    // disabled.
    s.next_run = next_run_from_cron(s.cron);
  }
  if (const std::string* label = patch_string(patch, "schedule_label")) {
    s.schedule_label = *label;
  }
  if (const json::Value* enabled = json::find(patch, "enabled");
      enabled != nullptr && enabled->is_boolean()) {
    s.enabled = enabled->get<bool>();
    // Runs after the cron step, so a patch with both uses the new cron text. A next run already
    // stored is kept.
    if (s.enabled && !s.next_run) s.next_run = next_run_from_cron(s.cron);
  }
  return ok();
}

}  // namespace

std::vector<Schedule> load_schedules() {
  auto list = read_schedules_file(schedules_file_path());
  // If the caller then saves, write_schedules_file moves the unreadable file aside before the new
  // list takes its place.
  if (!list) return {};
  return std::move(*list);
}

Status save_schedules(const std::vector<Schedule>& list) {
  return write_schedules_file(schedules_file_path(), list);
}

std::vector<Schedule> list_schedules() {
  SchedulesLock lock;
  return load_schedules();
}

const Schedule* find_schedule_by_id(const std::vector<Schedule>& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Schedule& s) { return s.id == id; });
  return it == list.end() ? nullptr : &*it;
}

Result<Schedule> create_schedule(const std::string& name, const std::string& instruction,
                                 const std::string& cron, const std::string& schedule_label) {
  // Checked before an id is made or the lock taken, so a bad cron text never touches the file.
  if (Status valid = validate_cron(cron); !valid) return std::unexpected(valid.error());
  Schedule s;
  s.id = new_schedule_id();
  s.name = name;
  s.instruction = instruction;
  s.cron = cron;
  s.schedule_label = schedule_label;
  s.next_run = next_run_from_cron(cron);
  s.enabled = true;
  s.created_at = time_text(time::now());

  SchedulesLock lock;
  std::vector<Schedule> list = load_schedules();
  list.push_back(s);
  if (Status saved = save_schedules(list); !saved) return std::unexpected(saved.error());
  return s;
}

Result<std::optional<Schedule>> update_schedule(const std::string& id, const json::Value& patch) {
  SchedulesLock lock;
  std::vector<Schedule> list = load_schedules();
  auto it = std::find_if(list.begin(), list.end(), [&](const Schedule& s) { return s.id == id; });
  // No match is a success with an empty value, which callers can tell from an error.
  if (it == list.end()) return std::optional<Schedule>{};
  // The edits so far exist only in the loaded copy, so returning unsaved drops them: a good name
  // followed by a bad cron text changes neither.
  if (Status applied = apply_patch(*it, patch); !applied) {
    return std::unexpected(applied.error());
  }
  if (Status saved = save_schedules(list); !saved) return std::unexpected(saved.error());
  return std::optional<Schedule>{*it};
}

Result<bool> delete_schedule(const std::string& id) {
  SchedulesLock lock;
  std::vector<Schedule> list = load_schedules();
  const size_t removed = std::erase_if(list, [&](const Schedule& s) { return s.id == id; });
  // Returning before the save also leaves a file that did not read where it is, since its list
  // loads as empty.
  if (removed == 0) return false;
  if (Status saved = save_schedules(list); !saved) return std::unexpected(saved.error());
  return true;
}

}  // namespace kiru::schedules
