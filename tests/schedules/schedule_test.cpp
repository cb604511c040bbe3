/*
 * Covers the stored form of schedules, from ids and time texts through the JSON writer and reader
 * to the file on disk. Two sample records, one full and one sparse, pass through the writer and
 * the file tests, while small builders assemble JSON text for the reader with one detail changed
 * at a time. The reader is strict about known keys and number forms but lenient about unknown
 * keys, and one bad element rejects the whole text. The file tests build on that: content that
 * does not read is moved to a dated copy before a save puts a new file in its place.
 */
#include "schedules/schedule.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

#include "common/time.h"
#include "platform/data_dir.h"
#include "support/scratch_home.h"
#include "support/clock.h"

namespace kiru::schedules {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace date::literals;

// ---- records and time texts -----------------------------------------------------

TEST(ScheduleIds, AreThePrefixAndThirtyTwoLowercaseHexDigits) {
  // The lambda returns nothing, as ASSERT requires of the function around it. A failed ASSERT
  // leaves only the lambda, so the second id is still checked.
  const auto check = [](const std::string& id, std::string_view prefix) {
    ASSERT_TRUE(id.starts_with(prefix)) << id;
    const std::string hex = id.substr(prefix.size());
    // The length is settled first so that reading position 12 below stays inside the text.
    ASSERT_EQ(hex.size(), 32u) << id;
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // In a UUID written without hyphens, 8 + 4 = 12 digits come before the version digit, so it
    // sits at index 12; 4 marks a random UUID.
    EXPECT_EQ(hex[12], '4') << "version nibble of " << id;
  };
  check(new_schedule_id(), "sched_");
  check(new_run_id(), "run_");
  // Two calls in a row must differ, which a constant or an id taken from a coarse clock would
  // fail.
  EXPECT_NE(new_schedule_id(), new_schedule_id());
}

struct TimeTextCase {
  const char* zone;
  nanoseconds since_epoch;
  const char* text;
};

void PrintTo(const TimeTextCase& c, std::ostream* os) { *os << c.text; }

class TimeText : public ::testing::TestWithParam<TimeTextCase> {};

// The fraction has 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing: 500 ms gives
// .500 and not .5, 120 us needs six digits and 1 ns all nine.
TEST_P(TimeText, WritesLocalTimeWithOffsetAndTheFewestExactFractionDigits) {
  const TimeTextCase& c = GetParam();
  EXPECT_EQ(time_text(time::SysTime{c.since_epoch}, date::locate_zone(c.zone)), c.text);
}

// 2024-05-15T08:09:10Z
constexpr nanoseconds T0 = seconds{1715760550};

// Going back 120 days from 15 May lands on 16 January, in winter time, so Berlin changes from
// +02:00 to +01:00. Kolkata checks an offset with minutes: 08:09:10 plus 5:30 is 13:39:10. UTC is
// written as +00:00, not as Z.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeText,
    ::testing::Values(
        TimeTextCase{"UTC", T0, "2024-05-15T08:09:10+00:00"},
        TimeTextCase{"UTC", T0 + 500ms, "2024-05-15T08:09:10.500+00:00"},
        TimeTextCase{"UTC", T0 + 7ms, "2024-05-15T08:09:10.007+00:00"},
        TimeTextCase{"UTC", T0 + 120us, "2024-05-15T08:09:10.000120+00:00"},
        TimeTextCase{"UTC", T0 + 1ns, "2024-05-15T08:09:10.000000001+00:00"},
        TimeTextCase{"Europe/Berlin", T0, "2024-05-15T10:09:10+02:00"},
        TimeTextCase{"Europe/Berlin", T0 - days{120}, "2024-01-16T09:09:10+01:00"},
        TimeTextCase{"America/New_York", T0 - days{120}, "2024-01-16T03:09:10-05:00"},
        TimeTextCase{"Asia/Kolkata", T0, "2024-05-15T13:39:10+05:30"},
        TimeTextCase{"UTC", nanoseconds{0}, "1970-01-01T00:00:00+00:00"}));

TEST(TimeText, DefaultsToTheLocalZone) {
  const time::SysTime t{T0 + 250ms};
  EXPECT_EQ(time_text(t), time_text(t, time::local_zone()));
}

// ---- writer ---------------------------------------------------------------------

Schedule sample_schedule() {
  // The full record. Its texts hold quotes, a newline, a two-byte UTF-8 letter, a slash, a
  // backslash and control characters, so that each escaping rule is used. The second run has the
  // largest 64-bit duration and no summary.
  Schedule s;
  s.id = "sched_0123456789abcdef0123456789abcdef";
  s.name = "Say \"hi\"\nnow \xc3\xa9";
  s.instruction = "How much did I spend on food?";
  s.cron = "0 9 * * 1-5";
  s.schedule_label = "";
  s.next_run = "2024-05-16T09:00:00+02:00";
  s.enabled = true;
  s.created_at = "2024-05-15T10:11:12.345+02:00";
  s.last_runs = {
      ScheduleRun{"run_00000000000000000000000000000001", "completed",
                  "2024-05-15T09:00:00.123456+02:00", 1500,
                  std::string("a/b\\c\t\x01\x1f\x7f\b\f\r")},
      ScheduleRun{"run_00000000000000000000000000000002", "failed",
                  "2024-05-14T09:00:00+02:00", 18446744073709551615u, std::nullopt},
  };
  return s;
}

// The counterpart to the sample above: no next run, disabled and without runs, which makes the
// writer produce null, false and an empty array.
Schedule bare_schedule() {
  Schedule s;
  s.id = "sched_ffffffffffffffffffffffffffffffff";
  s.name = "n";
  s.instruction = "i";
  s.cron = "* * * * *";
  s.schedule_label = "weekdays";
  s.next_run = std::nullopt;
  s.enabled = false;
  s.created_at = "2024-05-15T10:11:12+02:00";
  return s;
}

TEST(SerializeSchedules, EmptyListIsTwoCharacters) { EXPECT_EQ(serialize_schedules({}), "[]"); }

TEST(SerializeSchedules, WritesTheExactLayout) {
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"id\": \"sched_0123456789abcdef0123456789abcdef\",\n"
      "    \"name\": \"Say \\\"hi\\\"\\nnow \xc3\xa9\",\n"
      "    \"instruction\": \"How much did I spend on food?\",\n"
      "    \"cron\": \"0 9 * * 1-5\",\n"
      "    \"schedule_label\": \"\",\n"
      "    \"next_run\": \"2024-05-16T09:00:00+02:00\",\n"
      "    \"enabled\": true,\n"
      "    \"created_at\": \"2024-05-15T10:11:12.345+02:00\",\n"
      "    \"last_runs\": [\n"
      "      {\n"
      "        \"id\": \"run_00000000000000000000000000000001\",\n"
      "        \"status\": \"completed\",\n"
      "        \"started_at\": \"2024-05-15T09:00:00.123456+02:00\",\n"
      "        \"duration_ms\": 1500,\n"
      "        \"result_summary\": \"a/b\\\\c\\t\\u0001\\u001f\x7f\\b\\f\\r\"\n"
      "      },\n"
      "      {\n"
      "        \"id\": \"run_00000000000000000000000000000002\",\n"
      "        \"status\": \"failed\",\n"
      "        \"started_at\": \"2024-05-14T09:00:00+02:00\",\n"
      "        \"duration_ms\": 18446744073709551615,\n"
      "        \"result_summary\": null\n"
      "      }\n"
      "    ]\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"sched_ffffffffffffffffffffffffffffffff\",\n"
      "    \"name\": \"n\",\n"
      "    \"instruction\": \"i\",\n"
      "    \"cron\": \"* * * * *\",\n"
      "    \"schedule_label\": \"weekdays\",\n"
      "    \"next_run\": null,\n"
      "    \"enabled\": false,\n"
      "    \"created_at\": \"2024-05-15T10:11:12+02:00\",\n"
      "    \"last_runs\": []\n"
      "  }\n"
      "]";
  EXPECT_EQ(serialize_schedules({sample_schedule(), bare_schedule()}), expected);
}

// Comparing the records shows that reading loses nothing, and comparing the text shows that saving
// what was read leaves the file unchanged.
TEST(SerializeSchedules, RoundTripsByteForByte) {
  const std::vector<Schedule> list{sample_schedule(), bare_schedule()};
  const std::string text = serialize_schedules(list);
  auto back = parse_schedules(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, list);
  EXPECT_EQ(serialize_schedules(*back), text);
}

// Here the keys come out sorted by name, in the runs as well, unlike the file layout, which begins
// with id. Code that compares texts must not mix the two forms.
TEST(ScheduleToValue, HasTheNineKeysInByteOrder) {
  const json::Value v = schedule_to_value(sample_schedule());
  EXPECT_EQ(json::dump(v),
            "{\"created_at\":\"2024-05-15T10:11:12.345+02:00\",\"cron\":\"0 9 * * 1-5\","
            "\"enabled\":true,\"id\":\"sched_0123456789abcdef0123456789abcdef\","
            "\"instruction\":\"How much did I spend on food?\",\"last_runs\":["
            "{\"duration_ms\":1500,\"id\":\"run_00000000000000000000000000000001\","
            "\"result_summary\":\"a/b\\\\c\\t\\u0001\\u001f\x7f\\b\\f\\r\","
            "\"started_at\":\"2024-05-15T09:00:00.123456+02:00\",\"status\":\"completed\"},"
            "{\"duration_ms\":18446744073709551615,\"id\":\"run_00000000000000000000000000000002\","
            "\"result_summary\":null,\"started_at\":\"2024-05-14T09:00:00+02:00\","
            "\"status\":\"failed\"}],"
            "\"name\":\"Say \\\"hi\\\"\\nnow \xc3\xa9\",\"next_run\":\"2024-05-16T09:00:00+02:00\","
            "\"schedule_label\":\"\"}");
  // 18446744073709551615 fits only an unsigned 64-bit number; held as signed it would turn into
  // -1.
  EXPECT_TRUE(v["last_runs"][1]["duration_ms"].is_number_unsigned());
  EXPECT_TRUE(schedule_to_value(bare_schedule())["next_run"].is_null());
}

// ---- reader ---------------------------------------------------------------------

// A valid schedule object with `members` put first (a known key there is then given
// twice) and `runs` as the content of last_runs.
std::string schedule_object(std::string_view members = "", std::string_view runs = "") {
  // members goes straight before the id key, so a non-empty value has to bring its own trailing
  // comma, as in "name":"m", with the comma included.
  std::string out = "{";
  out += members;
  out += R"("id":"sched_1","name":"n","instruction":"i","cron":"* * * * *",)"
         R"("schedule_label":"","next_run":null,"enabled":true,)"
         R"("created_at":"2024-01-01T00:00:00+00:00","last_runs":[)";
  out += runs;
  out += "]}";
  return out;
}

// The duration is inserted as raw JSON text, which lets a test write 1500.0, -0 or a quoted number
// that an integer parameter could not express. As in schedule_object, members must end with a
// comma. The doubled braces in the format are literal ones.
std::string run_object(std::string_view duration, std::string_view members = "") {
  return fmt::format(
      R"({{{}"id":"run_1","status":"completed","started_at":"t","duration_ms":{},"result_summary":"ok"}})",
      members, duration);
}

// Wraps a single element as a complete file; a list of several has to be joined by the caller.
std::string file_of(const std::string& element) { return "[" + element + "]"; }

struct RejectCase {
  const char* label;
  std::string text;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.label; }

class ParseSchedulesRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(ParseSchedulesRejects, TheWholeFile) {
  auto r = parse_schedules(GetParam().text);
  // r->size() is evaluated only when the check fails, which is just when there is a list to
  // measure.
  EXPECT_FALSE(r.has_value()) << GetParam().label << " read as " << r->size() << " schedules";
}

// The eleventh element lacks enabled. The ten good ones before it must not be returned, because a
// partial list that was later saved would drop the rest.
std::string ten_valid_and_one_without_enabled() {
  std::string text = "[";
  for (int i = 0; i < 10; ++i) text += schedule_object() + ",";
  text += R"({"id":"x","name":"n","instruction":"i","cron":"c","schedule_label":"",)"
          R"("created_at":"t","last_runs":[]}])";
  return text;
}

// Holds the first eight of the nine values and leaves the bracket open; each user appends the
// ninth, last_runs, and closes the array.
const std::string NINE_VALUES_HEAD = R"(["sched_1","n","i","* * * * *","",null,true,"t")";

// A duration must be written as a plain unsigned integer, so 1e3 and 1500.0 fail although their
// values are whole, and -0 fails for its sign. 18446744073709551616 is 2^64, one past the largest
// value. Known keys may appear once only, in schedules and in runs alike. The array form needs
// exactly nine values, or five for a run, since position alone tells them apart: next_run can be
// left out of an object but not out of an array. Nothing but white space may follow the closing
// bracket.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ParseSchedulesRejects,
    ::testing::Values(
        RejectCase{"empty file", ""},
        RejectCase{"only white space", " \n"},
        RejectCase{"byte-order mark", "\xEF\xBB\xBF[]"},
        RejectCase{"object at the top", "{}"},
        RejectCase{"null at the top", "null"},
        RejectCase{"trailing x", "[]x"},
        RejectCase{"trailing x after space", "[] \nx"},
        RejectCase{"second array", "[][]"},
        RejectCase{"comment", "[/* */]"},
        RejectCase{"element is a number", "[5]"},
        RejectCase{"element is a string", R"(["sched"])"},
        RejectCase{"one bad among ten good", ten_valid_and_one_without_enabled()},
        RejectCase{"schedule key twice", file_of(schedule_object(R"("name":"m",)"))},
        RejectCase{"last_runs twice", file_of(schedule_object(R"("last_runs":[],)"))},
        RejectCase{"run key twice", file_of(schedule_object("", run_object("1", R"("status":"x",)")))},
        RejectCase{"duration 1500.0", file_of(schedule_object("", run_object("1500.0")))},
        RejectCase{"duration 1.5e3", file_of(schedule_object("", run_object("1.5e3")))},
        RejectCase{"duration 1e3", file_of(schedule_object("", run_object("1e3")))},
        RejectCase{"duration -3", file_of(schedule_object("", run_object("-3")))},
        RejectCase{"duration -1", file_of(schedule_object("", run_object("-1")))},
        RejectCase{"duration -0", file_of(schedule_object("", run_object("-0")))},
        RejectCase{"duration as string", file_of(schedule_object("", run_object("\"1500\"")))},
        RejectCase{"duration past 64 bits",
                   file_of(schedule_object("", run_object("18446744073709551616")))},
        RejectCase{"duration null", file_of(schedule_object("", run_object("null")))},
        RejectCase{"next_run a number",
                   file_of(R"({"next_run":5,"id":"a","name":"n","instruction":"i","cron":"c",)"
                           R"("schedule_label":"","enabled":true,"created_at":"t","last_runs":[]})")},
        RejectCase{"enabled as string",
                   file_of(R"({"enabled":"true","id":"a","name":"n","instruction":"i","cron":"c",)"
                           R"("schedule_label":"","created_at":"t","last_runs":[]})")},
        RejectCase{"name null",
                   file_of(R"({"name":null,"id":"a","instruction":"i","cron":"c","enabled":true,)"
                           R"("schedule_label":"","created_at":"t","last_runs":[]})")},
        RejectCase{"no schedule_label",
                   file_of(R"({"id":"a","name":"n","instruction":"i","cron":"c","enabled":true,)"
                           R"("created_at":"t","last_runs":[]})")},
        RejectCase{"no created_at",
                   file_of(R"({"id":"a","name":"n","instruction":"i","cron":"c","enabled":true,)"
                           R"("schedule_label":"","last_runs":[]})")},
        RejectCase{"no last_runs",
                   file_of(R"({"id":"a","name":"n","instruction":"i","cron":"c","enabled":true,)"
                           R"("schedule_label":"","created_at":"t"})")},
        RejectCase{"last_runs an object",
                   file_of(R"({"id":"a","name":"n","instruction":"i","cron":"c","enabled":true,)"
                           R"("schedule_label":"","created_at":"t","last_runs":{}})")},
        RejectCase{"run without duration_ms",
                   file_of(schedule_object(
                       "", R"({"id":"r","status":"s","started_at":"t","result_summary":null})"))},
        RejectCase{"result_summary a number",
                   file_of(schedule_object(
                       "", R"({"id":"r","status":"s","started_at":"t","duration_ms":1,"result_summary":5})"))},
        RejectCase{"eight values", file_of(R"(["sched_1","n","i","* * * * *","",null,true,"t"])")},
        RejectCase{"ten values", file_of(NINE_VALUES_HEAD + ",[],1]")},
        RejectCase{"next_run left out of the array form",
                   file_of(R"(["sched_1","n","i","* * * * *","",true,"t",[]])")},
        RejectCase{"run key twice in the array form",
                   file_of(NINE_VALUES_HEAD + ",[" + run_object("1", R"("status":"x",)") + "]]")},
        RejectCase{"run of four values", file_of(NINE_VALUES_HEAD + R"(,[["r","s","t",1]]])")},
        RejectCase{"run of six values",
                   file_of(NINE_VALUES_HEAD + R"(,[["r","s","t",1,null,null]]])")},
        RejectCase{"run as a number", file_of(schedule_object("", "7"))},
        RejectCase{"lone surrogate", file_of(schedule_object(R"("name":"\ud800",)"))}));

// White space is allowed before, inside and after the brackets, but it cannot stand in for them: a
// text of white space alone is rejected.
TEST(ParseSchedules, AcceptsEmptyArraysWithWhiteSpace) {
  for (const char* text : {"[]", " [ ]\n", "\t\r\n[\n]\n"}) {
    auto r = parse_schedules(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error();
    EXPECT_TRUE(r->empty());
  }
}

// next_run and result_summary are the two keys that may be absent from the object form. Absent and
// null read the same, so the difference is lost on the next save.
TEST(ParseSchedules, MissingNextRunReadsAsNullAndIsWrittenBack) {
  auto r = parse_schedules(
      R"([{"id":"a","name":"n","instruction":"i","cron":"c","schedule_label":"","enabled":true,)"
      R"("created_at":"t","last_runs":[{"id":"r","status":"s","started_at":"t","duration_ms":0}]}])");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].next_run, std::nullopt);
  ASSERT_EQ((*r)[0].last_runs.size(), 1u);
  EXPECT_EQ((*r)[0].last_runs[0].result_summary, std::nullopt);
  const std::string out = serialize_schedules(*r);
  // The leading spaces and the line end belong to the search, so the indentation is checked too:
  // four spaces for a schedule's key and eight for a run's.
  EXPECT_NE(out.find("    \"next_run\": null,\n"), std::string::npos) << out;
  EXPECT_NE(out.find("        \"result_summary\": null\n"), std::string::npos) << out;
}

// The upper end must come back exactly. A reader that went through double would round 2^64 - 1 up
// to 2^64.
TEST(ParseSchedules, TakesTheWholeUnsignedRange) {
  for (const auto& [text, value] : {std::pair{"0", uint64_t{0}},
                                    std::pair{"18446744073709551615", UINT64_MAX}}) {
    auto r = parse_schedules(file_of(schedule_object("", run_object(text))));
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error();
    EXPECT_EQ((*r)[0].last_runs[0].duration_ms, value);
  }
}

// The rule against duplicates covers only known keys at their own level: extra may occur twice,
// and id may repeat inside it. Keys are case-sensitive, so "Name" is unknown and does not touch
// name. Since unknown keys are not stored, saving removes them from the file.
TEST(ParseSchedules, SkipsOtherKeysWhateverTheyHoldAndDropsThemOnSave) {
  const std::string text = file_of(schedule_object(
      R"("extra":{"a":1,"a":2,"id":3,"id":4},"extra":[1,{"b":[]}],"Name":"x",)",
      run_object("5", R"("note":{"x":1,"x":2},)")));
  auto r = parse_schedules(text);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)[0].name, "n");
  const std::string saved = serialize_schedules(*r);
  EXPECT_EQ(saved.find("extra"), std::string::npos);
  EXPECT_EQ(saved.find("Name"), std::string::npos);
  EXPECT_EQ(saved.find("note"), std::string::npos);
}

// The array lists id, name, instruction, cron, label, next run, enabled, creation time and runs in
// that order; a run lists id, status, start, duration and summary.
TEST(ParseSchedules, ArrayFormReadsLikeTheObjectForm) {
  auto from_object = parse_schedules(file_of(schedule_object(
      "", R"({"id":"r","status":"failed","started_at":"t","duration_ms":9,"result_summary":null})")));
  auto from_array = parse_schedules(
      R"([["sched_1","n","i","* * * * *","",null,true,"2024-01-01T00:00:00+00:00",)"
      R"([["r","failed","t",9,null]]]])");
  ASSERT_TRUE(from_object.has_value()) << from_object.error();
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(*from_array, *from_object);
  // Saving turns an array element into an object, so the short form does not survive a save.
  EXPECT_TRUE(serialize_schedules(*from_array).starts_with("[\n  {\n    \"id\""));
}

// The reader sets no limit of ten runs. The durations count from 0 to 11, so finding 11 in the
// last place also shows that the order is kept.
TEST(ParseSchedules, KeepsMoreThanTenRuns) {
  std::string runs;
  // The comma goes before every run except the first, since a trailing comma would make the text
  // invalid JSON.
  for (int i = 0; i < 12; ++i) runs += (i ? "," : "") + run_object(std::to_string(i));
  auto r = parse_schedules(file_of(schedule_object("", runs)));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ((*r)[0].last_runs.size(), 12u);
  EXPECT_EQ((*r)[0].last_runs[11].duration_ms, 11u);
}

// The reader checks types, not meaning: minute 61, a next_run that is no time and the surrounding
// spaces all come back untouched. Whoever uses these values has to validate them.
TEST(ParseSchedules, KeepsFileOrderAndTextsAsTheyAre) {
  const std::string text =
      "[" + schedule_object(R"("extra":0,)") + "," +
      R"({"id":"second","name":"  spaced  ","instruction":"i","cron":" 61 * * * ","schedule_label":"",)"
      R"("next_run":"not a time","enabled":false,"created_at":"whenever","last_runs":[]})" + "]";
  auto r = parse_schedules(text);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].id, "sched_1");
  EXPECT_EQ((*r)[1].id, "second");
  EXPECT_EQ((*r)[1].name, "  spaced  ");
  EXPECT_EQ((*r)[1].cron, " 61 * * * ");
  EXPECT_EQ((*r)[1].next_run, "not a time");
  EXPECT_FALSE((*r)[1].enabled);
}

// ---- the file -------------------------------------------------------------------

class SchedulesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so it needs a buffer it may change,
    // and the path is taken from that buffer only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "kiru-schedules-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ / "schedules.json";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing from the teardown.
    fs::remove_all(dir_, ec);
  }

  void put(const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the content is on file
    // before the next call reads it.
    std::ofstream(path_, std::ios::binary) << text;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<fs::path> entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    // Directory iteration has no defined order; sorting makes comparisons with a fixed list
    // possible.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Returns full paths in the sorted order of entries(), so among copies with the same time stamp
  // the one without a number comes first.
  std::vector<fs::path> bad_copies() const {
    std::vector<fs::path> out;
    for (const auto& name : entries()) {
      if (name.string().starts_with("schedules.json.bad-")) out.push_back(dir_ / name);
    }
    return out;
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(SchedulesFile, SavesAndReadsBackByteForByte) {
  const std::vector<Schedule> list{sample_schedule(), bare_schedule()};
  ASSERT_TRUE(write_schedules_file(path_, list).has_value());
  EXPECT_EQ(slurp(path_), serialize_schedules(list));
  auto back = read_schedules_file(path_);
  ASSERT_TRUE(back.has_value()) << back.error();
  // Equality of the records is checked as well as the bytes on disk, so both the write and the
  // read path are covered.
  EXPECT_EQ(*back, list);
  // Only the file itself is left, readable by its owner alone.
  EXPECT_EQ(entries(), std::vector<fs::path>{"schedules.json"});
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file-type bits that stat returns in the same field, leaving only the
  // permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Replacing a file that reads well leaves no dated copy behind, even when the new list is empty.
  ASSERT_TRUE(write_schedules_file(path_, {}).has_value());
  EXPECT_EQ(slurp(path_), "[]");
  EXPECT_EQ(entries(), std::vector<fs::path>{"schedules.json"});
}

TEST_F(SchedulesFile, MissingOrNotUtf8IsAnError) {
  // A missing file is an error and not an empty list; a caller that wants to begin with no
  // schedules has to decide that itself.
  EXPECT_FALSE(read_schedules_file(path_).has_value());
  put(file_of(schedule_object(R"("extra":"\xff",)")));
  EXPECT_FALSE(read_schedules_file(path_).has_value());
}

struct BadFileCase {
  const char* label;
  std::string text;
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.label; }

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in
// ::testing::Test a second time.
class SchedulesBadFile : public SchedulesFile,
                         public ::testing::WithParamInterface<BadFileCase> {};

// Reading alone reports the error; the save is what moves the old content away. The copy must hold
// the original bytes, so that a damaged file can still be repaired by hand.
TEST_P(SchedulesBadFile, ReadsAsNothingAndIsKeptAsideByTheNextSave) {
  const std::string bad = GetParam().text;
  put(bad);
  EXPECT_FALSE(read_schedules_file(path_).has_value());

  ASSERT_TRUE(write_schedules_file(path_, {bare_schedule()}).has_value());
  EXPECT_EQ(slurp(path_), serialize_schedules({bare_schedule()}));
  const auto copies = bad_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(slurp(copies[0]), bad);

  // The new file reads, so a later save replaces it without another copy.
  ASSERT_TRUE(write_schedules_file(path_, {}).has_value());
  EXPECT_EQ(bad_copies().size(), 1u);
  // Exactly two entries remain, the new file and the one copy, so neither save left a temporary
  // file.
  EXPECT_EQ(entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SchedulesBadFile,
    ::testing::Values(
        BadFileCase{"empty", ""},
        BadFileCase{"bom", "\xEF\xBB\xBF[]"},
        BadFileCase{"duplicate key", file_of(schedule_object(R"("cron":"0 0 * * *",)"))},
        BadFileCase{"fractional duration", file_of(schedule_object("", run_object("1500.0")))},
        BadFileCase{"negative duration", file_of(schedule_object("", run_object("-3")))},
        BadFileCase{"trailing x", file_of(schedule_object()) + "x"},
        BadFileCase{"not utf-8", "[\"\xc3\x28\"]"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so "not
      // utf-8" becomes "not_utf_8". Labels must still differ after this replacement, because names
      // have to be unique.
      std::string name = info.param.label;
      std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

TEST_F(SchedulesFile, EveryBadFileGetsItsOwnCopy) {
  {
    // With the clock held still, both copies ask for the same time stamp, which forces the second
    // to find another name.
    test::FixedClock clock(time::SysTime{T0});
    put("first");
    ASSERT_TRUE(write_schedules_file(path_, {}).has_value());
    put("second");
    ASSERT_TRUE(write_schedules_file(path_, {}).has_value());
  }

  const auto copies = bad_copies();
  ASSERT_EQ(copies.size(), 2u);
  // The stamp is T0 in UTC, 08:09:10 on 15 May 2024, whatever the local zone. The first copy has
  // no number, and the next one with the same second gets -2.
  EXPECT_EQ(copies[0].filename(), "schedules.json.bad-20240515T080910Z");
  EXPECT_EQ(slurp(copies[0]), "first");
  EXPECT_EQ(copies[1].filename(), "schedules.json.bad-20240515T080910Z-2");
  EXPECT_EQ(slurp(copies[1]), "second");
}

TEST_F(SchedulesFile, FailedSaveReportsTheSystemMessageAndLeavesNoTemporaryFile) {
  // The parent directory does not exist, and the save fails instead of creating it. The error is
  // the bare system message, without the path.
  const fs::path missing = dir_ / "no-such-dir" / "schedules.json";
  Status s = write_schedules_file(missing, {bare_schedule()});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "No such file or directory");

  // Something unreadable in the file's place is moved aside too, never removed.
  fs::create_directory(path_);
  // A directory at this path cannot be read as a list, so it is treated like a damaged file: it is
  // moved under a dated name and the save goes on.
  s = write_schedules_file(path_, {bare_schedule()});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(slurp(path_), serialize_schedules({bare_schedule()}));
  ASSERT_EQ(bad_copies().size(), 1u);
  EXPECT_TRUE(fs::is_directory(bad_copies()[0]));
}

TEST(SchedulesFilePath, LiesInTheUserDataDirectory) {
  // The scratch home must exist before the path is asked for, so that the save below lands there
  // and not in the user's own data directory.
  test::ScratchHome scratch;
  EXPECT_EQ(schedules_file_path(), scratch.data_dir() / "schedules.json");
  EXPECT_TRUE(write_schedules_file(schedules_file_path(), {bare_schedule()}).has_value());
  auto back = read_schedules_file(schedules_file_path());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->size(), 1u);
}

}  // namespace
}  // namespace kiru::schedules
