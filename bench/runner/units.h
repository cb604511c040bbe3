// Benchmark files compiled together into one program (see bench/CMakeLists.txt).
// Each file is a unit: its registrations are held back until the program knows
// which unit it runs, and the file's main becomes that unit's entry point.
#pragma once
#include <benchmark/benchmark.h>

namespace kiru::bench_runner {

using Main = int (*)(int, char**);

// Starts the unit `name`: the benchmark registrations that follow belong to it.
bool begin_unit(const char* name, Main main);

}  // namespace kiru::bench_runner

namespace benchmark::internal {

// Stands in for RegisterBenchmarkInternal inside the units: keeps `b` with the
// unit being initialised instead of registering it.
Benchmark* kiru_bench_hold(Benchmark* b);

}  // namespace benchmark::internal
