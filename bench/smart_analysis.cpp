// The spending analysis over a generated store of 100,000 transactions of two
// years at 500 merchants the merchant store knows, no model configured: a miss
// where every transaction already has intelligence, a cache hit, a first run
// without intelligence, and the phases of a miss one by one.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis_record.h"
#include "analysis/analysis_record_testing.h"
#include "analysis/classified_snapshot.h"
#include "analysis/delta_intelligence.h"
#include "analysis/planner_lists.h"
#include "analysis/smart_analysis.h"
#include "analytics/bank_fees.h"
#include "analytics/category_spending.h"
#include "analytics/drip_spending.h"
#include "analytics/duplicate_services.h"
#include "analytics/monthly_summaries.h"
#include "analytics/price_hikes.h"
#include "analytics/recurring_charges.h"
#include "analytics/suspicious_charges.h"
#include "common/time.h"
#include "merchants/merchant_store.h"
#include "merchants/recurring_lookup.h"
#include "scratch_home.h"
#include "store/accounts.h"
#include "store/cached_results.h"
#include "store/cached_results_testing.h"
#include "store/cached_transactions.h"
#include "store/connection.h"
#include "store/db.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "xorshift.h"

namespace {

using kiru::json::Value;

// Spread over RUN_MERCHANTS names, this gives roughly 200 transactions a merchant.
constexpr int RUN_TXS = 100000;
constexpr int RUN_MERCHANTS = 500;

// Letters only: the name cleaner keeps them apart.
std::string run_merchant(int i) {
  // The index is written as three base-26 digits, lowest first: 27 gives 'B' (27 % 26), 'B' (27 /
  // 26) and 'A', so "STORE BBA". Three letters tell 17,576 indexes apart, far more than
  // RUN_MERCHANTS; beyond that the names would repeat.
  std::string name = "STORE ";
  for (int k = 0; k < 3; ++k, i /= 26) name += static_cast<char>('A' + i % 26);
  return name;
}

// Picked with `m % 8` both for a merchant's profile and for its intelligence rows, so the two
// agree on the category. A change in the number of entries has to be made in both places.
const char* const RUN_CATEGORIES[] = {"Groceries", "Shopping", "Food & Dining", "Transportation",
                                      "Entertainment", "Utilities & Phone", "Health & Medical", "Travel"};

// The store, the merchant store and, with `with_intelligence`, a row per transaction.
// The merchant store's file lies in the folder a fresh store empties, so the
// merchants are taught again each time: every repetition runs on the same state.
void fill_run_store(bool with_intelligence) {
  // Has to come before anything is written: it empties the folder, so profiles or accounts saved
  // earlier would be lost.
  kiru::bench::fresh_store();
  kiru::merchants::MerchantProfileMap profiles;
  for (int m = 0; m < RUN_MERCHANTS; ++m) {
    kiru::merchants::MerchantProfile p;
    p.merchant_name = run_merchant(m);
    p.display_name = fmt::format("Store {}", m);
    p.display_category = RUN_CATEGORIES[m % 8];
    // Every 25th merchant is a subscription, 20 of the 500, so the merchant data holds both types.
    p.merchant_type = m % 25 == 0 ? "subscription" : "retail";
    p.functional_group = "general retail";
    p.source = "bench";
    profiles.emplace(p.merchant_name, std::move(p));
  }
  kiru::merchants::append_merchant_profiles(profiles);
  kiru::store::save_cached_accounts({Value{{"id", "chk"}, {"type", "depository"}, {"name", "Checking"}},
                                     Value{{"id", "card"}, {"type", "credit"}, {"name", "Card"}}});
  std::vector<kiru::store::CachedTransaction> rows;
  std::vector<kiru::store::TxIntelligence> intel;
  rows.reserve(RUN_TXS);
  // The fixed seed makes each fill draw the same sequence. Building the intelligence rows draws
  // nothing, so a store filled with intelligence and one filled without hold the same
  // transactions.
  kiru::bench::XorShift rng(11);
  const auto today = date::sys_days(kiru::time::today());
  // The row count is both the loop's limit and the source of the ids, so they run from rt0 to
  // rt99999 without a repeat.
  while (static_cast<int>(rows.size()) < RUN_TXS) {
    // One draw per transaction feeds every random field: the whole number gives the merchant and
    // the payroll flag, and the bits from 12, 20 and 40 up give the account, the amount and the
    // date. Another draw in this loop would change all the rows after it.
    const uint64_t r = rng.next();
    const int m = static_cast<int>(r % RUN_MERCHANTS);
    // About one row in 97, some 1,000 of the 100,000, is a payroll deposit. It ignores the
    // merchant m for its description and category.
    const bool pay = r % 97 == 0;
    // About a third of the remaining rows go to the card; payroll is kept out, so it lands on the
    // checking account.
    const bool credit = (r >> 12) % 3 == 0 && !pay;
    kiru::store::CachedTransaction t;
    t.id = fmt::format("rt{}", rows.size());
    t.account_id = credit ? "card" : "chk";
    // The remainder counts cents, and the added 1 keeps the amount from being zero: the range is
    // 1.00 to 150.99. A remainder of 2345 gives 23.45 + 1 = 24.45.
    const double amount = pay ? 2500.0 : static_cast<double>((r >> 20) % 15000) / 100.0 + 1;
    // The sign depends on the account: a purchase of 24.45 is stored as "24.45" on the card but as
    // "-24.45" on checking, where only payroll is positive.
    t.amount = fmt::format("{:.2f}", pay || credit ? amount : -amount);
    // Dates lie 0 to 729 days before today and in no order. They are relative to the day of the
    // run, so the window moves with the calendar while the amounts and merchants stay the same.
    t.date = kiru::time::format_ymd(date::year_month_day(today - date::days(static_cast<int>((r >> 40) % 730))));
    t.description = pay ? "ACME PAYROLL" : run_merchant(m);
    t.tx_type = pay ? "deposit" : "card_payment";
    t.status = "posted";
    if (with_intelligence) {
      // The row's id is read here, before `t` is moved into `rows` below; after the move it could
      // no longer be relied on.
      intel.push_back({t.id.str(), pay ? "income" : "expense", pay ? "recurring_income" : "one_time_expense",
                       pay ? "Income" : RUN_CATEGORIES[m % 8], ""});
    }
    rows.push_back(std::move(t));
  }
  kiru::store::upsert_transactions(rows);
  if (with_intelligence) kiru::store::save_tx_intelligence(intel);
  (void)kiru::store::lock_cache_db().db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // Part of the fill, so a benchmark that fills before its loop or with the timer paused does not
  // count this load.
  kiru::merchants::load_merchant_store();
}

// Drops the stored results alone and leaves transactions, intelligence and merchants as they are,
// which makes the next run a miss over unchanged data. The lock is released on return, before the
// caller starts the analysis.
void forget_cached_analysis() {
  auto guard = kiru::store::lock_cache_db();
  (void)guard.db().exec("DELETE FROM cached_analysis");
}

// The untimed first run settles the intelligence, so the timed ones repeat the same work. Each
// iteration then needs its own deletion, because the run before it stored a result that would turn
// this one into a hit.
void BM_SmartAnalysisMissWithIntelligence(benchmark::State& state) {
  fill_run_store(true);
  (void)kiru::analysis::run_smart_analysis();  // refines nothing further after this
  for (auto _ : state) {
    state.PauseTiming();
    forget_cached_analysis();
    state.ResumeTiming();
    auto result = kiru::analysis::run_smart_analysis();
    benchmark::DoNotOptimize(result);
  }
}
// Wall time is the measure, and the CPU time beside it covers all threads of the process, not just
// the calling one. The fixed iteration count also stops the library from calling the function
// again with growing counts, each of which would refill the store.
BENCHMARK(BM_SmartAnalysisMissWithIntelligence)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

// The same miss as the command answers it: the result as the text it stores.
void BM_SmartAnalysisMissAnswerText(benchmark::State& state) {
  fill_run_store(true);
  (void)kiru::analysis::run_smart_analysis();
  for (auto _ : state) {
    state.PauseTiming();
    forget_cached_analysis();
    state.ResumeTiming();
    auto text = kiru::analysis::run_smart_analysis_text();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SmartAnalysisMissAnswerText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

// Nothing is deleted between the calls, so the timed ones find the result that the earlier runs
// stored. The last untimed call takes the first hit after the pause out of the measurement.
void BM_SmartAnalysisHit(benchmark::State& state) {
  fill_run_store(true);
  (void)kiru::analysis::run_smart_analysis();
  // The miss's leftovers are freed on a thread of their own for a fraction of a
  // second after it; a hit is timed as a later call meets it, after that.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  (void)kiru::analysis::run_smart_analysis();
  for (auto _ : state) {
    auto result = kiru::analysis::run_smart_analysis();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SmartAnalysisHit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);

// The fill sits inside the loop because a run leaves intelligence and a stored result behind; only
// a new store makes the next iteration a first run again. The timer is paused for it.
void BM_SmartAnalysisFirstRunNoIntelligence(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fill_run_store(false);
    state.ResumeTiming();
    auto result = kiru::analysis::run_smart_analysis();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SmartAnalysisFirstRunNoIntelligence)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(2);

// The phases of a miss with intelligence, each on its own.
struct RunInputs {
  // What one full run has ready before its later steps: the transactions as JSON records, their
  // intelligence, and the merchant profiles and recurring charges derived from those records.
  std::vector<Value> rows;
  kiru::store::TxIntelligenceMap intel;
  Value profiles;
  Value recurring;
};

// Built on the first call and then shared by the phase benchmarks, which must not change it. It
// also leaves the store filled, which the phases that read the store depend on. A benchmark that
// refills the store would not rebuild these inputs, so those that do are registered ahead of the
// phases.
const RunInputs& run_inputs() {
  static const RunInputs inputs = [] {
    fill_run_store(true);
    (void)kiru::analysis::run_smart_analysis();
    RunInputs in;
    // Read after the run above, so it includes what that run refined. The order below matters too:
    // the records take their categories from this map, and the profiles and recurring charges are
    // computed from the records.
    in.intel = kiru::store::get_tx_intelligence_map();
    kiru::analysis::AccountTable accounts = kiru::analysis::build_account_table({}, kiru::store::get_cached_accounts());
    in.rows = kiru::analysis::transaction_to_analysis_json(kiru::store::ensure_cached(), in.intel, accounts,
                                                          kiru::analysis::UNKNOWN_ACCOUNT_TYPE);
    in.profiles = kiru::merchants::merchant_matches_for_transactions(in.rows);
    in.recurring = kiru::analytics::detect_recurring_charges(in.rows, kiru::merchants::recurring_profile_lookup());
    return in;
  }();
  return inputs;
}

// The inputs themselves are not used; the call only makes sure the store is filled before the loop
// reads it.
void BM_PhaseLoad(benchmark::State& state) {
  (void)run_inputs();
  for (auto _ : state) {
    const auto txs = kiru::store::ensure_cached();
    const auto intel = kiru::store::get_tx_intelligence_map();
    benchmark::DoNotOptimize(txs.size() + intel.size());
  }
}
BENCHMARK(BM_PhaseLoad)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Transactions and accounts are loaded before the loop, so the time covers only building the JSON
// records and setting their categories.
void BM_PhaseRecords(benchmark::State& state) {
  const RunInputs& in = run_inputs();
  const auto txs = kiru::store::ensure_cached();
  const auto accounts = kiru::analysis::build_account_table({}, kiru::store::get_cached_accounts());
  for (auto _ : state) {
    auto rows = kiru::analysis::transaction_to_analysis_json(txs, in.intel, accounts, kiru::analysis::UNKNOWN_ACCOUNT_TYPE);
    benchmark::DoNotOptimize(rows.size());
  }
}
BENCHMARK(BM_PhaseRecords)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The typed records the analysis steps read in place of the JSON ones.
std::vector<kiru::analytics::RecordFields> record_fields(const std::vector<kiru::store::CachedTransaction>& txs,
                                                         const kiru::store::TxIntelligenceMap& intel) {
  const auto accounts = kiru::analysis::build_account_table({}, kiru::store::get_cached_accounts());
  std::vector<kiru::analytics::RecordFields> fields(txs.size());
  kiru::analysis::fill_analysis_fields(txs, accounts, kiru::analysis::UNKNOWN_ACCOUNT_TYPE, fields);
  kiru::analysis::set_field_categories(txs, intel, fields);
  return fields;
}

// Counterpart of BM_PhaseRecords for the typed records. Here the account table is built anew
// inside each timed call, while the JSON benchmark builds it once beforehand.
void BM_PhaseRecordFields(benchmark::State& state) {
  const RunInputs& in = run_inputs();
  const auto txs = kiru::store::ensure_cached();
  for (auto _ : state) benchmark::DoNotOptimize(record_fields(txs, in.intel).data());
}
BENCHMARK(BM_PhaseRecordFields)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The income, snapshot and delta steps over the JSON records (0) or the typed ones (1).
void BM_PhaseAnalysisSteps(benchmark::State& state) {
  const RunInputs& in = run_inputs();
  const auto txs = kiru::store::ensure_cached();
  const auto fields = record_fields(txs, in.intel);
  const auto recurring = kiru::analysis::build_active_recurring_list(in.recurring, in.profiles);
  // Generic over the record type, so both arguments of the benchmark go through the same three
  // calls. Their order is fixed: the snapshot needs the income items, and the delta needs those
  // and the snapshot's document.
  const auto steps = [&](const auto& records) {
    auto income = kiru::analysis::collect_income_sources(records, in.profiles);
    auto snapshot = kiru::analysis::classify_snapshot(records, in.profiles, income.items, recurring, in.intel);
    auto delta = kiru::analysis::write_delta_intelligence(records, in.intel, income.items, recurring, snapshot.doc);
    benchmark::DoNotOptimize(delta.written.size());
  };
  for (auto _ : state) {
    if (state.range(0) == 0) {
      steps(in.rows);
    } else {
      steps(fields);
    }
  }
}
BENCHMARK(BM_PhaseAnalysisSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Works on the store alone; the discarded call is there to fill it.
void BM_PhaseFingerprints(benchmark::State& state) {
  (void)run_inputs();
  for (auto _ : state) benchmark::DoNotOptimize(kiru::analysis::smart_analysis_cache_key());
}
BENCHMARK(BM_PhaseFingerprints)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Matches the descriptions in two separate calls, first to look for unknown merchants and then for
// the profiles. BM_PhaseMerchantPassOneMatching is the figure to compare it with.
void BM_PhaseMerchantPass(benchmark::State& state) {
  const RunInputs& in = run_inputs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kiru::analysis::learn_unknown_merchants(in.rows));
    benchmark::DoNotOptimize(kiru::merchants::merchant_matches_for_transactions(in.rows));
  }
}
BENCHMARK(BM_PhaseMerchantPass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The merchant pass as a run makes it when the model learns nothing: one
// matching gives the unknown names and the profiles.
void BM_PhaseMerchantPassOneMatching(benchmark::State& state) {
  const RunInputs& in = run_inputs();
  std::vector<std::string_view> descriptions;
  // The views point into the strings of the shared records, which live until the program ends.
  // `get_ref` would throw on a missing or non-text description, but each record is built with one.
  for (const auto& row : in.rows) descriptions.push_back(row["description"].get_ref<const std::string&>());
  for (auto _ : state) {
    // Without this, iterations after the first could be answered from the matches remembered by
    // the one before, and the loop would time look-ups instead of matching.
    kiru::merchants::clear_merchant_match_cache();
    benchmark::DoNotOptimize(kiru::merchants::match_merchant_descriptions(descriptions));
  }
}
BENCHMARK(BM_PhaseMerchantPassOneMatching)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_PhaseDetectors(benchmark::State& state) {
  const RunInputs& in = run_inputs();
  const auto lookup = kiru::merchants::recurring_profile_lookup();
  for (auto _ : state) {
    // Comes first because detect_duplicate_services below takes this result; the other detectors
    // depend only on the records.
    Value recurring = kiru::analytics::detect_recurring_charges(in.rows, lookup);
    benchmark::DoNotOptimize(kiru::analytics::detect_suspicious_charges(in.rows));
    benchmark::DoNotOptimize(kiru::analytics::spending_by_category(in.rows));
    benchmark::DoNotOptimize(kiru::analytics::detect_price_hikes(in.rows));
    benchmark::DoNotOptimize(kiru::analytics::detect_drip_spending(in.rows));
    benchmark::DoNotOptimize(kiru::analytics::detect_bank_fees(in.rows));
    benchmark::DoNotOptimize(kiru::analytics::detect_duplicate_services(in.rows, &recurring, lookup));
  }
}
BENCHMARK(BM_PhaseDetectors)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Runs the planning chain on JSON records up to the monthly summaries. It uses
// update_delta_intelligence, whose result carries the intelligence the summaries need, where
// BM_PhaseAnalysisSteps uses the writing variant and stops there. The shared map is const, so each
// iteration starts from the same intelligence.
void BM_PhasePlanner(benchmark::State& state) {
  const RunInputs& in = run_inputs();
  for (auto _ : state) {
    auto income = kiru::analysis::collect_income_sources(in.rows, in.profiles);
    auto recurring = kiru::analysis::build_active_recurring_list(in.recurring, in.profiles);
    auto snapshot = kiru::analysis::classify_snapshot(in.rows, in.profiles, income.items, recurring, in.intel);
    auto delta = kiru::analysis::update_delta_intelligence(in.rows, in.intel, income.items, recurring, snapshot.doc);
    benchmark::DoNotOptimize(kiru::analytics::build_monthly_summaries(in.rows, delta.intelligence));
  }
}
BENCHMARK(BM_PhasePlanner)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Everything to be written is prepared before the loop. The timed part still includes computing
// the transaction fingerprint and turning the snapshot into text, since both are arguments of the
// first save.
void BM_PhaseWrites(benchmark::State& state) {
  const RunInputs& in = run_inputs();
  auto income = kiru::analysis::collect_income_sources(in.rows, in.profiles);
  auto recurring = kiru::analysis::build_active_recurring_list(in.recurring, in.profiles);
  const auto snapshot = kiru::analysis::classify_snapshot(in.rows, in.profiles, income.items, recurring, in.intel);
  const Value result = *kiru::analysis::run_smart_analysis();
  for (auto _ : state) {
    // As the run writes it: the snapshot's text, then the result.
    benchmark::DoNotOptimize(
        kiru::store::save_classified_snapshot_text(kiru::store::compute_tx_fingerprint(), snapshot.text()));
    benchmark::DoNotOptimize(kiru::store::save_cached_analysis("bench", result));
  }
}
BENCHMARK(BM_PhaseWrites)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

// The scratch home matters here because fill_run_store empties the store it works on.
int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "smart_analysis"); }
