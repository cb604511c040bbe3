// The schedule commands through `kiru invoke`, one process per call.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.h"
#include "e2e/e2e_home.h"

namespace kiru::e2e {
namespace {

// Gives each test its own home and wraps the calls by expected outcome: value, create and update
// for calls that succeed, error and update_error for those that fail. Between calls the schedules
// live in schedules.json, as no process outlasts its call.
class ScheduleInvoke : public ::testing::Test {
 protected:
  EnvChanges env() const {
    EnvChanges e = home_.env();
    // A fixed zone keeps the run times from depending on the machine's own TZ.
    e["TZ"] = "UTC";
    return e;
  }
  test::RunResult invoke(const std::string& command, const std::string& args = "{}") const {
    return run_kiru({"invoke", command, args}, env());
  }
  // The resolved value of a call that must succeed.
  json::Value value(const std::string& command, const std::string& args = "{}") const {
    test::RunResult r = invoke(command, args);
    EXPECT_EQ(r.exit_code, 0) << command << " " << args << ": " << r.err;
    auto v = json::parse(r.out);
    EXPECT_TRUE(v.has_value()) << r.out;
    // EXPECT doesn't stop the test, so unreadable output goes on as a null value and the caller's
    // own comparisons still run.
    return v ? *v : json::Value();
  }
  // The rejection text of a call that must fail.
  std::string error(const std::string& command, const std::string& args) const {
    test::RunResult r = invoke(command, args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out, "");
    if (!r.err.empty() && r.err.back() == '\n') r.err.pop_back();
    return r.err;
  }
  std::filesystem::path file() const { return home_.data_dir() / "schedules.json"; }
  std::string file_text() const { return read_file(file()); }
  json::Value create(const std::string& name, const std::string& cron) const {
    return value("schedule_create", json::dump(json::Value{{"name", name},
                                                           {"instruction", "How much on food?"},
                                                           {"cron", cron},
                                                           {"schedule_label", ""}}));
  }
  // Both strings are pasted in unescaped: patch must be JSON text already, and id must hold no
  // quote or backslash.
  std::string update_error(const std::string& id, const std::string& patch) const {
    return error("schedule_update", R"({"id":")" + id + R"(","patch":)" + patch + "}");
  }
  json::Value update(const std::string& id, const std::string& patch) const {
    return value("schedule_update", R"({"id":")" + id + R"(","patch":)" + patch + "}");
  }

  Home home_;
};

TEST_F(ScheduleInvoke, CreateAndList) {
  // No schedule file exists yet, and that reads as an empty list.
  EXPECT_EQ(value("schedule_list"), json::Value::array());

  EXPECT_EQ(error("schedule_create",
                  R"({"name":"   ","instruction":"i","cron":"* * * * *","schedule_label":""})"),
            "name, instruction, and cron are required");
  EXPECT_EQ(error("schedule_create",
                  R"({"name":"n","instruction":"i","cron":"* * * *","schedule_label":""})"),
            "Cron expression must have exactly 5 fields (minute hour day month weekday)");
  EXPECT_EQ(error("schedule_create", R"({"name":"n","instruction":"i","cron":"* * * * *"})"),
            "command schedule_create missing required key schedule_label");
  // Rejected calls must leave nothing behind, not even an empty file.
  EXPECT_FALSE(std::filesystem::exists(file()));

  // Spaces around the expression pass the five-field check and are kept as typed, both in the
  // answer and in the file.
  const json::Value first = create("Food", "  0 9 * * 1-5  ");
  EXPECT_EQ(first["cron"], "  0 9 * * 1-5  ");
  EXPECT_EQ(first["schedule_label"], "");
  EXPECT_EQ(first["enabled"], true);
  EXPECT_EQ(first["last_runs"], json::Value::array());
  EXPECT_TRUE(first["next_run"].is_string());
  EXPECT_TRUE(json::dump(first).starts_with(R"({"created_at":)")) << json::dump(first);
  auto stored = json::parse(file_text());
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0]["cron"], "  0 9 * * 1-5  ");
  EXPECT_TRUE(file_text().starts_with("[\n  {\n    \"id\": \"sched_"));

  // 30 February doesn't come, so there is no next run; the schedule is saved all the same, with
  // null in its place.
  const json::Value never = create("Never", "0 0 30 2 *");
  EXPECT_TRUE(never["next_run"].is_null());
  EXPECT_EQ(value("schedule_list"), json::Value::array({first, never}));
}

TEST_F(ScheduleInvoke, UpdateAndDelete) {
  const json::Value s = create("Food", "0 9 * * *");
  const std::string id = s["id"].get<std::string>();

  EXPECT_EQ(update(id, "{}"), s);
  // Kept to show that a rejected patch leaves the file unchanged to the byte.
  const std::string saved = file_text();
  EXPECT_EQ(update_error(id, R"({"name":"  "})"), "name cannot be empty");
  EXPECT_EQ(file_text(), saved);
  // A name of the wrong type is skipped and the call succeeds, whereas a blank string is an error.
  EXPECT_EQ(update(id, R"({"name":5})"), s);
  // A patch is taken whole or not at all: Groceries is a valid name, but minute 61 is over 59, so
  // the name stays Food.
  EXPECT_EQ(update_error(id, R"({"name":"Groceries","cron":"61 * * * *"})"),
            "Invalid minute field '61': value 61 out of bounds 0-59");
  EXPECT_EQ(value("schedule_list")[0]["name"], "Food");

  // Switching a schedule off and on again leaves its next run time alone.
  const json::Value off = update(id, R"({"enabled":false})");
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["next_run"], s["next_run"]);
  EXPECT_EQ(update(id, R"({"enabled":true})")["next_run"], s["next_run"]);

  // A schedule whose next run is unknown gets one when it is enabled.
  std::string text = file_text();
  const std::string from = "\"next_run\": " + json::dump(s["next_run"]);
  // This relies on the exact spacing of the saved file; if the text isn't found, replace throws
  // out_of_range.
  text.replace(text.find(from), from.size(), "\"next_run\": null");
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  EXPECT_TRUE(value("schedule_list")[0]["next_run"].is_null());
  EXPECT_EQ(update(id, R"({"enabled":true})")["next_run"], s["next_run"]);

  // The id is checked even when the patch has nothing to change.
  EXPECT_EQ(update_error("sched_missing", "{}"), "Schedule not found");
  EXPECT_EQ(error("schedule_delete", R"({"id":"sched_missing"})"), "Schedule not found");
  EXPECT_EQ(value("schedule_delete", R"({"id":")" + id + R"("})"),
            json::Value({{"status", "deleted"}}));
  EXPECT_EQ(value("schedule_list"), json::Value::array());
  // Deleting the last schedule leaves an empty array in the file and doesn't remove the file.
  EXPECT_EQ(file_text(), "[]");
}

}  // namespace
}  // namespace kiru::e2e
