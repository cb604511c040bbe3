/*
 * Works out the data directory once, under a lock, and hands the kept path to later callers.
 */
#include "vault/data_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace kiru::vault {
namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_dir;

std::filesystem::path compute() {
  // An empty variable counts as unset, so an empty USERPROFILE falls through to HOME.
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::filesystem::path(v) / ".kiru";
  }
  return std::filesystem::path(".") / ".kiru";
}

}  // namespace

std::filesystem::path user_data_dir() {
  std::lock_guard lock(g_mutex);
  if (!g_dir) g_dir = compute();
  std::error_code ec;
  // Checked on every call, so a directory deleted meanwhile is made again; the path is returned
  // even when that fails.
  if (!std::filesystem::exists(*g_dir, ec)) {
    std::filesystem::create_directories(*g_dir, ec);
    ::chmod(g_dir->c_str(), 0700);
  }
  return *g_dir;
}

void reset_user_data_dir_for_tests() {
  std::lock_guard lock(g_mutex);
  g_dir.reset();
}

}  // namespace kiru::vault
