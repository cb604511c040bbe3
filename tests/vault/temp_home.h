// A fresh HOME in a temporary folder for each test, with the vault store, the data
// directory and the protection identity reset around it.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/protect.h"
#include "vault/data_dir.h"
#include "vault/vault_store.h"

namespace kiru::testenv {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Sets or unsets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~EnvVar() { set(old_); }
  void set(const std::optional<std::string>& v) {
    if (v) ::setenv(name_, v->c_str(), 1);
    else ::unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kiru-vault-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    fs::create_directories(home());
    home_var_.set(home().string());
    reset_all();
  }
  void TearDown() override {
    reset_all();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static void reset_all() {
    vault::testing::reset();
    vault::reset_user_data_dir_for_tests();
    platform::testing::set_identity(std::nullopt, std::nullopt);
  }

  fs::path root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path data_dir() const { return home() / ".kiru"; }
  fs::path vault_file() const { return data_dir() / "vault.enc"; }
  fs::path backup_file() const { return data_dir() / "vault.enc.bak"; }

  // Forgets the map so the next operation loads the file again.
  void reload() const { vault::vault_set_file_path(vault_file()); }

  // Files in the data directory whose name starts with `prefix`.
  std::vector<fs::path> files_starting(const std::string& prefix) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_dir(), ec)) {
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    }
    return out;
  }

 private:
  fs::path root_;
  EnvVar home_var_{"HOME", std::nullopt};
  EnvVar profile_var_{"USERPROFILE", std::nullopt};
  EnvVar xdg_var_{"XDG_DATA_HOME", std::nullopt};
};

}  // namespace kiru::testenv
