// A CSV import of a generated 100,000-row bank file into a store that already
// holds 10,000 transactions: preview, mapping, validation and commit, each
// timed on its own. Every run starts from a freshly filled store in a scratch
// HOME; reports rows per second per step, the four steps' total in wall and in
// CPU seconds (the wall time says little on a loaded machine) and the process's
// peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "ledger/csv_import.h"
#include "scratch_home.h"
#include "store/transactions.h"

namespace {

using kiru::store::CachedTransaction;
using Clock = std::chrono::steady_clock;

constexpr int FILE_ROWS = 100'000;
constexpr int STORED = 10'000;

std::vector<CachedTransaction> stored_rows() {
  std::vector<CachedTransaction> rows;
  rows.reserve(STORED);
  for (int i = 0; i < STORED; ++i) {
    CachedTransaction t;
    t.id = fmt::format("txn_{:08}", i);
    t.account_id = fmt::format("acc_{}", i % 3);
    t.amount = fmt::format("-{}.{:02}", i % 400, i % 100);
    t.date = fmt::format("2024-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
    t.description = fmt::format("CARD PURCHASE STORE #{}", i);
    t.category = "general";
    t.tx_type = "card_payment";
    t.status = "posted";
    rows.push_back(std::move(t));
  }
  return rows;
}

// Date, description, amount, type; every tenth row repeats a stored transaction.
std::string bank_file() {
  std::string text = "Date,Description,Amount,Transaction Type,Category\n";
  for (int i = 0; i < FILE_ROWS; ++i) {
    if (i % 10 == 0) {
      const int s = i % STORED;
      text += fmt::format("{:02}/{:02}/2024,\"CARD PURCHASE STORE #{}\",{}.{:02},debit,Shopping\n",
                          1 + s % 12, 1 + s % 28, s, s % 400, s % 100);
    } else {
      text += fmt::format("{:02}/{:02}/2025,\"Merchant {}, Main St.\",\"${},{:03}.{:02}\",{},Groceries\n",
                          1 + i % 12, 1 + i % 28, i, i % 7, i % 1000, i % 100,
                          i % 3 == 0 ? "credit" : "debit");
    }
  }
  return text;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_CsvImportFourSteps(benchmark::State& state) {
  const auto stored = stored_rows();
  const std::string path = (kiru::bench::scratch_home() / "bank.csv").string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bank_file();
  }
  const kiru::json::Value mapping = {{"date_col", 0}, {"description_col", 1}, {"amount_col", 2},
                                     {"transaction_type_col", 3}, {"category_col", 4}};
  double step_seconds[4] = {0, 0, 0, 0};
  double cpu_total = 0;
  double timed_before = 0;
  for (auto _ : state) {
    kiru::bench::fresh_store();
    kiru::store::upsert_transactions(stored);

    const double cpu_start = cpu_seconds();
    auto start = Clock::now();
    auto preview = kiru::ledger::preview_import(path, "bank");
    step_seconds[0] += seconds_since(start);
    if (!preview || (*preview)["row_count"] != FILE_ROWS) {
      state.SkipWithError("the preview did not stage every row");
      break;
    }
    const std::string job = (*preview)["job_id"];

    start = Clock::now();
    auto mapped = kiru::ledger::map_import_job(job, mapping);
    step_seconds[1] += seconds_since(start);
    if (!mapped || (*mapped)["mapped_count"] != FILE_ROWS) {
      state.SkipWithError("the mapping did not map every row");
      break;
    }

    start = Clock::now();
    auto validated = kiru::ledger::validate_import_job(job);
    step_seconds[2] += seconds_since(start);
    if (!validated || (*validated)["duplicate_count"] != FILE_ROWS / 10) {
      state.SkipWithError("the validation did not find the repeated rows");
      break;
    }

    start = Clock::now();
    auto committed = kiru::ledger::commit_import_job(job, kiru::json::Value::object());
    step_seconds[3] += seconds_since(start);
    cpu_total += cpu_seconds() - cpu_start;
    if (!committed || (*committed)["committed_count"] != FILE_ROWS - FILE_ROWS / 10) {
      state.SkipWithError("the commit did not write every new row");
      break;
    }
    const double total = step_seconds[0] + step_seconds[1] + step_seconds[2] + step_seconds[3];
    state.SetIterationTime(total - timed_before);
    timed_before = total;
  }
  const double runs = static_cast<double>(state.iterations());
  const char* names[4] = {"preview_rows_per_s", "map_rows_per_s", "validate_rows_per_s",
                          "commit_rows_per_s"};
  for (int i = 0; i < 4; ++i) {
    state.counters[names[i]] = step_seconds[i] > 0 ? FILE_ROWS * runs / step_seconds[i] : 0;
  }
  state.counters["four_steps_s"] =
      (step_seconds[0] + step_seconds[1] + step_seconds[2] + step_seconds[3]) / runs;
  state.counters["four_steps_cpu_s"] = cpu_total / runs;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_CsvImportFourSteps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "csv_import"); }
