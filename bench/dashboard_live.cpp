// The live dashboard end to end against a fake bank on 127.0.0.1 (client
// certificate checked): 10 accounts whose balance and transaction replies each
// take 200 ms. The loads overlap, so a call takes about one reply's time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bank/dashboard.h"
#include "bank/records.h"
#include "common/base64.h"
#include "common/json.h"
#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"
#include "platform/protect.h"
#include "scratch_home.h"
#include "vault/vault_store.h"

namespace {

namespace bank = kiru::bank;
namespace fakes = kiru::fakes;
namespace json = kiru::json;

// Measures how long load_live_dashboard waits on the bank. The setup starts a local HTTPS server,
// points the program at it through environment variables, then stores the client certificate, its
// key and one enrollment holding the accounts. All of this must be in place before the timed loop,
// and the server is a local of the benchmark so that it outlives every call.
constexpr int LIVE_ACCOUNTS = 10;

void BM_LiveDashboard(benchmark::State& state) {
  kiru::bench::fresh_store();
  const auto& pki = fakes::TestPki::shared();
  ::setenv("KIRU_CA_FILE", pki.ca_file().c_str(), 1);
  fakes::FakeServerOptions options;
  options.client_ca_pem = pki.ca.cert_pem;
  fakes::FakeHttpsServer server(options);
  ::setenv("KIRU_TELLER_API_URL", server.base_url().c_str(), 1);

  json::Value accounts = json::Value::array();
  for (int a = 0; a < LIVE_ACCOUNTS; ++a) {
    // One id names the account in the enrollment and in its two server paths, which is what lets
    // each load find its reply.
    std::string id = fmt::format("acc_{}", a);
    accounts.push_back({{"id", id}, {"name", id}, {"last_four", "0000"}, {"type", "depository"},
                        {"subtype", "checking"}, {"institution", "Bench Bank"}});
    fakes::FakeResponse balance =
        fakes::FakeResponse::json(200, R"({"available":"100.00","ledger":"100.00"})");
    // Ten accounts with two delayed replies each add up to 4 s if loaded one after another, so a
    // figure near 200 ms shows that they overlap.
    balance.delay = std::chrono::milliseconds(200);
    fakes::FakeResponse page = fakes::FakeResponse::json(200, "[]");
    page.delay = std::chrono::milliseconds(200);
    server.on("GET", "/accounts/" + id + "/balances", balance);
    server.on("GET", "/accounts/" + id + "/transactions", page);
  }
  (void)kiru::vault::vault_entry_set(bank::KEY_CERT_PEM, kiru::base64::encode(pki.client.cert_pem));
  (void)kiru::vault::vault_entry_set(
      bank::KEY_KEY_PEM, kiru::base64::encode(*kiru::platform::dpapi_protect(pki.client.key_pem)));
  (void)bank::save_enrollments({json::Value{
      {"enrollment_id", "enr_bench"},
      {"institution_name", "Bench Bank"},
      {"access_token_encrypted", kiru::base64::encode(*kiru::platform::dpapi_protect("tok_bench"))},
      {"accounts", accounts}}});

  // The duplicate is taken before descriptor 2 is replaced, as the real standard error could not
  // be restored otherwise.
  const int saved = ::dup(2);
  FILE* null = std::fopen("/dev/null", "w");
  ::dup2(::fileno(null), 2);
  std::fclose(null);
  size_t loaded = 0;
  for (auto _ : state) {
    auto answer = bank::load_live_dashboard();
    // A failed load counts as 0, and only the last call's count reaches the counter.
    loaded = answer ? (*answer)["accounts"].size() : 0;
    benchmark::DoNotOptimize(loaded);
  }
  ::dup2(saved, 2);
  ::close(saved);
  state.counters["accounts"] = static_cast<double>(loaded);
}
BENCHMARK(BM_LiveDashboard)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "dashboard_live"); }
