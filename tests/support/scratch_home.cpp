/*
 * Makes and removes the temporary folder, and resets the process-wide state at both ends of a
 * scratch home's life.
 */
#include "support/scratch_home.h"

#include <cstdlib>

#include "common/process_state.h"
#include "common/process_state_testing.h"
#include "support/process_state.h"

namespace kiru::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kiru-test-XXXXXX").string();
  // mkdtemp fills in the X's inside `pattern` itself, so `path_` is taken from it only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScratchHome::ScratchHome() {
  std::filesystem::create_directories(home());
  home_.set(home().string());
  reset_process_state();
}

// Runs before the members are destroyed, so HOME and the folder are still in place here.
ScratchHome::~ScratchHome() { reset_process_state(); }

EnvChanges ScratchHome::env() const {
  return {{"HOME", home().string()}, {"USERPROFILE", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
}

RunResult ScratchHome::invoke(const std::string& command, const json::Value& args,
                              const EnvChanges& extra) const {
  process_state::release_all();
  EnvChanges changes = env();
  // Applied last, so `extra` wins over the scratch home's own variables.
  for (const auto& [name, value] : extra) changes[name] = value;
  return run_kiru({"invoke", command, json::dump(args)}, changes);
}

}  // namespace kiru::test
