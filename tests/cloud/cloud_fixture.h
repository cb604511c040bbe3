// The scratch HOME of tests/support with the data directory made, plus small file
// helpers for the session files.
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
#include "support/scratch_home.h"
#include "vault/vault_store.h"

namespace kiru::cloud::testing {

namespace fs = std::filesystem;

using test::read_bytes;
using test::write_bytes;

class CloudHome : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    fs::create_directories(data_dir());
  }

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
    write_bytes(root() / "not-a-dir", "x");
    ::setenv("XDG_DATA_HOME", (root() / "not-a-dir").c_str(), 1);
  }
  void restore_protection() { ::unsetenv("XDG_DATA_HOME"); }
};

}  // namespace kiru::cloud::testing
