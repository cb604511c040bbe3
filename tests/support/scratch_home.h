// A scratch HOME in a temporary folder: HOME points into it, USERPROFILE,
// XDG_DATA_HOME, the session bus and KIRU_PROTECT_KEY_STORE are unset (so the data
// directory and the protection key file both land inside it), and every
// process-wide state is reset when it starts and when it ends. The variables are restored and the folder removed afterwards.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/env.h"
#include "support/run_kiru.h"

namespace kiru::test {

// A fresh temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScratchHome {
 public:
  ScratchHome();
  ~ScratchHome();
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  // The temporary folder; HOME is its "home" folder.
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path data_dir() const { return home() / ".kiru"; }

  // The environment a child process needs to use this HOME.
  EnvChanges env() const;
  // Runs `kiru invoke COMMAND ARGS` with this HOME and the `extra` changes; this
  // process lets go of the store first, so the program opens the database itself.
  RunResult invoke(const std::string& command, const json::Value& args = json::Value::object(),
                   const EnvChanges& extra = {}) const;

 private:
  TempDir dir_;
  EnvVar home_{"HOME", std::nullopt};
  EnvVar profile_{"USERPROFILE", std::nullopt};
  EnvVar xdg_{"XDG_DATA_HOME", std::nullopt};
  // Keeps tests out of the desktop's login keyring: the key lands in the key file.
  EnvVar bus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  EnvVar key_store_{"KIRU_PROTECT_KEY_STORE", std::nullopt};
};

// A test fixture with a ScratchHome for each test.
class ScratchHomeTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch_.emplace(); }
  void TearDown() override { scratch_.reset(); }

  std::filesystem::path root() const { return scratch_->root(); }
  std::filesystem::path home() const { return scratch_->home(); }
  std::filesystem::path data_dir() const { return scratch_->data_dir(); }
  // Variables every invoke of the fixture sets; a derived fixture may add its own.
  virtual EnvChanges invoke_env() const { return {}; }
  // `kiru invoke` with this HOME, the fixture's variables and then `extra`.
  RunResult invoke(const std::string& command, const json::Value& args = json::Value::object(),
                   const EnvChanges& extra = {}) const {
    EnvChanges changes = invoke_env();
    for (const auto& [name, value] : extra) changes[name] = value;
    return scratch_->invoke(command, args, changes);
  }
  // The resolved JSON of an invoke that must succeed (exit status 0); a standard
  // output that is not JSON comes back as the text "unparsable: OUT".
  json::Value resolved(const std::string& command,
                       const json::Value& args = json::Value::object()) const {
    RunResult r = invoke(command, args);
    EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
    return json::parse(r.out).value_or(json::Value("unparsable: " + r.out));
  }

 private:
  std::optional<ScratchHome> scratch_;
};

}  // namespace kiru::test
