// The question engine over a generated store of 100,000 transactions of the last
// two years on 8 accounts (dated back from the real today: the program run below
// reads the real clock): the loader alone, the question engine in this process (loader
// included), and the path a user takes, `kiru invoke teller_chat`, run as a child
// process; its CPU time is reported beside the wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time.h"
#include "questions/engine.h"
#include "scratch_home.h"
#include "store/cached_transactions.h"
#include "store/connection.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "xorshift.h"

// POSIX leaves this declaration to the program. It is passed to the child below, which so inherits
// the scratch HOME.
extern char** environ;

namespace {

constexpr int ROWS = 100'000;

// Runs its body once per process, however often the library re-enters a benchmark. It needs
// scratch_home() to be set already, because fresh_store deletes the .kiru folder under that path.
void fill_store() {
  static const bool filled = [] {
    kiru::bench::fresh_store();
    const char* const shapes[] = {"SQ *BLUE BOTTLE COFFEE {}",    "AMZN Mktp US*{} SEATTLE WA",
                                  "NETFLX.COM 866-579-7172 CA",    "WALMART STORE #{} AUSTIN TX",
                                  "UBER *TRIP HELP.UBER.COM {}",   "ACME CORP DES:PAYROLL ID:{}",
                                  "POS DEBIT SHELL OIL {} HOUSTON", "CHECKCARD 0412 WHOLEFDS MKT {}"};
    // Runs parallel to shapes: the same index picks both, so 5 is the payroll text with "Income".
    // Reordering one list alone would give descriptions the wrong category.
    const char* const categories[] = {"Food & Dining", "Shopping",       "Entertainment", "Groceries",
                                      "Transportation", "Income",        "Transportation", "Groceries"};
    // Ages in days stay the same from run to run, but the dates move with the clock, so how many
    // rows fall in "this month" depends on the day of the run.
    const int64_t today = kiru::time::days_from_civil(kiru::time::today());
    std::vector<kiru::store::CachedTransaction> rows;
    std::vector<kiru::store::TxIntelligence> intel;
    kiru::bench::XorShift random(0x51ED270B27D3C0A5ull);
    for (int i = 0; i < ROWS; ++i) {
      const uint64_t r = random.next();
      const unsigned kind = r % 8;
      kiru::store::CachedTransaction t;
      t.id = fmt::format("txn_{:08}", i);
      t.account_id = fmt::format("acct_{}", (r >> 8) % 8);
      t.date = kiru::time::format_ymd(kiru::time::civil_from_days(today - static_cast<int64_t>(i) * 730 / ROWS));
      // With 300 numbers for seven patterns and one fixed text, there are at most 2,101 different
      // descriptions, so merchants repeat heavily.
      t.description = fmt::format(fmt::runtime(shapes[kind]), (r >> 16) % 300);
      // Payroll rows are a fixed 2500.00 in; the rest run from -0.00 to -299.99. The :02 keeps
      // cents at two digits, so 5 is written as "05".
      t.amount = kind == 5 ? "2500.00" : fmt::format("-{}.{:02}", (r >> 32) % 300, (r >> 40) % 100);
      t.category = "general";
      t.status = "posted";
      t.tx_type = "card_payment";
      // Has to come before the push_back below, which moves t away and its id with it.
      intel.push_back({t.id.str(), kind == 5 ? "income" : "expense", "", categories[kind], ""});
      rows.push_back(std::move(t));
    }
    kiru::store::upsert_transactions(rows);
    kiru::store::save_tx_intelligence(intel);
    return true;
  }();
  (void)filled;
}

// Benchmarks pick an entry by index through DenseRange(0, 5), so a question added here is not run
// until both ranges grow. No generated description contains Starbucks.
const char* const QUESTIONS[] = {"how much did I spend this month", "How much did I spend at Starbucks last month?",
                                 "How much did I spend at walmrat?", "any duplicate charges?", "recurring bills",
                                 "show charges over $100"};

void BM_EnsureCached(benchmark::State& state) {
  fill_store();
  for (auto _ : state) benchmark::DoNotOptimize(kiru::store::ensure_cached());
}
BENCHMARK(BM_EnsureCached)->Unit(benchmark::kMillisecond);

void BM_TellerChatInProcess(benchmark::State& state) {
  fill_store();
  const std::string question = QUESTIONS[state.range(0)];
  state.SetLabel(question);
  for (auto _ : state) {
    auto answer = kiru::questions::answer_finance_question(question);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_TellerChatInProcess)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// RUSAGE_CHILDREN covers only children that have ended and been waited for, and it is a running
// total, so callers take the difference of two readings. User and system time are added, whole
// seconds and microseconds apart.
double child_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// `kiru invoke teller_chat {"query": ...}` next to this program's folder.
void BM_TellerChatInvoke(benchmark::State& state) {
  fill_store();
  kiru::store::reset_cache_db_for_tests();  // the child opens the database itself
  // Resolves the link to the real program file and goes up two levels: /b/bench/prog gives
  // /b/kiru.
  const std::string kiru = (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "kiru").string();
  const std::string question = QUESTIONS[state.range(0)];
  // Dumped as JSON rather than pasted together, so quotes in a question would be escaped.
  const std::string args = kiru::json::dump(kiru::json::Value{{"query", question}});
  state.SetLabel(question);
  // Read before the loop so that children of earlier benchmarks are left out of the difference.
  const double cpu_before = child_cpu_seconds();
  for (auto _ : state) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child's output and errors are dropped, so they do not mix with the benchmark report.
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // The list has to end in a null pointer. It points into kiru and args, which both outlive the
    // loop.
    std::vector<char*> argv = {const_cast<char*>(kiru.c_str()), const_cast<char*>("invoke"),
                               const_cast<char*>("teller_chat"), const_cast<char*>(args.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of -1. On failure there is no child to
    // wait for, so the loop is left.
    if (posix_spawn(&pid, kiru.c_str(), &files, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start kiru");
      break;
    }
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    // The wait makes the wall time cover the child's whole run and also adds its CPU time to the
    // RUSAGE_CHILDREN total.
    waitpid(pid, &status, 0);
    // The exit code means something only after a normal exit, so that is checked first; a child
    // killed by a signal counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("kiru invoke failed");
  }
  // Average per run: 0.6 s more CPU time over 5 runs gives 120 ms. The floor of 1 avoids dividing
  // by zero when the loop ended early.
  state.counters["child_cpu_ms_per_run"] =
      (child_cpu_seconds() - cpu_before) * 1000.0 / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
// The count is fixed because the library would otherwise choose it from this process's own CPU
// time, which is small while it waits for the child, and start far more processes.
BENCHMARK(BM_TellerChatInvoke)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "question_commands"); }
