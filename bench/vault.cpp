// Cost of vault reads (served from memory) and writes (a 100,000-round key
// derivation, encryption and a whole-file write each), and of data protection.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/protect.h"
#include "vault/vault_store.h"

namespace {

namespace fs = std::filesystem;

// A throw-away HOME holding a vault of `entries` keys.
struct BenchHome {
  fs::path root;
  explicit BenchHome(int entries) {
    // A mutable string, because mkdtemp writes the chosen name over the X's in place.
    std::string tmpl = (fs::temp_directory_path() / "kiru-bench-vault-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::unsetenv("XDG_DATA_HOME");
    kiru::vault::testing::reset();
    kiru::vault::vault_set_file_path(root / ".kiru" / "vault.enc");
    for (int i = 0; i < entries; ++i) {
      (void)kiru::vault::vault_entry_set("key." + std::to_string(i), std::string(64, 'v'));
    }
  }
  ~BenchHome() {
    kiru::vault::testing::reset();
    // The error-code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_VaultGet(benchmark::State& state) {
  BenchHome home(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kiru::vault::vault_entry_get("key.0"));
}
BENCHMARK(BM_VaultGet)->Arg(1)->Arg(10);

// Overwrites one existing key, so the vault keeps its size throughout and the arguments 1 and 100
// show how the cost of a write depends on the number of entries.
void BM_VaultSet(benchmark::State& state) {
  BenchHome home(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = kiru::vault::vault_entry_set("key.0", "new value");
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_VaultSet)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// The home has no entries; only the protection calls are timed.
void BM_ProtectRoundTrip(benchmark::State& state) {
  BenchHome home(0);
  std::string data(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    auto blob = kiru::platform::dpapi_protect(data);
    benchmark::DoNotOptimize(kiru::platform::dpapi_unprotect(*blob));
  }
  // Counts the data once per iteration although it is both protected and unprotected, so the rate
  // is for the round trip.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProtectRoundTrip)->Arg(256)->Arg(1 << 20);

}  // namespace

// No shared scratch home is needed, since each benchmark makes its own BenchHome.
BENCHMARK_MAIN();
