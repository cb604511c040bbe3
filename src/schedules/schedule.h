// Schedule records, their JSON forms and the file "schedules.json" that holds them.
// The records are plain values; the functions keep no state and are safe to call
// from any thread, but callers must serialise reads and writes of one file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "common/json.h"
#include "common/result.h"
#include "common/time.h"

namespace kiru::schedules {

// One run of a schedule. Fields in file order.
struct ScheduleRun {
  std::string id;          // "run_" + 32 hex digits
  std::string status;      // "completed" or "failed"
  std::string started_at;  // time text
  uint64_t duration_ms = 0;
  std::optional<std::string> result_summary;

  bool operator==(const ScheduleRun&) const = default;
};

// One scheduled instruction. Fields in file order. Nothing here enforces the
// forms of the texts: a record read from a file keeps what the file held.
struct Schedule {
  std::string id;  // "sched_" + 32 hex digits
  std::string name;
  std::string instruction;
  std::string cron;
  std::string schedule_label;
  std::optional<std::string> next_run;  // time text of a whole minute
  bool enabled = true;
  std::string created_at;               // time text
  std::vector<ScheduleRun> last_runs;   // newest first

  bool operator==(const Schedule&) const = default;
};

// Fresh ids: "sched_" / "run_" followed by a random v4 UUID without hyphens.
std::string new_schedule_id();
std::string new_run_id();

// RFC 3339 text of `t` in `zone` with its offset ("+00:00", never "Z"), seconds
// always, and a fraction only when non-zero (3, 6 or 9 digits, the fewest exact).
std::string time_text(time::SysTime t, const date::time_zone* zone);
// The same in the local zone.
std::string time_text(time::SysTime t);

// The file text of `list`: two-space indented, keys in field order, no final
// line break; an empty list is "[]". Never fails.
std::string serialize_schedules(const std::vector<Schedule>& list);

// Reads the file text strictly: one JSON array of schedules (objects, or arrays of
// the nine values) and nothing else. Any breach anywhere fails the whole text; the
// message is for diagnostics only.
Result<std::vector<Schedule>> parse_schedules(std::string_view text);

// A dynamic JSON object with the nine keys (members sorted by key). Never fails.
json::Value schedule_to_value(const Schedule& s);

// user_data_dir() / "schedules.json".
std::filesystem::path schedules_file_path();

// Reads and parses the file at `path`. A missing, unreadable, non-UTF-8 or
// unparsable file is an error (the caller treats it as no schedules).
Result<std::vector<Schedule>> read_schedules_file(const std::filesystem::path& path);

// Replaces the file at `path` with `list`, through a temporary file (0600) in the
// same folder and a rename. An existing file that does not read is first renamed
// aside to "<name>.bad-<UTC time>" so its content is never lost. On error returns
// the file system's message and leaves the current file as it was.
Status write_schedules_file(const std::filesystem::path& path,
                            const std::vector<Schedule>& list);

}  // namespace kiru::schedules
