/*
 * Checks which folder is chosen for user data, how it is created and that the choice is kept for
 * the life of the process. Each test runs with the working directory inside a temporary folder,
 * because some results are relative paths. Since the answer is remembered, a test that changes the
 * environment and wants a new answer must reset it first.
 */
#include "vault/data_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "temp_home.h"

namespace kiru::vault {
namespace {

namespace fs = std::filesystem;

class DataDir : public testenv::TempHome {
 protected:
  // Runs from inside the temporary folder, so relative results land there.
  void SetUp() override {
    TempHome::SetUp();
    old_cwd_ = fs::current_path();
    fs::current_path(root());
  }
  void TearDown() override {
    // The working directory belongs to the whole process, so it is put back before the base class
    // cleans up.
    fs::current_path(old_cwd_);
    TempHome::TearDown();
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
  // An empty profile gives the relative path ".kiru", while no variable at all gives "./.kiru".
  // Both name the same folder but compare as different paths. A profile that is not UTF-8 is
  // passed over in favour of HOME.
  const std::vector<Case> cases = {
      {"profile wins", profile, h, fs::path(profile) / ".kiru"},
      {"home", std::nullopt, h, fs::path(h) / ".kiru"},
      {"empty profile counts as set", "", h, fs::path(".kiru")},
      {"profile not UTF-8", std::string("\xff\xfe"), h, fs::path(h) / ".kiru"},
      {"neither", std::nullopt, std::nullopt, fs::path(".") / ".kiru"},
  };
  for (const auto& c : cases) {
    testenv::EnvVar up("USERPROFILE", c.userprofile);
    testenv::EnvVar hv("HOME", c.home);
    // Must follow the two variables: without it every case after the first would get the first
    // answer.
    reset_user_data_dir_for_tests();
    EXPECT_EQ(user_data_dir(), c.expected) << c.name;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.name;
    std::error_code ec;
    // The "home" and "profile not UTF-8" cases expect the same folder, so it is removed to make
    // each case create its own.
    fs::remove_all(c.expected, ec);
  }
}

TEST_F(DataDir, IsCreatedClosedToOthers) {
  EXPECT_EQ(user_data_dir(), data_dir());
  EXPECT_EQ(testenv::mode_of(data_dir()), 0700u);
}

TEST_F(DataDir, ComputedOnceEvenWhenManyAskAtOnce) {
  std::vector<fs::path> seen(50);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector sized beforehand, so no lock is needed.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = user_data_dir(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<fs::path>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0], data_dir());
  EXPECT_TRUE(fs::is_directory(data_dir()));

  // Later callers neither see a changed environment nor create the folder again.
  fs::remove(data_dir());
  testenv::EnvVar other("HOME", (root() / "elsewhere").string());
  EXPECT_EQ(user_data_dir(), data_dir());
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(DataDir, UncreatablePathIsStillReturned) {
  testenv::write_bytes(root() / "file", "x");
  // No folder can be made below a plain file, yet the caller gets the path and no error.
  testenv::EnvVar hv("HOME", (root() / "file").string());
  EXPECT_EQ(user_data_dir(), root() / "file" / ".kiru");
}

}  // namespace
}  // namespace kiru::vault
