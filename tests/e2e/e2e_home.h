// A temporary HOME for runs of the real program, with every outside address
// pointed at a closed loopback port so no command can reach the network.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_kiru.h"
#include "support/scratch_home.h"

namespace kiru::e2e {

using test::EnvChanges;
using test::RunResult;
using test::run_kiru;

struct Home {
  test::TempDir dir;
  EnvChanges env() const {
    EnvChanges e = {{"HOME", dir.path().string()}, {"USERPROFILE", std::nullopt}};
    for (const char* name : {"KIRU_TELLER_API_URL", "KIRU_CLOUD_AUTH_URL", "KIRU_CLOUD_API_URL",
                             "KIRU_RELAY_URL", "KIRU_ANTHROPIC_API_URL", "KIRU_LOGO_API_URL"}) {
      e[name] = "http://127.0.0.1:9";
    }
    return e;
  }
  std::filesystem::path data_dir() const { return dir.path() / ".kiru"; }
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kiru::e2e
