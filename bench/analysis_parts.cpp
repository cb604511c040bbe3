// The planner's parts of the spending analysis over 100,000 analysis records of
// two years (2,000 merchants, a few per day), 200 recurring items, 5 income items
// and a merchant store of about 2,000 entries: the classified snapshot, and the
// delta step when every transaction already has its row (no model call).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/classified_snapshot.h"
#include "analysis/classified_snapshot_testing.h"
#include "analysis/delta_intelligence.h"
#include "common/time.h"
#include "merchants/merchant_store.h"
#include "scratch_home.h"
#include "store/intelligence.h"
#include "xorshift.h"

namespace {

using kiru::json::Value;

constexpr int RECORDS = 100000;
constexpr int MERCHANTS = 2000;
// Merchants 0 to 1899 of the 2,000 get a profile, so records that draw 1900 to 1999 have none from
// this fill.
constexpr int STORE_PROFILES = 1900;  // beside the seed's own entries

// Letters only: the name cleaner keeps them apart.
std::string part_merchant(int i) {
  std::string name = "SHOP ";
  // Writes i as three base-26 digits, lowest first: 27 gives B, B, A, so "SHOP BBA". Names stay
  // distinct below 26 * 26 * 26 = 17,576; a larger i would repeat an earlier one.
  for (int k = 0; k < 3; ++k, i /= 26) name += static_cast<char>('A' + i % 26);
  return name;
}

struct PartsData {
  std::vector<Value> records;
  kiru::store::TxIntelligenceMap intel;
  Value profiles;
  std::vector<Value> income;
  std::vector<Value> recurring;
  Value snapshot;
};

// Built on the first call and then shared by the benchmarks, which call it before their timed
// loops so that the fill is not measured. The order matters: the profiles go into the store before
// the records are matched against it, and the snapshot is built from all the other fields.
const PartsData& parts_data() {
  static const PartsData data = [] {
    kiru::bench::fresh_store();
    kiru::merchants::MerchantProfileMap learned;
    for (int i = 0; i < STORE_PROFILES; ++i) {
      kiru::merchants::MerchantProfile p;
      p.merchant_name = part_merchant(i);
      p.display_name = fmt::format("Shop {}", i);
      p.merchant_type = i % 10 == 0 ? "subscription" : "retail";
      p.functional_group = i % 7 == 0 ? "video streaming" : "general retail";
      p.source = "bench";
      learned.emplace(p.merchant_name, std::move(p));
    }
    kiru::merchants::append_merchant_profiles(learned);

    PartsData d;
    // The fixed seed repeats the same draws on each run, which keeps figures comparable. The dates
    // still move, because they count back from today.
    kiru::bench::XorShift rng(7);
    const auto today = date::sys_days(kiru::time::today());
    const char* categories[] = {"Groceries", "Shopping", "Food & Dining", "Transportation", "Tax",
                                "Investments", "Utilities & Phone", "Entertainment"};
    d.records.reserve(RECORDS);
    for (int i = 0; i < RECORDS; ++i) {
      const uint64_t r = rng.next();
      const bool deposit = r % 50 == 0;
      const int days_back = static_cast<int>((r >> 8) % 730);
      const std::string id = fmt::format("tx{}", i);
      // The added constant keeps amounts away from zero and on the right side of it: a drawn 1234
      // becomes 112.34 for a deposit and -13.34 for an expense.
      d.records.push_back({
          {"id", id},
          {"amount", fmt::format("{:.2f}", (deposit ? 1.0 : -1.0) * static_cast<double>((r >> 20) % 20000) / 100.0 + (deposit ? 100 : -1))},
          {"date", kiru::time::format_ymd(date::year_month_day(today - date::days(days_back)))},
          {"description", part_merchant(static_cast<int>((r >> 40) % MERCHANTS))},
          {"counterparty_name", ""},
          {"category", categories[(r >> 32) % 8]},
          {"tx_type", deposit ? "deposit" : "card_payment"},
          {"status", (r >> 36) % 40 == 0 ? "pending" : "posted"},
          {"account_id", "chk"},
          {"account_type", "depository"},
          {"account_name", "Checking"},
          {"account_last_four", "1234"},
          {"institution", "Bank"},
      });
      // Each id gets a row, with the category taken from the same bits of r as the record's own,
      // so the two agree. The delta benchmark depends on this full coverage.
      d.intel[id] = kiru::store::TxIntelligence{id, deposit ? "income" : "expense", deposit ? "one_time_income" : "one_time_expense",
                     categories[(r >> 32) % 8], ""};
    }
    // Newest first, as the analysis hands them over.
    std::stable_sort(d.records.begin(), d.records.end(), [](const Value& a, const Value& b) {
      // Compares the dates as text, which is day order only while they are written year first with
      // padded months and days. Records of the same day count as equal and keep the order they
      // were generated in.
      return a["date"].get_ref<const std::string&>() > b["date"].get_ref<const std::string&>();
    });
    d.profiles = kiru::merchants::merchant_matches_for_transactions(d.records);
    // The highest index is 199 * 9 = 1791, below STORE_PROFILES, so each recurring merchant also
    // has a learned profile.
    for (int i = 0; i < 200; ++i) {
      d.recurring.push_back({{"merchant", part_merchant(i * 9)}, {"amount", 5.0 + i}, {"category", "Entertainment"}});
    }
    // Merchants 1990 to 1994 can occur in the records but lie past the learned profiles.
    for (int i = 0; i < 5; ++i) {
      d.income.push_back({{"merchant", part_merchant(1990 + i)}, {"amount", 1000.0 * (i + 1)}});
    }
    d.snapshot = kiru::analysis::build_classified_snapshot(d.records, d.profiles, d.income, d.recurring, d.intel);
    return d;
  }();
  return data;
}

void BM_build_classified_snapshot(benchmark::State& state) {
  const PartsData& d = parts_data();
  size_t expenses = 0;
  for (auto _ : state) {
    const Value doc = kiru::analysis::build_classified_snapshot(d.records, d.profiles, d.income, d.recurring, d.intel);
    expenses = doc["groups"]["one_time_expense"].size();
    benchmark::DoNotOptimize(expenses);
  }
  state.counters["one_time_expense"] = static_cast<double>(expenses);
  state.counters["profiles"] = static_cast<double>(d.profiles.size());
}
// Process CPU time counts the work of all threads, while wall time decides how many iterations
// run.
BENCHMARK(BM_build_classified_snapshot)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// What the analysis run does: the typed snapshot, written as the stored text.
void BM_classified_snapshot_text(benchmark::State& state) {
  const PartsData& d = parts_data();
  size_t bytes = 0;
  for (auto _ : state) {
    const auto snapshot = kiru::analysis::classify_snapshot(d.records, d.profiles, d.income, d.recurring, d.intel);
    // Writing the text is inside the timed loop, so the figure covers both classifying and
    // serializing.
    bytes = snapshot.text().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_classified_snapshot_text)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_delta_every_row_present(benchmark::State& state) {
  const PartsData& d = parts_data();
  size_t fresh = 0;
  for (auto _ : state) {
    // The snapshot passed in was built from these same records and rows, so the inputs agree. The
    // new_rows counter shows whether the run stayed on the path with no rows to add.
    const auto out = kiru::analysis::update_delta_intelligence(d.records, d.intel, d.income, d.recurring, d.snapshot);
    fresh = out.new_rows;
    benchmark::DoNotOptimize(out.intelligence.size());
  }
  state.counters["new_rows"] = static_cast<double>(fresh);
}
BENCHMARK(BM_delta_every_row_present)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "analysis_parts"); }
