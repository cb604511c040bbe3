// The vault tests' scratch HOME (tests/support) with the vault's own files.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/data_dir.h"
#include "platform/protect.h"
#include "support/files.h"
#include "support/scratch_home.h"
#include "vault/vault_store.h"

namespace kiru::testenv {

namespace fs = std::filesystem;

// The scratch HOME of every vault test, with the vault's own files.
class VaultHome : public test::ScratchHomeTest {
 protected:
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
};

}  // namespace kiru::testenv
