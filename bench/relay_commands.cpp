// The phone's command set over a scratch HOME: finance_dashboard from a store of
// 100,000 transactions over 10 accounts, including the compact reply text the
// session sends, and job_list of 500 schedules. Reports peak resident memory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "mobile/relay_commands.h"
#include "relay/session.h"
#include "scratch_home.h"
#include "schedules/schedule.h"
#include "schedules/store.h"
#include "store/accounts.h"
#include "store/transactions.h"
#include "xorshift.h"

namespace {

constexpr int ROWS = 100'000;
constexpr int ACCOUNTS = 10;
constexpr int SCHEDULES = 500;

// Runs once per process; both dashboard benchmarks read the same store. The scratch HOME has to be
// in place first, because fresh_store deletes the .kiru folder in it.
void fill_store() {
  static const bool filled = [] {
    kiru::bench::fresh_store();
    std::vector<kiru::json::Value> accounts;
    // The ids acc_0 to acc_9 are the ones the rows below draw from. Both use ACCOUNTS, so each
    // transaction belongs to a saved account.
    for (int a = 0; a < ACCOUNTS; ++a) {
      accounts.push_back({{"id", fmt::format("acc_{}", a)},
                          {"name", fmt::format("Account {}", a)},
                          {"last_four", "1234"},
                          {"type", "depository"},
                          {"subtype", "checking"},
                          {"institution", "Bank"},
                          {"enrollment_id", "enr_1"},
                          {"balance_available", "100.00"},
                          {"balance_ledger", "100.00"}});
    }
    kiru::store::save_cached_accounts(accounts);
    std::vector<kiru::store::CachedTransaction> rows;
    kiru::bench::XorShift random(0x51ED270B27D3C0A5ull);
    for (int i = 0; i < ROWS; ++i) {
      const uint64_t r = random.next();
      kiru::store::CachedTransaction t;
      t.id = fmt::format("txn_{:08}", i);
      t.account_id = fmt::format("acc_{}", r % ACCOUNTS);
      // Days stop at 28, so the date is valid in any month. The years are fixed at 2024 and 2025
      // and the rows are in no date order, so the data does not depend on the clock.
      t.date = fmt::format("{}-{:02}-{:02}", 2024 + (r >> 8) % 2, 1 + (r >> 12) % 12, 1 + (r >> 16) % 28);
      t.description = fmt::format("CARD PURCHASE STORE #{}", (r >> 20) % 1000);
      t.amount = fmt::format("-{}.{:02}", (r >> 32) % 300, (r >> 40) % 100);
      // About one row in fifty is pending, some 2,000 in all.
      t.status = (r >> 48) % 50 == 0 ? "pending" : "posted";
      t.tx_type = "card_payment";
      rows.push_back(std::move(t));
    }
    kiru::store::upsert_transactions(rows);
    return true;
  }();
  (void)filled;
}

// Linux gives ru_maxrss in KiB, so 204,800 is shown as 200 MiB. It is the peak since the process
// started and never falls: it includes filling the store and any benchmark that ran before. Run
// one benchmark per process to compare them.
void report_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// What the session does for the phone: the answer, then the reply text it sends.
void BM_FinanceDashboard(benchmark::State& state) {
  fill_store();
  const kiru::mobile::RelayCalls calls = kiru::mobile::default_relay_calls();
  size_t bytes = 0;
  for (auto _ : state) {
    kiru::relay::RelayAnswer answer = kiru::mobile::answer_relay_command("finance_dashboard", {}, calls);
    // The text is taken out of the answer, which is not used again; each iteration asks for a new
    // one. The request id goes into this step, so its cost is timed too.
    const std::string reply = kiru::relay::relay_answer_reply_text(std::move(answer).take_text(), "req_1");
    bytes = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  // The size of the last reply only; each iteration sends the same request.
  state.counters["reply_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  report_memory(state);
}
// CPU time is taken for the whole process, so work on other threads counts, while the iteration
// count follows the wall time.
BENCHMARK(BM_FinanceDashboard)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same answer built as a JSON value (dispatch_relay_command), then dumped.
void BM_FinanceDashboardValue(benchmark::State& state) {
  fill_store();
  const kiru::mobile::RelayCalls calls = kiru::mobile::default_relay_calls();
  size_t bytes = 0;
  for (auto _ : state) {
    // No request id is passed on this path, so reply_MiB is the size of the dumped answer and not
    // of the reply text that BM_FinanceDashboard measures.
    const std::string reply = kiru::json::dump(kiru::mobile::dispatch_relay_command("finance_dashboard", {}, calls));
    bytes = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  report_memory(state);
}
BENCHMARK(BM_FinanceDashboardValue)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_JobList(benchmark::State& state) {
  // Guards against the library calling this function repeatedly: without it each call would add
  // another 500 schedules and the list would grow between measurements.
  static const bool made = [] {
    for (int i = 0; i < SCHEDULES; ++i) {
      (void)kiru::schedules::create_schedule(fmt::format("Job {}", i), "What did I spend today?", "0 9 * * *", "daily");
    }
    return true;
  }();
  (void)made;
  // Default-constructed, where the dashboard benchmarks use default_relay_calls().
  const kiru::mobile::RelayCalls calls;
  // Times building the JSON value only; it is not dumped to text here.
  for (auto _ : state) benchmark::DoNotOptimize(kiru::mobile::dispatch_relay_command("job_list", {}, calls));
  report_memory(state);
}
BENCHMARK(BM_JobList)->Unit(benchmark::kMillisecond);

}  // namespace

// Sets HOME before any benchmark runs, so the store and the schedules are not made in the user's
// own.
int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "relay_commands"); }
