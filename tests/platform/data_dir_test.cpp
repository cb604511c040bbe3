/*
 * Checks how the per-user data folder is chosen from the environment, created and remembered. The
 * path is computed once per process, so a test that changes the variables after a lookup must
 * reset the stored result before asking again.
 */
#include "platform/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "support/scratch_home.h"

namespace kiru::platform {
namespace {

namespace fs = std::filesystem;

// Keeps only the permission bits. The struct starts zeroed, so a failed stat reads as mode 0 and
// cannot pass for 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class DataDir : public test::ScratchHomeTest {
 protected:
  // Runs from inside the temporary folder, so relative results land there.
  void SetUp() override {
    ScratchHomeTest::SetUp();
    old_cwd_ = fs::current_path();
    fs::current_path(root());
  }
  void TearDown() override {
    // Leaves the temporary folder before the base class tears down, so the process is not still
    // working inside it.
    fs::current_path(old_cwd_);
    ScratchHomeTest::TearDown();
  }

 private:
  fs::path old_cwd_;
};

TEST_F(DataDir, FollowsUserProfileThenHomeThenWorkingDirectory) {
  const std::string profile = (root() / "profile").string();
  const std::string h = home().string();
  struct Case {
    const char* name;
    std::optional<std::string> userprofile;
    std::optional<std::string> home;
    fs::path expected;
  };
  // An empty USERPROFILE still wins over HOME and gives a relative path, whereas one that is not
  // valid UTF-8 is skipped in favour of HOME.
  const std::vector<Case> cases = {
      {"profile wins", profile, h, fs::path(profile) / ".kiru"},
      {"home", std::nullopt, h, fs::path(h) / ".kiru"},
      {"empty profile counts as set", "", h, fs::path(".kiru")},
      {"profile not UTF-8", std::string("\xff\xfe"), h, fs::path(h) / ".kiru"},
      {"neither", std::nullopt, std::nullopt, fs::path(".") / ".kiru"},
  };
  for (const auto& c : cases) {
    test::EnvVar up("USERPROFILE", c.userprofile);
    test::EnvVar hv("HOME", c.home);
    // Must follow the two variables, because the next lookup stores what it finds.
    reset_user_data_dir_for_tests();
    EXPECT_EQ(user_data_dir(), c.expected) << c.name;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.name;
    std::error_code ec;
    // Cases share folders, so one left behind would let a later directory check pass without any
    // creation.
    fs::remove_all(c.expected, ec);
  }
}

TEST_F(DataDir, IsCreatedClosedToOthers) {
  EXPECT_EQ(user_data_dir(), data_dir());
  EXPECT_EQ(mode_of(data_dir()), 0700u);
}

TEST_F(DataDir, ComputedOnceEvenWhenManyAskAtOnce) {
  std::vector<fs::path> seen(50);
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector is not resized, so the slots need no lock.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = user_data_dir(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<fs::path>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0], data_dir());
  EXPECT_TRUE(fs::is_directory(data_dir()));

  // Later callers neither see a changed environment nor create the folder again.
  fs::remove(data_dir());
  test::EnvVar other("HOME", (root() / "elsewhere").string());
  EXPECT_EQ(user_data_dir(), data_dir());
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(DataDir, UncreatablePathIsStillReturned) {
  // A regular file in place of the home folder makes creating a directory beneath it impossible.
  // The temporary stream closes at the end of the statement, before the lookup.
  std::ofstream(root() / "file") << "x";
  test::EnvVar hv("HOME", (root() / "file").string());
  EXPECT_EQ(user_data_dir(), root() / "file" / ".kiru");
}

}  // namespace
}  // namespace kiru::platform
