// A CSV import of a generated bank file (dates MM/DD/YYYY, about 5,000
// merchants with store numbers, 30 % of the descriptions quoted with a comma, a
// category column) into a store of 10,000 transactions, 1,000 of which repeat a
// row of the file: preview, mapping, validation and commit, each timed on its
// own, at 100,000 and at 1,000,000 rows.
//  - BM_CsvImportInProcess runs the four steps' bodies in this process.
//  - BM_CsvImportInvoke runs them as the page does, one `kiru invoke` process
//    per step (the program beside this one's folder, or $KIRU_BINARY). At
//    100,000 rows it then times hledger on the same file, when it is installed.
// Every run starts from a freshly filled store in a scratch HOME. Reports rows
// per second per step, the four steps' total in wall and in CPU seconds (the
// wall time says little on a loaded machine) and the peak resident memory (of
// this process, or of the largest of the four processes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ledger/csv_import.h"
#include "scratch_home.h"
#include "store/transactions.h"
#include "xorshift.h"

extern char** environ;

namespace {

using kiru::store::CachedTransaction;
using Clock = std::chrono::steady_clock;

constexpr int STORED = 10'000;
constexpr int REPEATED = 1'000;
constexpr int MERCHANTS = 5'000;
constexpr const char* CATEGORIES[] = {"Groceries", "Dining", "Shopping", "Fuel", "Travel", "Bills"};

// One line of the file: date, description, amount, type, category.
struct FileRow {
  int month, day, cents;
  bool debit, quoted;
  int merchant, store;
};

FileRow file_row(int i) {
  kiru::bench::XorShift rng(0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(i + 1) * 0x2545F4914F6CDD1Dull);
  rng.next();
  const uint64_t r = rng.next();
  return FileRow{1 + static_cast<int>(r % 12),
                 1 + static_cast<int>((r >> 8) % 28),
                 100 + static_cast<int>((r >> 16) % 50'000),
                 (r >> 40) % 5 != 0,
                 (r >> 44) % 10 < 3,
                 static_cast<int>((r >> 24) % MERCHANTS),
                 1 + static_cast<int>((r >> 48) % 400)};
}

std::string description_of(const FileRow& f) {
  return f.quoted ? fmt::format("MERCHANT {} #{}, SPRINGFIELD", f.merchant, f.store)
                  : fmt::format("MERCHANT {} #{}", f.merchant, f.store);
}

// The file row each repeated stored transaction copies.
int repeated_file_row(int j, int file_rows) { return j * (file_rows / REPEATED); }

std::string bank_file(int file_rows) {
  std::string text = "Date,Description,Amount,Transaction Type,Category\n";
  text.reserve(static_cast<size_t>(file_rows) * 56);
  for (int i = 0; i < file_rows; ++i) {
    const FileRow f = file_row(i);
    const std::string description = description_of(f);
    text += fmt::format("{:02}/{:02}/2025,{},{}.{:02},{},{}\n", f.month, f.day,
                        f.quoted ? "\"" + description + "\"" : description, f.cents / 100,
                        f.cents % 100, f.debit ? "debit" : "credit", CATEGORIES[i % 6]);
  }
  return text;
}

std::vector<CachedTransaction> stored_rows(int file_rows) {
  std::vector<CachedTransaction> rows;
  rows.reserve(STORED);
  for (int j = 0; j < STORED; ++j) {
    CachedTransaction t;
    t.id = fmt::format("txn_{:08}", j);
    t.account_id = fmt::format("acc_{}", j % 3);
    if (j < REPEATED) {
      const FileRow f = file_row(repeated_file_row(j, file_rows));
      t.amount = fmt::format("{}{}.{:02}", f.debit ? "-" : "", f.cents / 100, f.cents % 100);
      t.date = fmt::format("2025-{:02}-{:02}", f.month, f.day);
      t.description = description_of(f);
    } else {
      t.amount = fmt::format("-{}.{:02}", j % 400, j % 100);
      t.date = fmt::format("2024-{:02}-{:02}", 1 + j % 12, 1 + j % 28);
      t.description = fmt::format("ONLINE PAYMENT REF {}", j);
    }
    t.category = "general";
    t.tx_type = "card_payment";
    t.status = "posted";
    rows.push_back(std::move(t));
  }
  return rows;
}

// The file's rows that repeat no stored transaction and no earlier row of the file.
int64_t new_rows(int file_rows) { return file_rows - REPEATED; }

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const kiru::json::Value& import_mapping() {
  static const kiru::json::Value mapping = {{"date_col", 0}, {"description_col", 1}, {"amount_col", 2},
                                            {"transaction_type_col", 3}, {"category_col", 4}};
  return mapping;
}

// The file and a freshly filled store in the scratch HOME; the file's path.
std::string prepare_run(int file_rows, const std::vector<CachedTransaction>& stored) {
  const std::string path = (kiru::bench::scratch_home() / "bank.csv").string();
  static int written_rows = 0;
  if (written_rows != file_rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bank_file(file_rows);
    written_rows = file_rows;
  }
  kiru::bench::fresh_store();
  kiru::store::upsert_transactions(stored);
  return path;
}

struct StepTimes {
  double wall[4] = {0, 0, 0, 0};
  double cpu = 0;
  double peak_mib = 0;
};

void report(benchmark::State& state, const StepTimes& t, int file_rows) {
  const double runs = static_cast<double>(state.iterations());
  const char* names[4] = {"preview_rows_per_s", "map_rows_per_s", "validate_rows_per_s",
                          "commit_rows_per_s"};
  for (int i = 0; i < 4; ++i) state.counters[names[i]] = t.wall[i] > 0 ? file_rows * runs / t.wall[i] : 0;
  state.counters["four_steps_s"] = (t.wall[0] + t.wall[1] + t.wall[2] + t.wall[3]) / runs;
  state.counters["four_steps_cpu_s"] = t.cpu / runs;
  state.counters["peak_rss_MiB"] = t.peak_mib;
}

bool check_answers(benchmark::State& state, int file_rows, const kiru::json::Value& preview,
                   const kiru::json::Value& mapped, const kiru::json::Value& validated,
                   const kiru::json::Value& committed) {
  const char* wrong = nullptr;
  if (preview["row_count"] != file_rows) wrong = "the preview did not stage every row";
  else if (mapped["mapped_count"] != file_rows) wrong = "the mapping did not map every row";
  else if (validated["duplicate_count"] != REPEATED) wrong = "the validation did not find the repeated rows";
  else if (committed["committed_count"] != new_rows(file_rows)) wrong = "the commit did not write every new row";
  if (wrong != nullptr) state.SkipWithError(wrong);
  return wrong == nullptr;
}

void BM_CsvImportInProcess(benchmark::State& state) {
  const int file_rows = static_cast<int>(state.range(0));
  const auto stored = stored_rows(file_rows);
  StepTimes t;
  double timed_before = 0;
  for (auto _ : state) {
    const std::string path = prepare_run(file_rows, stored);
    const double cpu_start = cpu_seconds();
    auto start = Clock::now();
    auto preview = kiru::ledger::preview_import(path, "bank");
    t.wall[0] += seconds_since(start);
    if (!preview) {
      state.SkipWithError(preview.error().c_str());
      break;
    }
    const std::string job = (*preview)["job_id"];
    start = Clock::now();
    auto mapped = kiru::ledger::map_import_job(job, import_mapping());
    t.wall[1] += seconds_since(start);
    start = Clock::now();
    auto validated = kiru::ledger::validate_import_job(job);
    t.wall[2] += seconds_since(start);
    start = Clock::now();
    auto committed = kiru::ledger::commit_import_job(job, kiru::json::Value::object());
    t.wall[3] += seconds_since(start);
    t.cpu += cpu_seconds() - cpu_start;
    if (!mapped || !validated || !committed ||
        !check_answers(state, file_rows, *preview, *mapped, *validated, *committed)) {
      if (!state.error_occurred()) state.SkipWithError("a step failed");
      break;
    }
    const double total = t.wall[0] + t.wall[1] + t.wall[2] + t.wall[3];
    state.SetIterationTime(total - timed_before);
    timed_before = total;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  t.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  report(state, t, file_rows);
}
BENCHMARK(BM_CsvImportInProcess)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CsvImportInProcess)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// ---- Through `kiru invoke` ----

std::string kiru_binary() {
  if (const char* given = std::getenv("KIRU_BINARY"); given != nullptr && *given != '\0') return given;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "kiru").string();
}

struct Invoked {
  bool ok = false;
  std::string out;
  double wall = 0, cpu = 0, peak_mib = 0;
};

// One program with this process's HOME, under /usr/bin/time: a direct child
// would inherit this process's peak memory as its own, the program that `time`
// starts does not. Its standard output, wall and CPU seconds and peak resident
// memory.
Invoked run_timed(const std::vector<std::string>& program) {
  Invoked result;
  const std::string out_path = (kiru::bench::scratch_home() / "invoke.out").string();
  const std::string time_path = (kiru::bench::scratch_home() / "invoke.time").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = {"/usr/bin/time", "-f", "%U %S %M", "-o", time_path};
  words.insert(words.end(), program.begin(), program.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return result;
  result.wall = seconds_since(start);
  double user = 0, sys = 0, peak_kib = 0;
  std::ifstream times(time_path);
  times >> user >> sys >> peak_kib;
  result.cpu = user + sys;
  result.peak_mib = peak_kib / 1024.0;
  std::ifstream in(out_path, std::ios::binary);
  result.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

Invoked invoke(const std::string& command, const kiru::json::Value& args) {
  return run_timed({kiru_binary(), "invoke", command, kiru::json::dump(args)});
}

// The plain-text ledger tool reading the same file through a rules file and
// printing its journal, for comparison: $KIRU_HLEDGER or hledger on the PATH,
// when there is one (it is no dependency of the program). Empty: none.
std::string hledger_binary() {
  if (const char* given = std::getenv("KIRU_HLEDGER"); given != nullptr) return given;
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/hledger";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

std::optional<Invoked> run_hledger(const std::string& csv_path) {
  const std::string binary = hledger_binary();
  if (binary.empty()) return std::nullopt;
  const std::string rules_path = (kiru::bench::scratch_home() / "bank.rules").string();
  std::ofstream(rules_path, std::ios::trunc) << "skip 1\n"
                                                "fields date, description, amount, type, category\n"
                                                "date-format %m/%d/%Y\n"
                                                "currency $\n"
                                                "account1 assets:bank\n"
                                                "account2 expenses:%category\n"
                                                "if %type debit\n"
                                                "  amount -%amount\n";
  Invoked run = run_timed({binary, "-f", csv_path, "--rules-file", rules_path, "print"});
  if (!run.ok || run.out.empty()) return std::nullopt;
  return run;
}

void BM_CsvImportInvoke(benchmark::State& state) {
  const int file_rows = static_cast<int>(state.range(0));
  const auto stored = stored_rows(file_rows);
  StepTimes t;
  double timed_before = 0;
  for (auto _ : state) {
    const std::string path = prepare_run(file_rows, stored);
    kiru::store::reset_cache_db_for_tests();  // the processes open the file themselves
    std::optional<kiru::json::Value> answers[4];
    std::string job;
    auto step = [&](int n, const std::string& command, const kiru::json::Value& args) {
      Invoked run = invoke(command, args);
      t.wall[n] += run.wall;
      t.cpu += run.cpu;
      t.peak_mib = std::max(t.peak_mib, run.peak_mib);
      if (run.ok) answers[n] = kiru::json::parse(run.out);
      return answers[n].has_value();
    };
    bool done = step(0, "transactions_import_preview", {{"file_path", path}, {"source_type", "bank"}});
    if (done) job = (*answers[0])["job_id"].get<std::string>();
    done = done && step(1, "transactions_import_map", {{"job_id", job}, {"mapping_json", import_mapping()}});
    done = done && step(2, "transactions_import_validate", {{"job_id", job}});
    done = done && step(3, "transactions_import_commit", {{"job_id", job}, {"options_json", kiru::json::Value::object()}});
    if (!done) {
      state.SkipWithError(("a kiru invoke step failed (" + kiru_binary() + ")").c_str());
      break;
    }
    if (!check_answers(state, file_rows, *answers[0], *answers[1], *answers[2], *answers[3])) break;
    const double total = t.wall[0] + t.wall[1] + t.wall[2] + t.wall[3];
    state.SetIterationTime(total - timed_before);
    timed_before = total;
  }
  report(state, t, file_rows);
  // Once, in the same run, at the size the comparison is made at.
  if (file_rows <= 100'000 && !state.error_occurred()) {
    if (auto ledger = run_hledger((kiru::bench::scratch_home() / "bank.csv").string())) {
      state.counters["hledger_s"] = ledger->wall;
      state.counters["hledger_cpu_s"] = ledger->cpu;
      state.counters["hledger_peak_MiB"] = ledger->peak_mib;
      state.counters["four_steps_per_hledger"] = state.counters["four_steps_s"] / ledger->wall;
      state.counters["four_steps_cpu_per_hledger_cpu"] = state.counters["four_steps_cpu_s"] / ledger->cpu;
    }
  }
}
BENCHMARK(BM_CsvImportInvoke)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CsvImportInvoke)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "csv_import"); }
