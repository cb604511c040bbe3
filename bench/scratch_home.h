// A scratch HOME for benchmarks that touch the store: made before the runs,
// emptied between them on request, removed at the end. With KIRU_BENCH_KEEP_HOME
// set it is kept and its path printed, so `kiru invoke` can be timed on the same
// store (HOME=that path).
#pragma once
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <cstdio>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/data_dir.h"
#include "program_heap.h"
#include "store/connection.h"

namespace kiru::bench {

inline std::filesystem::path& scratch_home() {
  static std::filesystem::path home;
  return home;
}

// A new, empty database file.
inline void fresh_store() {
  store::reset_cache_db_for_tests();
  std::error_code ec;
  std::filesystem::remove_all(scratch_home() / ".kiru", ec);
  platform::reset_user_data_dir_for_tests();
}

// The whole main of such a benchmark program.
inline int run_in_scratch_home(int argc, char** argv, std::string_view name) {
  start_with_program_heap(argv);
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("kiru-bench-" + std::string(name) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  scratch_home() = pattern;
  ::setenv("HOME", pattern.c_str(), 1);
  ::unsetenv("USERPROFILE");
  platform::reset_user_data_dir_for_tests();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  store::reset_cache_db_for_tests();
  if (const char* keep = ::getenv("KIRU_BENCH_KEEP_HOME"); keep != nullptr && *keep != '\0') {
    std::fprintf(stderr, "scratch HOME kept: %s\n", scratch_home().c_str());
    return 0;
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch_home(), ec);
  return 0;
}

}  // namespace kiru::bench
