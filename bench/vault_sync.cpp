// Vault sync without the network: preparing a push of 50 enrollments (load the
// key, collect the payload, seal it) and opening and applying that bundle, with
// the key derivation alone beside both. Runs against a scratch HOME.
#include <benchmark/benchmark.h>

#include <string>

#include "cloud/vault_sync_bundle.h"
#include "cloud/vault_sync_key.h"
#include "cloud/vault_sync_payload.h"
#include "common/base64.h"
#include "common/json.h"
#include "platform/protect.h"
#include "scratch_home.h"
#include "vault/vault_store.h"

namespace {

namespace cloud = kiru::cloud;
namespace json = kiru::json;

constexpr int ENROLLMENTS = 50;

// The form in which the private key and the access tokens are stored: protected bytes as base64
// text. The result is dereferenced unchecked, so protection has to work on the machine that runs
// this.
std::string protected_b64(std::string_view text) {
  return kiru::base64::encode(*kiru::platform::dpapi_protect(text));
}

// Starts from an empty store and ends with a sync key, which both benchmarks load afterwards. The
// certificate is only base64 encoded, while the private key is protected first.
void store_credentials() {
  kiru::bench::fresh_store();
  (void)kiru::vault::vault_entry_set("teller.app_id", "app_bench_0001");
  (void)kiru::vault::vault_entry_set("teller.cert_pem", kiru::base64::encode(std::string(1500, 'C')));
  (void)kiru::vault::vault_entry_set("teller.key_pem", protected_b64(std::string(1700, 'K')));
  json::Value list = json::Value::array();
  for (int e = 0; e < ENROLLMENTS; ++e) {
    json::Value accounts = json::Value::array();
    for (int a = 0; a < 3; ++a) {
      accounts.push_back({{"id", fmt::format("acc_{}_{}", e, a)}, {"name", "Checking"}, {"last_four", "1234"},
                          {"type", "depository"}, {"subtype", "checking"}, {"institution", "Bank"}});
    }
    // Zero padding gives every token the same length, "token_" and 40 digits, 46 characters, so
    // all enrollments weigh the same. With three accounts each, the payload holds 150 accounts.
    list.push_back({{"enrollment_id", fmt::format("enr_{:02}", e)},
                    {"institution_name", "Bank"},
                    {"access_token_encrypted", protected_b64(fmt::format("token_{:040}", e))},
                    {"accounts", accounts}});
  }
  (void)kiru::vault::vault_entry_set("teller.enrollments", json::dump(list));
  (void)cloud::generate_sync_key();
}

// The key is loaded again in every iteration, so its cost is part of the figure, as are collecting
// and sealing the payload.
void BM_PreparePush(benchmark::State& state) {
  store_credentials();
  for (auto _ : state) {
    auto key = cloud::load_sync_key();
    auto payload = cloud::collect_sync_payload();
    auto bundle = cloud::encrypt_sync_payload(*payload, *key);
    benchmark::DoNotOptimize(bundle->ciphertext.data());
  }
}
BENCHMARK(BM_PreparePush)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_OpenAndApply(benchmark::State& state) {
  store_credentials();
  auto key = cloud::load_sync_key();
  // Sealed once before the loop, and every iteration opens this same bundle. It was collected from
  // the store it is applied to, so the timing covers applying credentials that are already there,
  // not adding new ones.
  auto bundle = cloud::encrypt_sync_payload(*cloud::collect_sync_payload(), *key);
  for (auto _ : state) {
    auto payload = cloud::decrypt_vault_bundle(*bundle, *key);
    auto applied = cloud::apply_sync_payload(*payload);
    benchmark::DoNotOptimize(applied.has_value());
  }
}
BENCHMARK(BM_OpenAndApply)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Fixed inputs of 32 and 16 bytes; no store is filled, as the derivation needs nothing from it.
void BM_KeyDerivation(benchmark::State& state) {
  const std::string password(32, 'p'), salt(16, 's');
  for (auto _ : state) benchmark::DoNotOptimize(cloud::derive_aes256_key(password, salt));
}
BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

// store_credentials replaces the vault's credentials, hence the scratch home.
int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "vault_sync"); }
