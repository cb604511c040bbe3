/*
 * Checks the schedule functions against a real schedules.json in a scratch home: creating,
 * listing, patching and deleting records, then the command functions that turn the same results
 * into JSON or an error text. A test builds the file through create_schedule or seeds it with
 * put(), makes its calls, and compares the returned record with what stored() or file_text() finds
 * on disk. The fixture stops the clock at 08:09:10 UTC on Wednesday 15 May 2024, so the expected
 * next_run values can be constants.
 */
#include "schedules/store.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "schedules/commands.h"
#include "schedules/schedules_home.h"

namespace kiru::schedules {
namespace {

using testing::SchedulesHome;

class ScheduleStore : public SchedulesHome {};

TEST_F(ScheduleStore, FirstCreateWritesTheFileWithOneFreshRecord) {
  EXPECT_TRUE(list_schedules().empty());
  auto s = create_schedule("Food", "How much on food?", "  0 9 * * 1-5  ", "");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_TRUE(s->id.starts_with("sched_"));
  // The prefix takes 6 characters, which leaves 32 for the part that tells one id from another.
  EXPECT_EQ(s->id.size(), 38u);
  EXPECT_EQ(s->name, "Food");
  EXPECT_EQ(s->cron, "  0 9 * * 1-5  ");  // stored with its spaces
  EXPECT_EQ(s->schedule_label, "");
  // The range 1-5 is Monday to Friday and now is Wednesday 08:09:10, so the first 09:00 is still
  // ahead on the same day.
  EXPECT_EQ(s->next_run, "2024-05-15T09:00:00+00:00");
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->created_at, "2024-05-15T08:09:10+00:00");
  EXPECT_TRUE(s->last_runs.empty());
  EXPECT_EQ(stored(), std::vector<Schedule>{*s});
  EXPECT_EQ(list_schedules(), std::vector<Schedule>{*s});
}

TEST_F(ScheduleStore, CreateAppendsInCreationOrder) {
  auto a = create_schedule("a", "i", "* * * * *", "x");
  auto b = create_schedule("b", "i", "* * * * *", "y");
  ASSERT_TRUE(a && b);
  const std::vector<Schedule> list = list_schedules();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, a->id);
  EXPECT_EQ(list[1].id, b->id);
  EXPECT_NE(a->id, b->id);
  // The lookup returns a pointer into the list it was given, not a copy, so the result is valid
  // only as long as that list.
  EXPECT_EQ(find_schedule_by_id(list, b->id), &list[1]);
  EXPECT_EQ(find_schedule_by_id(list, "sched_none"), nullptr);
}

// 30 February never comes, so no time matches. That makes a valid schedule with an empty next_run,
// not an error, and the empty value must survive the round trip through the file.
TEST_F(ScheduleStore, ACronThatMatchesNoDayOfTheComingYearGivesNoNextRun) {
  auto s = create_schedule("n", "i", "0 0 30 2 *", "");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->next_run, std::nullopt);
  EXPECT_EQ(stored().at(0).next_run, std::nullopt);
}

TEST_F(ScheduleStore, ARefusedCronWritesNothing) {
  // Four fields instead of five. The fixture makes only the folder, so a missing file afterwards
  // proves that the refusal came before any write.
  auto s = create_schedule("n", "i", "* * * *", "");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "Cron expression must have exactly 5 fields (minute hour day month weekday)");
  EXPECT_FALSE(file_exists());
}

// A create has to extend the list already in the file, so two overlapping calls that start from
// the same list would lose one of the records. All fifty names, s0 to s49, must be in the file
// once the threads are joined.
TEST_F(ScheduleStore, ParallelCreatesLoseNoRecord) {
  constexpr int N = 50;
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    threads.emplace_back([i] {
      EXPECT_TRUE(create_schedule("s" + std::to_string(i), "i", "* * * * *", "").has_value());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (const Schedule& s : stored()) names.insert(s.name);
  EXPECT_EQ(names.size(), static_cast<size_t>(N));
}

TEST_F(ScheduleStore, AnUnreadableFileIsKeptAsideWhenTheNextCreateSaves) {
  std::ofstream(file(), std::ios::binary) << "not json";
  EXPECT_TRUE(list_schedules().empty());
  // Saving must not destroy content that could not be parsed: the old file is kept under a name
  // starting with schedules.json.bad- and the new one holds only this record.
  ASSERT_TRUE(create_schedule("n", "i", "* * * * *", "").has_value());
  EXPECT_EQ(stored().size(), 1u);
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(data_dir())) {
    if (e.path().filename().string().starts_with("schedules.json.bad-")) ++aside;
  }
  EXPECT_EQ(aside, 1);
}

// ---- update ---------------------------------------------------------------------

struct PatchCase {
  const char* label;
  const char* patch;
  const char* error;  // nullptr: saved
  // Expected fields after a successful patch (nullptr: unchanged).
  const char* name = nullptr;
  const char* cron = nullptr;
  // An empty string means the label is cleared, unlike nullptr, which means it stays.
  const char* label_text = nullptr;
};

// GoogleTest finds this overload through the parameter's namespace and prints the label in place
// of the struct's raw bytes.
void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.label; }

class UpdatePatch : public SchedulesHome, public ::testing::WithParamInterface<PatchCase> {};

// Each row patches the same record, whose cron is * * * * * and whose next run is 08:10. A refused
// patch must leave the file text identical, so a good name next to a bad cron is not saved either.
// An accepted one must change just the fields the row names.
TEST_P(UpdatePatch, AppliesInOrderAndTheFirstErrorDiscardsIt) {
  const PatchCase& c = GetParam();
  Schedule before = schedule("sched_a", "2024-05-15T08:10:00+00:00");
  before.schedule_label = "label";
  put({before});
  const std::string file_before = file_text();

  auto patch = json::parse(c.patch);
  ASSERT_TRUE(patch.has_value());
  auto r = update_schedule("sched_a", *patch);
  if (c.error != nullptr) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(file_text(), file_before);
    return;
  }
  ASSERT_TRUE(r.has_value()) << r.error();
  // Two layers: the outer result fails on a bad patch, the inner optional is empty when no record
  // has the id.
  ASSERT_TRUE(r->has_value());
  Schedule expected = before;
  if (c.name) expected.name = c.name;
  if (c.cron) {
    expected.cron = c.cron;
    // Fits 0 9 * * *, the one cron the table accepts; a row with another expression would need its
    // own expected time.
    expected.next_run = "2024-05-15T09:00:00+00:00";
  }
  if (c.label_text) expected.schedule_label = c.label_text;
  EXPECT_EQ(**r, expected);
  EXPECT_EQ(stored(), std::vector<Schedule>{expected});
}

// After label and patch the values are, by position, error, name, cron and label text. Keys with a
// wrong type and keys that may not be changed are skipped without an error, but a blank name,
// instruction or cron is refused. In the row with the empty name the cron comes first in the JSON,
// yet the name's error is reported and the good cron is dropped with it.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdatePatch,
    ::testing::Values(
        PatchCase{"empty object", "{}", nullptr},
        PatchCase{"not an object", "[1]", nullptr},
        PatchCase{"wrong types ignored",
                  R"({"name":5,"instruction":null,"cron":{},"schedule_label":1,"enabled":"no"})",
                  nullptr},
        PatchCase{"fixed fields ignored",
                  R"({"id":"x","created_at":"t","next_run":"t","last_runs":[]})", nullptr},
        PatchCase{"name untrimmed", R"({"name":" Food "})", nullptr, " Food "},
        PatchCase{"blank name", R"({"name":"  "})", "name cannot be empty"},
        PatchCase{"blank instruction", R"({"instruction":"\t"})", "instruction cannot be empty"},
        PatchCase{"blank cron", R"({"cron":" "})", "cron cannot be empty"},
        PatchCase{"good name, bad cron", R"({"name":"New","cron":"61 * * * *"})",
                  "Invalid minute field '61': value 61 out of bounds 0-59"},
        PatchCase{"bad name before good cron", R"({"cron":"0 9 * * *","name":""})",
                  "name cannot be empty"},
        PatchCase{"cron recomputes next run", R"({"cron":"0 9 * * *"})", nullptr, nullptr,
                  "0 9 * * *"},
        PatchCase{"label cleared", R"({"schedule_label":""})", nullptr, nullptr, nullptr, ""}));

TEST_F(ScheduleStore, EnablingFillsOnlyAMissingNextRun) {
  const std::string past = "2024-01-01T00:00:00+00:00";
  put({schedule("sched_a", past)});

  auto off = update_schedule("sched_a", *json::parse(R"({"enabled":false})"));
  ASSERT_TRUE(off && *off);
  EXPECT_FALSE((*off)->enabled);
  EXPECT_EQ((*off)->next_run, past);

  auto on = update_schedule("sched_a", *json::parse(R"({"enabled":true})"));
  ASSERT_TRUE(on && *on);
  EXPECT_TRUE((*on)->enabled);
  EXPECT_EQ((*on)->next_run, past);  // a stored time, even a past one, stays

  // With no stored time, a patch that enables computes one from the record's own cron: the next
  // 09:00 after 08:09:10 is today.
  put({schedule("sched_a", std::nullopt, "0 9 * * *")});
  auto filled = update_schedule("sched_a", *json::parse(R"({"enabled":true})"));
  ASSERT_TRUE(filled && *filled);
  EXPECT_EQ((*filled)->next_run, "2024-05-15T09:00:00+00:00");

  // With a new cron in the same patch, the new one counts; disabled still recomputes.
  auto both = update_schedule("sched_a", *json::parse(R"({"cron":"0 8 * * *","enabled":false})"));
  ASSERT_TRUE(both && *both);
  // 08:00 has already passed at 08:09:10, so the new cron first matches on the following day.
  EXPECT_EQ((*both)->next_run, "2024-05-16T08:00:00+00:00");
}

TEST_F(ScheduleStore, UnknownIdsAreNotFoundAndWriteNothing) {
  put({schedule("sched_a", std::nullopt)});
  const std::string before = file_text();
  // An unknown id is no failure at this level: update gives an empty optional and delete gives
  // false. The command functions further down turn both into an error text.
  auto u = update_schedule("sched_b", json::Value::object());
  ASSERT_TRUE(u.has_value());
  EXPECT_FALSE(u->has_value());
  auto d = delete_schedule("sched_b");
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(*d);
  EXPECT_EQ(file_text(), before);

  EXPECT_EQ(schedule_update("sched_b", json::Value::object()).error(), "Schedule not found");
  EXPECT_EQ(schedule_delete("sched_b").error(), "Schedule not found");
}

TEST_F(ScheduleStore, HandEditedDuplicateIdsUpdateTheFirstAndDeleteAll) {
  Schedule first = schedule("sched_dup", std::nullopt);
  Schedule second = schedule("sched_dup", std::nullopt);
  second.name = "second";
  const Schedule other = schedule("sched_other", std::nullopt);
  // The two records that share an id sit at positions 0 and 2 with another between them, so the
  // test can tell which one was changed and that the neighbour survives the delete.
  put({first, other, second});

  auto u = update_schedule("sched_dup", *json::parse(R"({"name":"renamed"})"));
  ASSERT_TRUE(u && *u);
  std::vector<Schedule> list = stored();
  EXPECT_EQ(list[0].name, "renamed");
  EXPECT_EQ(list[2].name, "second");

  auto d = delete_schedule("sched_dup");
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(*d);
  EXPECT_EQ(stored(), std::vector<Schedule>{other});
  EXPECT_EQ(*schedule_delete("sched_other"), json::Value({{"status", "deleted"}}));
  // Deleting the last record leaves an empty array, not a missing file.
  EXPECT_EQ(file_text(), "[]");
}

// ---- commands ---------------------------------------------------------------------

TEST_F(ScheduleStore, CreateCommandRefusesBlankTextsBeforeTheCron) {
  // The last row has both a blank name and a bad cron and still gets the message about required
  // texts, which shows that this check runs first. A lone newline counts as blank.
  for (auto [name, instruction, cron] :
       {std::tuple{"   ", "i", "* * * * *"}, {"n", "", "* * * * *"}, {"n", "i", "\n"},
        {" ", "i", "bad"}}) {
    auto r = schedule_create(name, instruction, cron, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "name, instruction, and cron are required");
  }
  EXPECT_EQ(schedule_create("n", "i", "* * *", "").error(),
            "Cron expression must have exactly 5 fields (minute hour day month weekday)");
  EXPECT_FALSE(file_exists());

  auto made = schedule_create("n", "i", "* * * * *", "");
  ASSERT_TRUE(made.has_value()) << made.error();
  auto listed = schedule_list();
  ASSERT_TRUE(listed.has_value());
  // The list command must show the record in the same JSON form that create returned.
  EXPECT_EQ(*listed, json::Value::array({*made}));
}

}  // namespace
}  // namespace kiru::schedules
