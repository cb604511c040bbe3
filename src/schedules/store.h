// The schedule store: the user's schedules in "schedules.json", read afresh by
// every operation and written whole after every change. SCHEDULES_LOCK makes each
// load-modify-save one step for the whole process; the operations below that take
// it are safe to call from any thread. No network call or wait happens under it.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_lock.h"
#include "common/json.h"
#include "common/result.h"
#include "schedules/schedule.h"

namespace kiru::schedules {

// Guards "schedules.json". Holds no data; a holder that throws simply unwinds and
// the next caller takes the lock as usual.
extern std::mutex SCHEDULES_LOCK;

// SCHEDULES_LOCK together with the lock on the file shared with other processes:
// what every load-modify-save holds.
class SchedulesLock {
 public:
  SchedulesLock();

 private:
  files::StoreLock lock_;
};

// The list in the file; a missing, unreadable or unparsable file gives an empty list,
// silently. Call with SCHEDULES_LOCK held.
std::vector<Schedule> load_schedules();
// Replaces the file with `list`. Error: the file system's message, no prefix. A file
// that did not read is kept aside, never overwritten. Call with SCHEDULES_LOCK held.
Status save_schedules(const std::vector<Schedule>& list);

// The list, under the lock.
std::vector<Schedule> list_schedules();

// The first record of `list` whose id is `id`, or nullptr. The pointer is into `list`.
const Schedule* find_schedule_by_id(const std::vector<Schedule>& list, std::string_view id);

// Validates the cron text, builds the record (next run computed before the lock) and
// appends it to the file. Returns the record, the validation text or the save error.
// The texts are stored as given; blank-text checks are the callers'.
Result<Schedule> create_schedule(const std::string& name, const std::string& instruction,
                                 const std::string& cron, const std::string& schedule_label);

// Applies `patch` to the first record with `id` and saves. Members apply in the order
// name, instruction, cron, schedule_label, enabled, each only when present with its
// JSON type; the first error discards the whole patch and writes nothing. Returns the
// updated record, nullopt when no record has `id` (nothing written), or the error.
Result<std::optional<Schedule>> update_schedule(const std::string& id, const json::Value& patch);

// Removes every record with `id`. True when one was removed (and the list saved),
// false when none had it (nothing written), or the save error.
Result<bool> delete_schedule(const std::string& id);

}  // namespace kiru::schedules
