/*
 * Checks five-field cron expressions and finds the next local minute that satisfies one.
 * Validation and matching both sort a field into one of five forms and then parse it again from
 * its text, so a new form has to be added to both switches. The search splits the expression once,
 * walks wall-clock minutes, tests the five fields against each, and turns the first hit into an
 * instant by the zone's offset.
 */
#include "schedules/cron.h"

#include <array>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "schedules/schedule.h"

namespace kiru::schedules {
namespace {

using std::chrono::minutes;

struct FieldSpec {
  const char* name;
  uint32_t min;
  uint32_t max;
};

constexpr std::array<FieldSpec, 5> FIELDS{{
    {"minute", 0, 59},
    {"hour", 0, 23},
    {"day-of-month", 1, 31},
    {"month", 1, 12},
    {"day-of-week", 0, 6},
}};

// 366 days of minutes.
constexpr int SEARCH_MINUTES = 366 * 24 * 60;

// Digits with an optional leading "+", fitting in 32 bits.
std::optional<uint32_t> parse_number(std::string_view s) {
  // One plus sign is dropped, so "+5" reads as 5, while "+" alone and "++5" give nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Tested after every digit: v stays within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow however long the text is.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

enum class Form { Any, List, Step, Range, Single };

Form form_of(std::string_view f) {
  if (f == "*") return Form::Any;
  if (f.find(',') != std::string_view::npos) return Form::List;
  if (f.starts_with("*/")) return Form::Step;
  if (f.find('-') != std::string_view::npos) return Form::Range;
  return Form::Single;
}

struct RangeParts {
  std::vector<std::string_view> bounds;   // the range part split at every hyphen
  std::optional<std::string_view> step;   // all the text after the first solidus
};

// "10-30/7" gives the bounds "10" and "30" and the step "7". The views point into the caller's
// text and are valid only as long as it is.
RangeParts split_range(std::string_view f) {
  RangeParts r;
  std::string_view range = f;
  if (size_t slash = f.find('/'); slash != std::string_view::npos) {
    range = f.substr(0, slash);
    r.step = f.substr(slash + 1);
  }
  r.bounds = text::split(range, "-");
  return r;
}

}  // namespace

Status validate_cron_field(std::string_view field, uint32_t min, uint32_t max) {
  switch (form_of(field)) {
    case Form::Any:
      return ok();
    case Form::List:
      for (std::string_view element : text::split(field, ",")) {
        // An element holds no comma, so the recursion goes one level deep. The first bad element's
        // reason is returned without saying which element it was.
        if (Status s = validate_cron_field(text::trim(element), min, max); !s) return s;
      }
      return ok();
    case Form::Step: {
      auto step = parse_number(field.substr(2));
      if (!step) return fail("step must be a number");
      if (*step == 0) return fail("step cannot be zero");
      if (*step > max) return failf("step {} exceeds max {}", *step, max);
      return ok();
    }
    case Form::Range: {
      RangeParts r = split_range(field);
      if (r.bounds.size() != 2) return fail("invalid range syntax");
      auto start = parse_number(r.bounds[0]);
      if (!start) return fail("range start must be a number");
      auto end = parse_number(r.bounds[1]);
      if (!end) return fail("range end must be a number");
      // With start no greater than end, testing start against min and end against max bounds both.
      // Ranges do not wrap: "22-2" is refused for the hour and has to be written "22-23,0-2".
      if (*start > *end || *start < min || *end > max) {
        return failf("range {}-{} out of bounds {}-{}", *start, *end, min, max);
      }
      // A range's step has no upper limit: "0-10/50" is valid and matches only 0.
      if (r.step) {
        auto step = parse_number(*r.step);
        if (!step) return fail("range step must be a number");
        if (*step == 0) return fail("step cannot be zero");
      }
      return ok();
    }
    case Form::Single: {
      auto v = parse_number(field);
      if (!v) return fail("must be a number");
      if (*v < min || *v > max) return failf("value {} out of bounds {}-{}", *v, min, max);
      return ok();
    }
  }
  return ok();
}

Status validate_cron(std::string_view expr) {
  std::vector<std::string_view> words = text::split_whitespace(expr);
  if (words.size() != FIELDS.size()) {
    return fail("Cron expression must have exactly 5 fields (minute hour day month weekday)");
  }
  for (size_t i = 0; i < FIELDS.size(); ++i) {
    const FieldSpec& spec = FIELDS[i];
    // FIELDS is in the order of the words, so the index pairs each word with its own name and
    // limits.
    if (Status s = validate_cron_field(words[i], spec.min, spec.max); !s) {
      return failf("Invalid {} field '{}': {}", spec.name, text::quoted_excerpt(words[i]), s.error());
    }
  }
  return ok();
}

bool cron_field_matches(std::string_view field, uint32_t value) {
  switch (form_of(field)) {
    case Form::Any:
      return true;
    case Form::List:
      for (std::string_view element : text::split(field, ",")) {
        if (cron_field_matches(text::trim(element), value)) return true;
      }
      return false;
    case Form::Step: {
      auto step = parse_number(field.substr(2));
      return step && *step != 0 && value % *step == 0;
    }
    case Form::Range: {
      RangeParts r = split_range(field);
      if (r.bounds.size() != 2) return false;
      auto start = parse_number(r.bounds[0]);
      auto end = parse_number(r.bounds[1]);
      if (!start || !end || value < *start || value > *end) return false;
      // A step that is not a number is ignored; one of zero matches nothing.
      std::optional<uint32_t> step = r.step ? parse_number(*r.step) : std::nullopt;
      if (!step) return true;
      // Counted from the range's start: "10-30/7" matches 10, 17 and 24. The test above guarantees
      // value >= start, so the unsigned subtraction cannot wrap.
      return *step != 0 && (value - *start) % *step == 0;
    }
    case Form::Single: {
      auto v = parse_number(field);
      return v && *v == value;
    }
  }
  return false;
}

std::optional<std::string> next_run_from_cron(std::string_view expr) {
  return next_run_from_cron(expr, time::now(), time::local_zone());
}

std::optional<std::string> next_run_from_cron(std::string_view expr, time::SysTime now,
                                              const date::time_zone* zone) {
  std::vector<std::string_view> f = text::split_whitespace(expr);
  if (f.size() != FIELDS.size()) return std::nullopt;

  using namespace std::chrono;
  const auto wall_now = zone->to_local(now);
  // Adding a minute before rounding down leaves out the current minute, even at its first second:
  // both 10:15:00 and 10:15:30 start the search at 10:16.
  auto candidate = floor<minutes>(wall_now + seconds{60});

  for (int i = 0; i < SEARCH_MINUTES; ++i, candidate += minutes{1}) {
    const auto day = floor<date::days>(candidate);
    const auto hm = date::hh_mm_ss<minutes>(candidate - day);
    // Minute and hour come first because they rule out most candidates of a typical schedule
    // before the date has to be broken into year, month and day.
    if (!cron_field_matches(f[0], static_cast<uint32_t>(hm.minutes().count())) ||
        !cron_field_matches(f[1], static_cast<uint32_t>(hm.hours().count()))) {
      continue;
    }
    const date::year_month_day ymd{day};
    // All three date fields must match together: "0 9 13 * 5" runs only on a Friday the 13th. The
    // weekday encoding counts from Sunday as 0, which fits the 0-6 limits in FIELDS.
    if (!cron_field_matches(f[2], static_cast<unsigned>(ymd.day())) ||
        !cron_field_matches(f[3], static_cast<unsigned>(ymd.month())) ||
        !cron_field_matches(f[4], date::weekday{day}.c_encoding())) {
      continue;
    }

    const date::local_info info = zone->get_info(date::local_seconds{candidate});
    std::optional<date::sys_seconds> at;
    switch (info.result) {
      case date::local_info::unique:
        // UTC is local time minus the offset: 09:00 at +02:00 becomes 07:00.
        at = date::sys_seconds{candidate.time_since_epoch() - info.first.offset};
        break;
      case date::local_info::ambiguous: {
        // The earlier of the two instants, unless it has already passed: while
        // the clocks repeat an hour, the next 02:30 is the later one.
        const date::sys_seconds earlier{candidate.time_since_epoch() - info.first.offset};
        const date::sys_seconds later{candidate.time_since_epoch() - info.second.offset};
        if (earlier > now) {
          at = earlier;
        } else if (later > now) {
          at = later;
        }
        break;
      }
      // The clocks skip this minute, so `at` stays empty and the search moves on: "30 2 * * *" on
      // a day without a 02:30 yields the next day's.
      case date::local_info::nonexistent:
        break;
    }
    if (at) return time_text(time::SysTime{*at}, zone);
  }
  // Reached by dates that do not exist, such as "0 0 30 2 *", and by a 29 February beyond the
  // window.
  return std::nullopt;
}

}  // namespace kiru::schedules
