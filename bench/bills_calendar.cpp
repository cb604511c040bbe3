// The bills calendar: the automatic refresh over 100,000 stored transactions of
// 500 merchants (monthly bills, weekly memberships and everyday noise) with their
// intelligence rows, first run and repeat, and the listing of one month out of
// 2,000 stored entries.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "common/time.h"
#include "merchants/merchant_store.h"
#include "planning/bills/bills_calendar.h"
#include "scratch_home.h"
#include "store/accounts.h"
#include "store/bill_events.h"
#include "store/connection.h"
#include "store/db.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "xorshift.h"

namespace {

using kiru::json::Value;

// The total includes the regular series: 200 * 24 = 4,800 monthly rows and 100 * 100 = 10,000
// weekly ones, which leaves 85,200 for noise.
constexpr int BILL_TXS = 100000;
constexpr int MONTHLY_MERCHANTS = 200;
constexpr int WEEKLY_MERCHANTS = 100;
constexpr int NOISE_MERCHANTS = 200;

// Letters only: the name cleaner keeps them apart.
std::string merchant_name(const char* prefix, int i) {
  std::string name = prefix;
  name += ' ';
  // Three base-26 digits, lowest first, so index 27 ends in "BBA". Names under one prefix stay
  // distinct for indexes below 17,576.
  for (int k = 0; k < 3; ++k, i /= 26) name += static_cast<char>('A' + i % 26);
  return name;
}

std::string day_before_today(int days) {
  // The subtraction is done on sys_days, a plain count of days, so month and year ends come out
  // right.
  const auto today = date::sys_days(kiru::time::today());
  return kiru::time::format_ymd(date::year_month_day(today - date::days(days)));
}

// Starts from an empty store on each call, so every benchmark that calls it pays for a full fill,
// before its timed loop begins.
void fill_bill_store() {
  kiru::bench::fresh_store();
  kiru::store::save_cached_accounts({Value{{"id", "chk"}, {"type", "depository"}},
                                     Value{{"id", "card"}, {"type", "credit"}}});
  std::vector<kiru::store::CachedTransaction> rows;
  std::vector<kiru::store::TxIntelligence> intel;
  rows.reserve(BILL_TXS);
  // Appends a transaction and its intelligence row together, which keeps the two lists the same
  // length and in the same order. The id comes from the current row count, so it is unique within
  // a fill.
  auto add = [&](std::string description, int days_back, double amount, const char* category, bool credit) {
    kiru::store::CachedTransaction t;
    t.id = fmt::format("bt{}", rows.size());
    t.account_id = credit ? "card" : "chk";
    // Charges are positive on the card and negative on checking.
    t.amount = fmt::format("{:.2f}", credit ? amount : -amount);
    t.date = day_before_today(days_back);
    t.description = std::move(description);
    t.tx_type = "card_payment";
    t.status = "posted";
    // Must come before the row is moved into the list, because it still reads t.id.
    intel.push_back({t.id.str(), "expense", "", category, ""});
    rows.push_back(std::move(t));
  };
  for (int m = 0; m < MONTHLY_MERCHANTS; ++m) {
    for (int k = 0; k < 24; ++k) {
      // Charges are exactly 30 days apart with a fixed amount per merchant, and m % 20 spreads the
      // merchants over different days. Merchant 5 pays 45.00, and its charge for k = 2 lies 3 + 5
      // + 60 = 68 days back. Every third merchant bills the card.
      add(merchant_name("POWERGRID", m), 3 + m % 20 + 30 * k, 40.0 + m, "Utilities & Phone", m % 3 == 0);
    }
  }
  for (int m = 0; m < WEEKLY_MERCHANTS; ++m) {
    for (int k = 0; k < 100; ++k) {
      // The newest charge is 1 to 6 days old and the oldest at most 1 + 5 + 7 * 99 = 699, so the
      // series stays inside the two years.
      add(merchant_name("GYMCLUB", m) + " MEMBERSHIP", 1 + m % 6 + 7 * k, 12.0, "Health & Wellness", false);
    }
  }
  kiru::bench::XorShift random(0x9E3779B97F4A7C15ull);
  // Irregular dates and amounts from 1.00 to 90.99 fill the rest, about 426 rows for each noise
  // merchant.
  while (static_cast<int>(rows.size()) < BILL_TXS) {
    const uint64_t r = random.next();
    add(merchant_name("CORNER SHOP", static_cast<int>(r % NOISE_MERCHANTS)), static_cast<int>((r >> 8) % 730),
        static_cast<double>((r >> 20) % 9000) / 100.0 + 1, "Shopping", (r >> 40) % 2 == 0);
  }
  kiru::store::upsert_transactions(rows);
  kiru::store::save_tx_intelligence(intel);
  // A settled store, as the program finds it: the write-ahead log folded in.
  (void)kiru::store::lock_cache_db().db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // The merchant store is loaded once per process, before any refresh.
  kiru::merchants::load_merchant_store();
}

void clear_bill_events() {
  // The guard is released on return, so the lock is no longer held here when the refresh starts.
  auto guard = kiru::store::lock_cache_db();
  (void)guard.db().exec("DELETE FROM bill_calendar_events");
}

void BM_GenerateRecurringBillEventsFirstRun(benchmark::State& state) {
  fill_bill_store();
  uint64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Removes only the calendar entries and leaves the transactions, so each timed refresh writes
    // its entries from nothing.
    clear_bill_events();
    state.ResumeTiming();
    // A failed refresh shows up as 0 in the entries counter.
    written = kiru::planning::generate_recurring_bill_events().value_or(0);
  }
  state.counters["entries"] = static_cast<double>(written);
}
// The fixed count also spares the harness its trial runs, each of which would fill the store
// again.
BENCHMARK(BM_GenerateRecurringBillEventsFirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One untimed refresh after the fill writes the entries, so the timed ones measure a calendar that
// already has them.
void BM_GenerateRecurringBillEventsRepeat(benchmark::State& state) {
  fill_bill_store();
  (void)kiru::planning::generate_recurring_bill_events();
  uint64_t written = 0;
  for (auto _ : state) written = kiru::planning::generate_recurring_bill_events().value_or(0);
  state.counters["entries"] = static_cast<double>(written);
}
BENCHMARK(BM_GenerateRecurringBillEventsRepeat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BillsCalendarGetOneMonth(benchmark::State& state) {
  kiru::bench::fresh_store();
  for (int i = 0; i < 2000; ++i) {
    // Due dates run through 365 days from 1 January and start over. 2,000 entries make five full
    // rounds and 175 days of a sixth, so June gets 30 * 5 + 23 = 173 of them.
    const auto due = date::sys_days(date::year{2024} / 1 / 1) + date::days(i % 365);
    (void)kiru::store::upsert_bill_event(Value{{"confidence", 0.9},
                                               {"due_date", kiru::time::format_ymd(date::year_month_day(due))},
                                               {"event_id", fmt::format("e{}", i)},
                                               {"expected_amount", 10.0 + i % 50},
                                               {"merchant_key", merchant_name("BILL", i % 300)},
                                               {"source", i % 2 ? "manual" : "recurring_detect"},
                                               {"status", i % 7 == 0 ? "paid" : "upcoming"},
                                               {"title", "Bill"}});
  }
  size_t listed = 0;
  for (auto _ : state) {
    auto answer = kiru::planning::list_bill_events("2024-06-01", "2024-06-30");
    // Read from the answer's own count; a failed listing gives 0.
    listed = answer ? (*answer)["count"].get<size_t>() : 0;
    benchmark::DoNotOptimize(answer);
  }
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_BillsCalendarGetOneMonth)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "bills_calendar"); }
