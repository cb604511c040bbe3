/*
 * Converts schedule records to JSON text and back, and reads and replaces the file that holds
 * them. Reading passes the bytes through a UTF-8 check, a first-character check and a parse that
 * refuses repeated known keys, then through decode_schedule and decode_run, where the first error
 * ends the whole read. Writing builds the full text in memory with the append helpers. Before it
 * replaces an existing file it runs the read path over it, and a file that does not read is
 * renamed aside first.
 */
#include "schedules/schedule.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <span>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/files.h"
#include "common/text.h"
#include "common/uuid.h"
#include "platform/data_dir.h"

namespace kiru::schedules {
namespace fs = std::filesystem;
using json::Value;

namespace {

// The order is part of the file format: an index here is also the value's position when a schedule
// is given as an array. The writers spell the keys out themselves, so a renamed key must change in
// append_schedule and schedule_to_value too.
constexpr std::array<std::string_view, 9> SCHEDULE_KEYS{
    "id", "name", "instruction", "cron", "schedule_label",
    "next_run", "enabled", "created_at", "last_runs"};
// Same double role for runs: index is position, and the size is the exact length an array-form run
// must have.
constexpr std::array<std::string_view, 5> RUN_KEYS{
    "id", "status", "started_at", "duration_ms", "result_summary"};
// Position of "last_runs" in SCHEDULE_KEYS. It must move with that entry, or repeated keys in the
// runs of array-form schedules go unnoticed.
constexpr size_t LAST_RUNS_INDEX = 8;

template <size_t N>
std::optional<size_t> key_index(const std::array<std::string_view, N>& keys, std::string_view k) {
  for (size_t i = 0; i < N; ++i) {
    if (keys[i] == k) return i;
  }
  return std::nullopt;
}

// ---- reading ------------------------------------------------------------------

// A known key given twice fails the parse only in the objects read: schedules (the
// top-level elements) and runs (the elements of last_runs, by name or as the ninth
// value). Members with other keys (and whatever they hold) are not checked.
bool known_key_repeated(std::span<const json::PathStep> path, std::string_view key) {
  // One step is the element's index in the top-level array, so the key belongs to a schedule.
  if (path.size() == 1) return key_index(SCHEDULE_KEYS, key).has_value();
  // A run sits three steps deep: schedule index, last_runs, run index, for example 0, "last_runs",
  // 2 or, in array form, 0, 8, 2.
  if (path.size() != 3) return false;
  const auto* name = std::get_if<std::string>(&path[1]);
  const auto* index = std::get_if<size_t>(&path[1]);
  const bool in_runs = (name != nullptr && *name == "last_runs") ||
                       (index != nullptr && *index == LAST_RUNS_INDEX);
  return in_runs && key_index(RUN_KEYS, key).has_value();
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Member `i` of a record given as an object (by key) or as an array (by position).
const Value* field(const Value& record, std::string_view key, size_t i) {
  // The index is not checked here, so check_shape must have matched the array's length first. Only
  // the lookup by key can give nullptr.
  if (record.is_array()) return &record[i];
  return json::find(record, key);
}

Status check_shape(const Value& record, size_t fields, std::string_view what) {
  // An object passes with any members: a missing one shows up later as a null field, and unknown
  // ones are never looked at.
  if (record.is_object()) return ok();
  if (record.is_array()) {
    if (record.size() != fields) {
      return failf("{} has {} values, expected {}", what, record.size(), fields);
    }
    return ok();
  }
  return failf("{} is neither an object nor an array", what);
}

Result<std::string> take_string(const Value* v, std::string_view key) {
  if (v == nullptr) return failf("missing field `{}`", key);
  if (!v->is_string()) return failf("field `{}` is not a string", key);
  return v->get_ref<const std::string&>();
}

// A missing member or null reads as nothing.
Result<std::optional<std::string>> take_opt_string(const Value* v, std::string_view key) {
  // An object may leave the member out, but an array must still hold null in its place because its
  // length is fixed.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return failf("field `{}` is not a string or null", key);
  return std::optional<std::string>{v->get_ref<const std::string&>()};
}

Result<ScheduleRun> decode_run(const Value& r) {
  if (Status s = check_shape(r, RUN_KEYS.size(), "run"); !s) return std::unexpected(s.error());
  ScheduleRun run;
  auto id = take_string(field(r, RUN_KEYS[0], 0), RUN_KEYS[0]);
  if (!id) return std::unexpected(id.error());
  auto status = take_string(field(r, RUN_KEYS[1], 1), RUN_KEYS[1]);
  if (!status) return std::unexpected(status.error());
  auto started = take_string(field(r, RUN_KEYS[2], 2), RUN_KEYS[2]);
  if (!started) return std::unexpected(started.error());
  // Only a plain non-negative integer literal: the parser gives "-0", fractions,
  // exponents and values past 64 bits other number types.
  const Value* d = field(r, RUN_KEYS[3], 3);
  if (d == nullptr) return fail("missing field `duration_ms`");
  if (!d->is_number_unsigned()) return fail("field `duration_ms` is not an unsigned integer");
  auto summary = take_opt_string(field(r, RUN_KEYS[4], 4), RUN_KEYS[4]);
  if (!summary) return std::unexpected(summary.error());

  run.id = std::move(*id);
  run.status = std::move(*status);
  run.started_at = std::move(*started);
  // The type check above means this conversion cannot meet a negative or fractional number.
  run.duration_ms = d->get<uint64_t>();
  run.result_summary = std::move(*summary);
  return run;
}

Result<Schedule> decode_schedule(const Value& r) {
  if (Status s = check_shape(r, SCHEDULE_KEYS.size(), "schedule"); !s) {
    return std::unexpected(s.error());
  }
  Schedule s;
  // Same order as the first five keys, so one index picks the key, the array position and the
  // destination: i = 3 reads "cron", or value 3, into s.cron.
  std::string* texts[] = {&s.id, &s.name, &s.instruction, &s.cron, &s.schedule_label};
  for (size_t i = 0; i < 5; ++i) {
    auto t = take_string(field(r, SCHEDULE_KEYS[i], i), SCHEDULE_KEYS[i]);
    if (!t) return std::unexpected(t.error());
    *texts[i] = std::move(*t);
  }
  // Without a next run the record still loads; the scheduler's is_due then never finds it due.
  auto next = take_opt_string(field(r, SCHEDULE_KEYS[5], 5), SCHEDULE_KEYS[5]);
  if (!next) return std::unexpected(next.error());
  s.next_run = std::move(*next);

  const Value* enabled = field(r, SCHEDULE_KEYS[6], 6);
  // The member is required, so the struct's default of true never stands in for a file that lacks
  // it.
  if (enabled == nullptr) return fail("missing field `enabled`");
  if (!enabled->is_boolean()) return fail("field `enabled` is not a boolean");
  s.enabled = enabled->get<bool>();

  auto created = take_string(field(r, SCHEDULE_KEYS[7], 7), SCHEDULE_KEYS[7]);
  if (!created) return std::unexpected(created.error());
  s.created_at = std::move(*created);

  const Value* runs = field(r, SCHEDULE_KEYS[8], 8);
  if (runs == nullptr) return fail("missing field `last_runs`");
  // Null is refused as well; a schedule that has not run must hold an empty array.
  if (!runs->is_array()) return fail("field `last_runs` is not an array");
  s.last_runs.reserve(runs->size());
  for (const Value& rv : *runs) {
    auto run = decode_run(rv);
    // One bad run fails its schedule, and through parse_schedules the whole file.
    if (!run) return std::unexpected(run.error());
    s.last_runs.push_back(std::move(*run));
  }
  return s;
}

// ---- writing ------------------------------------------------------------------

void append_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall into the
    // control-character branch below without this cast.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Null and "" stay distinct, and take_opt_string reads them back as no value and an empty string.
void append_opt_string(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    append_string(out, *s);
  } else {
    out += "null";
  }
}

void append_key(std::string& out, int indent, std::string_view key) {
  out.append(static_cast<size_t>(indent), ' ');
  append_string(out, key);
  out += ": ";
}

// Ends without a comma or line break, because only the caller knows whether another run follows.
void append_run(std::string& out, const ScheduleRun& r) {
  out += "      {\n";
  append_key(out, 8, "id");
  append_string(out, r.id);
  out += ",\n";
  append_key(out, 8, "status");
  append_string(out, r.status);
  out += ",\n";
  append_key(out, 8, "started_at");
  append_string(out, r.started_at);
  out += ",\n";
  append_key(out, 8, "duration_ms");
  // Written as bare digits, since decode_run refuses a quoted number.
  out += fmt::format("{}", r.duration_ms);
  out += ",\n";
  append_key(out, 8, "result_summary");
  append_opt_string(out, r.result_summary);
  out += "\n      }";
}

void append_schedule(std::string& out, const Schedule& s) {
  out += "  {\n";
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"id", &s.id}, {"name", &s.name}, {"instruction", &s.instruction},
      {"cron", &s.cron}, {"schedule_label", &s.schedule_label}};
  for (const auto& [key, value] : texts) {
    append_key(out, 4, key);
    append_string(out, *value);
    out += ",\n";
  }
  append_key(out, 4, "next_run");
  append_opt_string(out, s.next_run);
  out += ",\n";
  append_key(out, 4, "enabled");
  out += s.enabled ? "true" : "false";
  out += ",\n";
  append_key(out, 4, "created_at");
  append_string(out, s.created_at);
  out += ",\n";
  append_key(out, 4, "last_runs");
  if (s.last_runs.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < s.last_runs.size(); ++i) {
      append_run(out, s.last_runs[i]);
      // JSON allows no trailing comma: with three runs, i = 0 and 1 add one and i = 2 adds only
      // the line break.
      out += i + 1 < s.last_runs.size() ? ",\n" : "\n";
    }
    out += "    ]";
  }
  out += "\n  }";
}

// An absent text becomes an explicit null, so the key is present in every object built.
Value opt_value(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value(nullptr);
}

// ---- files --------------------------------------------------------------------

Result<std::string> read_whole(const fs::path& path) {
  std::string data;
  if (const int err = files::read_file_errno(path, data); err != 0) return fail(files::os_message(err));
  return data;
}

// "20240301T101500Z"
std::string utc_stamp() {
  const auto secs = std::chrono::floor<std::chrono::seconds>(time::now());
  const auto day = std::chrono::floor<date::days>(secs);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> hms{secs - day};
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// Moves a file that does not read out of the way, to a name not yet taken.
Status keep_aside(const fs::path& path) {
  // In the same folder, "schedules.json" becomes, for example,
  // "schedules.json.bad-20240301T101500Z". The stamp has whole seconds only, so two files set
  // aside within one second share this stem and depend on move_aside to find a free name.
  const fs::path stem = path.parent_path() / (path.filename().string() + ".bad-" + utc_stamp());
  fs::path target;
  if (const int err = files::move_aside(path, stem.string(), 2, target); err != 0) {
    return fail(files::os_message(err));
  }
  return ok();
}

}  // namespace

std::string new_schedule_id() { return "sched_" + uuid::v4_simple(); }
std::string new_run_id() { return "run_" + uuid::v4_simple(); }

std::string time_text(time::SysTime t, const date::time_zone* zone) {
  using namespace std::chrono;
  // The offset is looked up for this very instant, so daylight saving time is taken into account.
  const int64_t offset = zone->get_info(floor<seconds>(t)).offset.count();
  // Shifting by the offset turns the instant into wall time: 12:00 UTC with an offset of 7200
  // seconds gives 14:00, later marked "+02:00".
  const date::local_time<nanoseconds> wall{t.time_since_epoch() + seconds{offset}};
  // Rounds towards the earlier day even before 1970, so the time of day left over is never
  // negative.
  const auto day = floor<date::days>(wall);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<nanoseconds> hms{wall - day};

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()), hms.hours().count(),
                                hms.minutes().count(), hms.seconds().count());
  const int64_t nanos = hms.subseconds().count();
  if (nanos != 0) {
    // The coarsest exact unit wins: 250000000 ns gives ".250", 250000 ns gives ".000250" and 1 ns
    // gives ".000000001".
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  // The sign is written separately so that the division works on a positive number: -12600 seconds
  // is 210 minutes, which gives "-03:30". Odd seconds in an offset are dropped.
  const int64_t mins = (offset < 0 ? -offset : offset) / 60;
  out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', mins / 60, mins % 60);
  return out;
}

std::string time_text(time::SysTime t) { return time_text(t, time::local_zone()); }

std::string serialize_schedules(const std::vector<Schedule>& list) {
  // Handled apart because the general form below would put a line break between the brackets.
  if (list.empty()) return "[]";
  std::string out = "[\n";
  for (size_t i = 0; i < list.size(); ++i) {
    append_schedule(out, list[i]);
    out += i + 1 < list.size() ? ",\n" : "\n";
  }
  out += "]";
  return out;
}

Result<std::vector<Schedule>> parse_schedules(std::string_view text) {
  // The parser would skip a byte-order mark; the file must start with JSON.
  size_t first = 0;
  while (first < text.size() && is_json_space(text[first])) ++first;
  if (first == text.size()) return fail("empty file");
  // This also ensures that a successful parse yields an array, so the loop below walks elements
  // and not the members of an object.
  if (text[first] != '[') return fail("the file does not hold a JSON array");

  auto root = json::parse_no_duplicates(text, known_key_repeated);
  if (!root) return std::unexpected(root.error());

  std::vector<Schedule> list;
  list.reserve(root->size());
  for (const Value& element : *root) {
    auto s = decode_schedule(element);
    // The number decoded so far is the zero-based index of the failing element: a bad third
    // schedule is reported as "schedule 2".
    if (!s) return failf("schedule {}: {}", list.size(), s.error());
    list.push_back(std::move(*s));
  }
  return list;
}

json::Value schedule_to_value(const Schedule& s) {
  // Made an array explicitly, because a default Value is null and would stay null for a schedule
  // without runs.
  Value runs = Value::array();
  for (const ScheduleRun& r : s.last_runs) {
    runs.push_back(Value{{"id", r.id},
                         {"status", r.status},
                         {"started_at", r.started_at},
                         {"duration_ms", r.duration_ms},
                         {"result_summary", opt_value(r.result_summary)}});
  }
  return Value{{"id", s.id},
               {"name", s.name},
               {"instruction", s.instruction},
               {"cron", s.cron},
               {"schedule_label", s.schedule_label},
               {"next_run", opt_value(s.next_run)},
               {"enabled", s.enabled},
               {"created_at", s.created_at},
               {"last_runs", std::move(runs)}};
}

fs::path schedules_file_path() { return platform::user_data_dir() / "schedules.json"; }

Result<std::vector<Schedule>> read_schedules_file(const fs::path& path) {
  auto data = read_whole(path);
  if (!data) return std::unexpected(data.error());
  if (!text::is_valid_utf8(*data)) return fail("the file is not valid UTF-8");
  return parse_schedules(*data);
}

Status write_schedules_file(const fs::path& path, const std::vector<Schedule>& list) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and goes through
  // the read test. A status that cannot be determined does too.
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !read_schedules_file(path)) {
    // Stopping here leaves the unread file in place; going on would overwrite it.
    if (Status s = keep_aside(path); !s) return s;
  }

  if (int err = files::replace_file_errno(path, serialize_schedules(list)); err != 0) {
    return fail(files::os_message(err));
  }
  return ok();
}

}  // namespace kiru::schedules
