/*
 * Works out the data directory from the environment and remembers it for the process. One mutex
 * covers computing, creating and resetting the path, so callers get a copy of a settled value.
 */
#include "platform/data_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/text.h"
#include "common/process_state.h"

namespace kiru::platform {
namespace {

namespace fs = std::filesystem;

std::mutex g_mutex;
std::optional<fs::path> g_dir;

}  // namespace

fs::path current_user_data_dir() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && text::is_valid_utf8(v)) return fs::path(v) / ".kiru";
  }
  return fs::path(".") / ".kiru";
}

void create_user_data_dir(const fs::path& dir) {
  std::error_code ec;
  // Parents get default permissions; only the last folder is made with 0700. One that already
  // exists keeps its mode, as mkdir then fails and changes nothing.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
}

fs::path user_data_dir() {
  // Callers arriving together wait here, so the folder is made exactly once.
  std::lock_guard lock(g_mutex);
  if (!g_dir) {
    g_dir = current_user_data_dir();
    create_user_data_dir(*g_dir);
  }
  return *g_dir;
}

void reset_user_data_dir_for_tests() {
  std::lock_guard lock(g_mutex);
  g_dir.reset();
}

// Registered during static initialisation, so a reset of process state also forgets the directory.
const bool DATA_DIR_STATE_REGISTERED = process_state::add(&reset_user_data_dir_for_tests);

}  // namespace kiru::platform
