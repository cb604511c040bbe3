// One cycle of the hourly sync timer over 20 accounts of 5,000 stored transactions
// each, against a loopback fake bank that has nothing new: the bank client, one
// page per account, the store's id reads, the event and the notification check.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bank/records.h"
#include "common/base64.h"
#include "common/json.h"
#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"
#include "platform/protect.h"
#include "scratch_home.h"
#include "shell/startup_task.h"
#include "store/transactions.h"
#include "vault/vault_store.h"

namespace {

using kiru::fakes::FakeResponse;
using kiru::json::Value;

constexpr int ACCOUNTS = 20;
constexpr int ROWS_PER_ACCOUNT = 5'000;
constexpr int PAGE = 250;

std::string account_id(int a) { return fmt::format("acc_{:02}", a); }
std::string row_id(int a, int i) { return fmt::format("txn_{:02}_{:05}", a, i); }

kiru::fakes::FakeHttpsServer* g_bank = nullptr;

// The store, the vault's certificate, key and one enrollment, and the bank's first
// page of every account (all of it already stored), made once.
void ensure_setup() {
  static bool done = false;
  if (done) return;
  kiru::bench::fresh_store();
  std::vector<kiru::store::CachedTransaction> rows;
  rows.reserve(ACCOUNTS * ROWS_PER_ACCOUNT);
  Value accounts = Value::array();
  for (int a = 0; a < ACCOUNTS; ++a) {
    accounts.push_back({{"id", account_id(a)}, {"name", "Checking"}});
    Value page = Value::array();
    for (int i = 0; i < ROWS_PER_ACCOUNT; ++i) {
      kiru::store::CachedTransaction t;
      t.id = row_id(a, i);
      t.account_id = account_id(a);
      t.amount = "-12.50";
      t.date = fmt::format("2025-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
      t.description = "COFFEE SHOP";
      t.status = "posted";
      t.source_type = "teller";
      rows.push_back(std::move(t));
      if (i < PAGE) {
        page.push_back({{"id", row_id(a, i)}, {"amount", "-12.50"}, {"date", "2025-01-01"},
                        {"description", "COFFEE SHOP"}, {"status", "posted"}});
      }
    }
    g_bank->on("GET", "/accounts/" + account_id(a) + "/transactions",
               FakeResponse::json(200, kiru::json::dump(page)));
  }
  kiru::store::upsert_transactions(rows);

  const auto& pki = kiru::fakes::TestPki::shared();
  (void)kiru::vault::vault_entry_set(kiru::bank::KEY_CERT_PEM, kiru::base64::encode(pki.client.cert_pem));
  (void)kiru::vault::vault_entry_set(
      kiru::bank::KEY_KEY_PEM, kiru::base64::encode(*kiru::platform::dpapi_protect(pki.client.key_pem)));
  Value enrollment = {{"enrollment_id", "enr_1"},
                      {"institution_name", "Bank"},
                      {"access_token_encrypted",
                       kiru::base64::encode(*kiru::platform::dpapi_protect("tok"))},
                      {"accounts", accounts}};
  (void)kiru::bank::save_enrollments({enrollment});
  done = true;
}

void BM_HourlySyncCycleNothingNew(benchmark::State& state) {
  ensure_setup();
  kiru::commands::AppHandle app;
  const kiru::shell::StartupSettings settings;
  for (auto _ : state) kiru::shell::run_hourly_sync_cycle(app, settings);
  state.counters["accounts"] = ACCOUNTS;
  state.counters["stored_rows"] = ACCOUNTS * ROWS_PER_ACCOUNT;
}
BENCHMARK(BM_HourlySyncCycleNothingNew)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The data-protection key lands in the scratch HOME's key file.
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("KIRU_PROTECT_KEY_STORE", "file", 1);
  ::setenv("KIRU_LOG", "warn", 1);
  kiru::fakes::TrustTestCa trust;
  kiru::fakes::FakeServerOptions options;
  options.client_ca_pem = kiru::fakes::TestPki::shared().ca.cert_pem;
  kiru::fakes::FakeHttpsServer bank(options);
  g_bank = &bank;
  ::setenv("KIRU_TELLER_API_URL", bank.base_url().c_str(), 1);
  return kiru::bench::run_in_scratch_home(argc, argv, "hourly_sync");
}
