/*
 * Pins how the user profile is kept as user_profile.json in the data directory of a temporary
 * HOME. Tests save through save_user_profile and then read back with get_user_profile or look at
 * the file's bytes, mode and neighbours; others write the file by hand to see how reading copes.
 * Reading reports no error: an absent or unusable file comes back as the defaults. Saving answers
 * failures with the system's text and error number and leaves the earlier profile in place.
 * Neither function takes a path, so a ShellHome must exist before the first call.
 */
#include "shell/profile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "shell/shell_test_support.h"

namespace kiru::shell {
namespace {

using namespace commands;

// Compared with the output of json::dump, so it has to stay compact and with its keys in sorted
// order.
constexpr const char* DEFAULTS =
    R"({"agent_style":"concise","always_confirm_before":[],"avoid":[],"language":"en",)"
    R"("name":"","preferred_browser":"chrome","role":"","timezone":"","work_hours":null})";

std::string read_file(const std::filesystem::path& p) {
  // Binary mode and rdbuf return the bytes as stored, so a missing or added final line feed would
  // show in a comparison.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << data;
}

TEST(Profile, FreshHomeAnswersTheDefaults) {
  testing::ShellHome home;
  EXPECT_EQ(json::dump(get_user_profile()), DEFAULTS);
  EXPECT_EQ(get_user_profile().size(), 9u);
}

TEST(Profile, SaveThenGetRoundTripsWithoutMergingDefaults) {
  testing::ShellHome home;
  auto saved = save_user_profile(json::Value{{"name", "Ada"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(json::dump(*saved), R"({"status":"saved"})");
  // A saved profile replaces the defaults as a whole: with only name stored, the other eight keys
  // do not come back.
  EXPECT_EQ(json::dump(get_user_profile()), R"({"name":"Ada"})");

  json::Value full = json::parse(DEFAULTS).value();
  full["name"] = "Grace";
  full["work_hours"] = {{"start", "09:00"}, {"end", "17:00"}};
  full["avoid"] = {"jargon"};
  full["extra"] = 1.5;
  ASSERT_TRUE(save_user_profile(full));
  EXPECT_EQ(get_user_profile(), full);
}

TEST(Profile, FileIsTwoSpacePrettyJsonWithoutFinalLineFeed) {
  testing::ShellHome home;
  ASSERT_TRUE(save_user_profile(json::Value{{"name", "Ada"}, {"avoid", {"a", "b"}}}));
  EXPECT_EQ(read_file(home.data_dir() / "user_profile.json"),
            "{\n  \"avoid\": [\n    \"a\",\n    \"b\"\n  ],\n  \"name\": \"Ada\"\n}");
}

TEST(Profile, ADeeplyNestedProfileIsStoredNearTheSizeItWasSent) {
  testing::ShellHome home;
  // 45,000 zeros inside 250 arrays: about 100 KB sent, about 25 MB indented.
  json::Value deep = json::Value::array();
  // The loops give 45,000 zeros in one array and 249 more around it, 250 levels in all. The
  // compact text is 90,499 bytes, so the limit checked below is 366,092. Indented by two spaces
  // per level, each zero would take a line of about 500 bytes, which is why pretty printing cannot
  // be used for such a profile.
  for (int i = 0; i < 45'000; ++i) deep.push_back(0);
  for (int i = 1; i < 250; ++i) deep = json::Value::array({std::move(deep)});
  const std::string sent = json::dump(deep);
  ASSERT_TRUE(save_user_profile(deep));
  const std::string stored = read_file(home.data_dir() / "user_profile.json");
  EXPECT_LE(stored.size(), 4 * sent.size() + 4096);
  EXPECT_EQ(get_user_profile(), deep);
}

TEST(Profile, AnyJsonValueIsStoredAndReturned) {
  testing::ShellHome home;
  ASSERT_TRUE(save_user_profile(nullptr));
  // null is a stored value like any other. It must not be taken for a missing profile, which would
  // bring back the defaults.
  EXPECT_EQ(read_file(home.data_dir() / "user_profile.json"), "null");
  EXPECT_TRUE(get_user_profile().is_null());
  write_file(home.data_dir() / "user_profile.json", "[1, \"two\"]");
  EXPECT_EQ(json::dump(get_user_profile()), R"([1,"two"])");
}

TEST(Profile, UnusableFilesReadAsTheDefaults) {
  testing::ShellHome home;
  // The three contents are broken JSON, an empty file and a string with the byte 0xff, which is
  // not valid UTF-8.
  for (std::string_view content : {std::string_view("not json {"), std::string_view(""),
                                   std::string_view("{\"name\": \"\xff\"}")}) {
    write_file(home.data_dir() / "user_profile.json", content);
    EXPECT_EQ(json::dump(get_user_profile()), DEFAULTS) << content;
  }
}

TEST(Profile, AFileNestedPastTheLimitReadsAsTheDefaults) {
  testing::ShellHome home;
  for (size_t depth : {255u, 256u, 257u, 100'000u}) {
    // The outer object counts as one level, hence depth - 1 brackets: 256 means the object and 255
    // arrays, and is the last depth accepted. The 100,000 case shows that a very deep file is
    // turned down without exhausting the stack.
    std::string content = "{\"work_hours\":" + std::string(depth - 1, '[') + "1" +
                          std::string(depth - 1, ']') + "}";
    write_file(home.data_dir() / "user_profile.json", content);
    json::Value profile = get_user_profile();
    if (depth <= 256) {
      EXPECT_EQ(json::dump(profile), content) << depth;
    } else {
      EXPECT_EQ(json::dump(profile), DEFAULTS) << depth;
    }
  }
}

TEST(Profile, SaveCreatesTheDataDirectory) {
  testing::ShellHome home;
  std::filesystem::remove_all(home.data_dir());
  ASSERT_TRUE(save_user_profile(json::Value{{"name", "x"}}));
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "user_profile.json"));
}

TEST(Profile, SaveReplacesTheFileRatherThanRewritingIt) {
  testing::ShellHome home;
  ASSERT_TRUE(save_user_profile(json::Value{{"name", "old"}}));
  auto path = home.data_dir() / "user_profile.json";
  // On POSIX an open stream keeps referring to the old file after a rename puts another in its
  // place. Had the save truncated and rewritten the same file, this reader would see the new
  // content or nothing.
  std::ifstream old_reader(path, std::ios::binary);  // opened before the save
  ASSERT_TRUE(save_user_profile(json::Value{{"name", "new"}}));
  std::ostringstream seen;
  seen << old_reader.rdbuf();
  EXPECT_EQ(seen.str(), "{\n  \"name\": \"old\"\n}");  // the old file was never truncated
  EXPECT_EQ(json::dump(get_user_profile()), R"({"name":"new"})");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The profile is personal, so the new file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Profile, AnInterruptedSaveKeepsTheOldProfile) {
  testing::ShellHome home;
  ASSERT_TRUE(save_user_profile(json::Value{{"name", "kept"}}));
  // Make the write fail midway: files may not grow beyond 64 bytes.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered, because an unprivileged process can raise that again but not a
  // lowered hard limit. SIGXFSZ is already ignored at this point; its default action would end the
  // process, whereas ignored it lets the write fail with error 27.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = save_user_profile(json::Value{{"name", std::string(500, 'x')}});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Restored after the limit, so that no write can meet the small limit with the default action in
  // force. Both are back before the first assertion that could leave the test.
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large (os error 27)");
  EXPECT_EQ(json::dump(get_user_profile()), R"({"name":"kept"})");
  // One file besides the lock means that the partly written temporary file was removed.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(home.data_dir())) {
    if (e.path().extension() != ".lock") ++files;  // the save's lock file stays
  }
  EXPECT_EQ(files, 1u) << "the temporary file was left behind";
}

TEST(Profile, SaveFailureAnswersTheSystemErrorText) {
  testing::ShellHome home;
  // A folder where the file should be: the rename cannot replace it.
  std::filesystem::create_directories(home.data_dir() / "user_profile.json" / "inside");
  // Writing the temporary file works and only the last step fails, as a file cannot be renamed
  // over a folder. The later read finds no readable file there and falls back to the defaults.
  auto saved = save_user_profile(json::Value{{"name", "x"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_EQ(json::dump(get_user_profile()), DEFAULTS);
}

}  // namespace
}  // namespace kiru::shell
