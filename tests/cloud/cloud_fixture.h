// A fresh HOME per test with the data directory, vault, store and protection
// identity reset around it, plus small file helpers for the session files.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "cloud/session_files.h"
#include "common/base64.h"
#include "platform/protect.h"
#include "store/connection.h"
#include "platform/data_dir.h"
#include "vault/temp_home.h"
#include "vault/vault_store.h"

namespace kiru::cloud::testing {

namespace fs = std::filesystem;

using testenv::read_bytes;
using testenv::write_bytes;

class CloudHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kiru-cloud-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(home());
    ::setenv("HOME", home().c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::unsetenv("XDG_DATA_HOME");
    reset_all();
    fs::create_directories(data_dir());
  }
  void TearDown() override {
    reset_all();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static void reset_all() {
    store::reset_cache_db_for_tests();
    vault::testing::reset();
    platform::reset_user_data_dir_for_tests();
  }

  fs::path home() const { return root_ / "home"; }
  fs::path data_dir() const { return home() / ".kiru"; }
  fs::path file(std::string_view name) const { return data_dir() / name; }
  bool exists(std::string_view name) const {
    std::error_code ec;
    return fs::symlink_status(file(name), ec).type() != fs::file_type::not_found;
  }

  // The JSON text inside a protected session file, or "unreadable: …".
  std::string unprotected(std::string_view name) const {
    auto inner = unprotect_file_text(read_bytes(file(name)));
    return inner ? *inner : "unreadable: " + inner.error();
  }
  // Writes a session file in protected form.
  void write_protected(std::string_view name, std::string_view json_text) const {
    auto blob = platform::dpapi_protect(json_text);
    ASSERT_TRUE(blob) << blob.error();
    write_bytes(file(name), base64::encode(*blob));
  }
  // Makes every later protection fail: the key folder cannot be created.
  void break_protection() {
    write_bytes(root_ / "not-a-dir", "x");
    ::setenv("XDG_DATA_HOME", (root_ / "not-a-dir").c_str(), 1);
  }
  void restore_protection() { ::unsetenv("XDG_DATA_HOME"); }

  fs::path root_;
};

}  // namespace kiru::cloud::testing
