// The analytics reports over 100,000 analysis transactions of the kinds a linked
// bank gives: card purchases at a few hundred merchants, subscriptions, deposits,
// transfers and fees, two years of dates, on checking and credit accounts.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analytics/bank_fees.h"
#include "analytics/category_spending.h"
#include "analytics/drip_spending.h"
#include "analytics/monthly_summaries.h"
#include "analytics/name_cleaning.h"
#include "analytics/price_hikes.h"
#include "analytics/record_fields.h"
#include "analytics/recurring_charges.h"
#include "analytics/suspicious_charges.h"
#include "common/json.h"
#include "store/intelligence.h"
#include "xorshift.h"

namespace {

using kiru::json::Value;

// The fields are derived from txs, one slot per record, so a change to txs after the fill would
// leave them out of date.
struct Data {
  std::vector<Value> txs;
  kiru::store::TxIntelligenceMap intel;
  std::vector<kiru::analytics::RecordFields> fields;  // of txs
};

const Data& data() {
  static const Data d = [] {
    // This table and the three after it are parallel: kind indexes all four, so index 1 is a
    // Netflix charge under Entertainment, Streaming Video, paid by card. A new kind needs an entry
    // in each table and a larger modulus where kind is drawn.
    const char* const merchants[] = {"SQ *BLUE BOTTLE COFFEE", "NETFLIX.COM",
                                     "WALMART STORE 1234",     "UBER TRIP HELP.UBER.COM",
                                     "SHELL OIL 5512",         "CHIPOTLE 0455",
                                     "OVERDRAFT ITEM FEE",     "ACME CORP DES:PAYROLL ID:991"};
    const char* const categories[] = {"Food & Dining",    "Entertainment",  "Shopping",
                                      "Transportation",   "Transportation", "Food & Dining",
                                      "Transfers & Fees", "Income"};
    const char* const subcategories[] = {
        "Coffee & Tea", "Streaming Video", "",          "Rideshare",
        "Gas & Fuel",   "Fast Food",       "Bank Fees", ""};
    const char* const tx_types[] = {"card_payment", "card_payment", "pos", "digital_payment",
                                    "card_payment", "pos",          "fee", "deposit"};
    Data out;
    out.txs.reserve(100000);
    // With a fixed seed and fixed years, the records are the same on every run, whatever the
    // current date.
    kiru::bench::XorShift random(0x2545F4914F6CDD1Dull);
    for (int i = 0; i < 100000; ++i) {
      const uint64_t r = random.next();
      const unsigned kind = static_cast<unsigned>(r % 8);
      // Runs from 0 to 729, so day / 365 is 0 or 1 and the year is 2023 or 2024.
      const unsigned day = static_cast<unsigned>((r >> 8) % 730);
      const int year = 2023 + static_cast<int>(day / 365);
      // Blocks of 31 days stand in for months, and (day % 365) / 31 is at most 11. Day 400 gives
      // 35 / 31 = 1, so February of 2024.
      const unsigned month = (day % 365) / 31 % 12 + 1;
      // Stays within 1 to 28, which is a valid day in any month. Day 400 gives 400 % 31 = 28, then
      // 28 % 28 + 1 = 1, so its date is 2024-02-01.
      const unsigned mday = (day % 31) % 28 + 1;
      // About a third of the records go on the credit card. Payroll, kind 7, is kept off it.
      const bool credit = (r >> 20) % 3 == 0 && kind != 7;
      const double size = kind == 7 ? 2500.0 : static_cast<double>((r >> 24) % 9000) / 100.0 + 1;
      // The sign depends on the account: a charge is positive on the credit card and negative on
      // checking. A drawn 1234 has size 13.34, written as "13.34" or "-13.34". Payroll is a
      // positive 2500.00 on checking.
      const double signed_amount = kind == 7 ? size : (credit ? size : -size);
      const std::string id = fmt::format("tx{}", i);
      // About one description in three carries a city. The others end in the separating space, so
      // the same merchant arrives in two spellings that the reports have to bring together through
      // name cleaning.
      out.txs.push_back({
          {"account_id", credit ? "acc_card" : "acc_chk"},
          {"account_last_four", "1234"},
          {"account_name", credit ? "Card" : "Checking"},
          {"account_type", credit ? "credit" : "checking"},
          {"amount", fmt::format("{:.2f}", signed_amount)},
          {"category", categories[kind]},
          {"counterparty_name", ""},
          {"date", fmt::format("{}-{:02}-{:02}", year, month, mday)},
          {"description",
           fmt::format("{} {}", merchants[kind], (r >> 40) % 3 == 0 ? "AUSTIN TX" : "")},
          {"id", id},
          {"institution", "Bank"},
          {"status", (r >> 44) % 50 == 0 ? "pending" : "posted"},
          {"tx_type", tx_types[kind]},
      });
      // The type and subtype stay empty, so this map offers the reports a category and a
      // subcategory but no flow direction.
      out.intel.emplace(id, kiru::store::TxIntelligence{.tx_id = id,
                                                        .tx_type = "",
                                                        .tx_subtype = "",
                                                        .category = categories[kind],
                                                        .subcategory = subcategories[kind]});
    }
    // The destination gets one slot per record before it is handed over to be filled. This happens
    // once in the fixture, outside any timed loop.
    out.fields.resize(out.txs.size());
    kiru::analytics::read_record_fields(out.txs, out.fields);
    return out;
  }();
  return d;
}

// Runs one report per iteration over the shared data. Calling data() ahead of the loop keeps the
// first fill out of the figure, while destroying each result is part of it. The processed items
// are iterations times transactions, which the harness turns into records per second.
template <typename Report>
void run_report(benchmark::State& state, Report report) {
  const auto& d = data();
  for (auto _ : state) {
    auto out = report(d);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * d.txs.size()));
}

void BM_BuildMonthlySummaries(benchmark::State& state) {
  // Takes the intelligence map along with the records; the other reports here work without it.
  run_report(state, [](const Data& d) {
    return kiru::analytics::build_monthly_summaries(d.txs, d.intel);
  });
}
BENCHMARK(BM_BuildMonthlySummaries)->Unit(benchmark::kMillisecond);

void BM_DetectDripSpending(benchmark::State& state) {
  run_report(state, [](const Data& d) { return kiru::analytics::detect_drip_spending(d.txs); });
}
BENCHMARK(BM_DetectDripSpending)->Unit(benchmark::kMillisecond);

void BM_DetectPriceHikes(benchmark::State& state) {
  run_report(state, [](const Data& d) { return kiru::analytics::detect_price_hikes(d.txs); });
}
BENCHMARK(BM_DetectPriceHikes)->Unit(benchmark::kMillisecond);

void BM_DetectBankFees(benchmark::State& state) {
  run_report(state, [](const Data& d) { return kiru::analytics::detect_bank_fees(d.txs); });
}
BENCHMARK(BM_DetectBankFees)->Unit(benchmark::kMillisecond);

void BM_SpendingByCategory(benchmark::State& state) {
  run_report(state, [](const Data& d) { return kiru::analytics::spending_by_category(d.txs); });
}
BENCHMARK(BM_SpendingByCategory)->Unit(benchmark::kMillisecond);

// A fixed profile table in place of the merchant store, so the figure is the
// detector's own work.
void BM_DetectRecurringCharges(benchmark::State& state) {
  using kiru::analytics::RecurringProfile;
  // The transparent comparator lets find take a string_view directly, without building a
  // std::string for each lookup.
  std::map<std::string, RecurringProfile, std::less<>> profiles;
  // The key goes through the name cleaner, since a lookup succeeds only if the detector asks with
  // the same normalized form. The values are positional, so reordering the members of
  // RecurringProfile could swap the adjacent flags without an error.
  profiles[kiru::analytics::normalize_merchant_name("NETFLIX.COM")] = {"Netflix", "Entertainment", "Video Streaming", false, true, true, "subscription"};
  profiles[kiru::analytics::normalize_merchant_name("WALMART STORE 1234")] = {"Walmart", "Shopping", "", false, false, std::nullopt, "retail"};
  const kiru::analytics::RecurringProfileLookup lookup =
      [&profiles](std::string_view key) -> std::optional<RecurringProfile> {
    auto it = profiles.find(key);
    if (it == profiles.end()) return std::nullopt;
    // Returns a copy of the profile, whose cost counts in the figure. Merchants other than the two
    // above get nullopt, so both outcomes are exercised.
    return it->second;
  };
  // Both lambdas capture by reference, so profiles and lookup must stay alive until run_report
  // returns.
  run_report(state, [&lookup](const Data& d) { return kiru::analytics::detect_recurring_charges(d.txs, lookup); });
}
BENCHMARK(BM_DetectRecurringCharges)->Unit(benchmark::kMillisecond);

void BM_DetectSuspiciousCharges(benchmark::State& state) {
  run_report(state, [](const Data& d) { return kiru::analytics::detect_suspicious_charges(d.txs); });
}
BENCHMARK(BM_DetectSuspiciousCharges)->Unit(benchmark::kMillisecond);

// The four detectors one after the other, as one spending analysis runs them.
void BM_FourSpendingDetectors(benchmark::State& state) {
  run_report(state, [](const Data& d) {
    // A braced list is evaluated left to right, so the detectors run in the order written. Each
    // one starts from the JSON records again.
    return kiru::json::Value::array(
        {kiru::analytics::detect_drip_spending(d.txs), kiru::analytics::detect_price_hikes(d.txs),
         kiru::analytics::detect_bank_fees(d.txs), kiru::analytics::spending_by_category(d.txs)});
  });
}
BENCHMARK(BM_FourSpendingDetectors)->Unit(benchmark::kMillisecond);

// The same over the records' fields, read beforehand.
void BM_FourSpendingDetectorsFromFields(benchmark::State& state) {
  run_report(state, [](const Data& d) {
    const auto& f = d.fields;
    // Calls the overloads that take prepared fields. Since data() has already read them, the gap
    // to BM_FourSpendingDetectors shows what reading the JSON records costs.
    return kiru::json::Value::array({kiru::analytics::detect_drip_spending(f), kiru::analytics::detect_price_hikes(f),
                                     kiru::analytics::detect_bank_fees(f), kiru::analytics::spending_by_category(f)});
  });
}
BENCHMARK(BM_FourSpendingDetectorsFromFields)->Unit(benchmark::kMillisecond);

// The counterpart of BM_DetectSuspiciousCharges, with the field reading left out of the timing.
void BM_DetectSuspiciousChargesFromFields(benchmark::State& state) {
  run_report(state, [](const Data& d) {
    return kiru::analytics::detect_suspicious_charges(d.fields);
  });
}
BENCHMARK(BM_DetectSuspiciousChargesFromFields)->Unit(benchmark::kMillisecond);

}  // namespace

// The fixture lives in memory and fills no store, so the standard main is enough and no scratch
// home is set up.
BENCHMARK_MAIN();
