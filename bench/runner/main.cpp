// Entry point of a program that holds several benchmark files. It runs one of
// them: the one its name says (build/bench/kiru_bench_NAME is a link to it), or
// the one its first argument names. Only that file's benchmarks are registered,
// and that file's own main runs with the remaining arguments.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "program_heap.h"
#include "units.h"

namespace kiru::bench_runner {
namespace {

struct Unit {
  std::string name;
  Main main = nullptr;
  std::vector<benchmark::internal::Benchmark*> held;
};

// Filled during static initialisation, so built on first use.
std::vector<Unit>& units() {
  static std::vector<Unit> all;
  return all;
}

Unit* find(std::string_view name) {
  for (Unit& u : units()) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

std::string_view base_name(const char* path) {
  std::string_view p(path);
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

bool begin_unit(const char* name, Main main) {
  units().push_back(Unit{name, main, {}});
  return true;
}

}  // namespace kiru::bench_runner

namespace benchmark::internal {

Benchmark* kiru_bench_hold(Benchmark* b) {
  kiru::bench_runner::units().back().held.push_back(b);
  return b;
}

}  // namespace benchmark::internal

int main(int argc, char** argv) {
  using namespace kiru::bench_runner;
  // Before any thread starts, and with the arguments as given.
  kiru::bench::start_with_program_heap(argv);
  constexpr std::string_view prefix = "kiru_bench_";
  const std::string_view self = argc > 0 ? base_name(argv[0]) : std::string_view();
  Unit* unit = nullptr;
  if (self.starts_with(prefix)) unit = find(self.substr(prefix.size()));
  if (unit == nullptr && argc > 1 && (unit = find(argv[1])) != nullptr) {
    // The unit's name stands where its program's name would.
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (unit == nullptr) {
    std::fprintf(stderr, "usage: %s NAME [BENCHMARK OPTIONS], or run build/bench/kiru_bench_NAME\nNAME:",
                 argc > 0 ? argv[0] : "kiru_bench");
    for (const Unit& u : units()) std::fprintf(stderr, " %s", u.name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  for (benchmark::internal::Benchmark* b : unit->held) benchmark::internal::RegisterBenchmarkInternal(b);
  return unit->main(argc, argv);
}
