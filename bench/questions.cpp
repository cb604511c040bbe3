// The question engine over 100,000 cached transactions with bank descriptions of
// the usual shapes: the typo-tolerant scan, whole questions answered locally, and
// duplicate charges over one large merchant group.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "common/text.h"
#include "common/time.h"
#include "common/time_testing.h"
#include "questions/extractors.h"
#include "questions/merchant_answers.h"
#include "questions/router.h"
#include "store/transactions.h"
#include "xorshift.h"

namespace {

// These rows have no date, account or category. They serve the word scan directly and are the base
// that dated() copies and completes.
const std::vector<kiru::store::CachedTransaction>& cached() {
  static const std::vector<kiru::store::CachedTransaction> txs = [] {
    const char* const shapes[] = {"SQ *BLUE BOTTLE COFFEE {}",      "AMZN Mktp US*{} SEATTLE WA",
                                  "NETFLX.COM 866-579-7172 CA",      "WALMART STORE #{} AUSTIN TX",
                                  "UBER *TRIP HELP.UBER.COM {}",     "ACME CORP DES:PAYROLL ID:{}",
                                  "POS DEBIT SHELL OIL {} HOUSTON",  "CHECKCARD 0412 WHOLEFDS MKT {}"};
    std::vector<kiru::store::CachedTransaction> out;
    out.reserve(100000);
    kiru::bench::XorShift random(0x9E3779B97F4A7C15ull);
    for (int i = 0; i < 100000; ++i) {
      const uint64_t r = random.next();
      kiru::store::CachedTransaction tx;
      tx.id = fmt::format("tx{}", i);
      // The number has 100,000 possible values, so most descriptions differ from each other,
      // unlike a store where the same few texts repeat.
      tx.description = fmt::format(fmt::runtime(shapes[r % 8]), (r >> 8) % 100000);
      // About a quarter of the rows get a counterparty, drawn apart from the description, so a
      // NETFLIX.COM row can carry "Blue Bottle Coffee".
      tx.counterparty = (r >> 40) % 4 == 0 ? "Blue Bottle Coffee" : "";
      tx.amount = "-12.50";
      out.push_back(std::move(tx));
    }
    return out;
  }();
  return txs;
}

void BM_TransactionsMatchingWord(benchmark::State& state, const char* word) {
  const auto& txs = cached();
  for (auto _ : state) {
    auto matches = kiru::questions::transactions_matching_word(txs, word);
    benchmark::DoNotOptimize(matches);
  }
  // Counts rows, not calls, so the report shows transactions per second: 10 iterations are
  // 1,000,000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * txs.size()));
}
// None of the descriptions or counterparties contains this word, so no row matches it exactly.
BENCHMARK_CAPTURE(BM_TransactionsMatchingWord, starbucks, "starbucks")->Unit(benchmark::kMillisecond);
// WALMART with two neighbouring letters swapped: about one row in eight is close to it, but none
// contains it as written.
BENCHMARK_CAPTURE(BM_TransactionsMatchingWord, walmrat, "walmrat")->Unit(benchmark::kMillisecond);

// 100,000 transactions of two years on 8 accounts, newest first, with the clock
// fixed at the end of the span: the list the engine has once ensure_cached returned.
const std::vector<kiru::store::CachedTransaction>& dated() {
  static const std::vector<kiru::store::CachedTransaction> txs = [] {
    ::setenv("TZ", "UTC", 1);
    // Set before today() is read below, so the newest row falls on the fixed day.
    kiru::time::set_fixed_now(*kiru::time::parse_rfc3339("2026-03-15T12:00:00Z"));
    const char* const categories[] = {"Food & Dining", "Groceries", "Shopping", "Transportation",
                                      "Entertainment", "Housing",   "Utilities", "Uncategorized"};
    const int64_t last_day = kiru::time::days_from_civil(kiru::time::today());
    // A full copy: id, description and counterparty are kept, and the list in cached() stays as it
    // was.
    std::vector<kiru::store::CachedTransaction> out = cached();
    // A second seed, so accounts, categories and amounts do not follow the draw that chose the
    // descriptions.
    kiru::bench::XorShift random(0x2545F4914F6CDD1Dull);
    for (size_t i = 0; i < out.size(); ++i) {
      const uint64_t r = random.next();
      out[i].account_id = fmt::format("acct_{}", r % 8);
      // The divisor is the row count of cached() written out. The two have to change together:
      // 200,000 rows would reach back 1,459 days instead of 729.
      out[i].date = kiru::time::format_ymd(kiru::time::civil_from_days(last_day - static_cast<int64_t>(i) * 730 / 100000));
      out[i].category = categories[(r >> 8) % 8];
      // Replaces the flat -12.50 with -0.00 to -299.99. Every row stays negative, so this list
      // holds no income.
      out[i].amount = fmt::format("-{}.{:02}", (r >> 16) % 300, (r >> 32) % 100);
    }
    return out;
  }();
  return txs;
}

// One question the way the engine answers it without a model: the phrase rules,
// then the parser.
void BM_AnswerQuestion(benchmark::State& state, const char* question) {
  // The first call also fixes the clock, so it comes before any question about "this month" or
  // "last month".
  const auto& txs = dated();
  // Lowered once outside the loop: both steps below take the lowered text, and its cost is not
  // timed.
  const std::string lowered = kiru::text::to_lower(question);
  for (auto _ : state) {
    auto answer = kiru::questions::route_by_keywords(lowered, txs);
    // Runs only when the phrase rules gave nothing, so the time for such a question includes the
    // failed pass over the rules.
    if (!answer) answer = kiru::questions::parse_spending_question(lowered, txs);
    if (!answer) state.SkipWithError("not answered locally");
    benchmark::DoNotOptimize(answer);
  }
}
// With the clock at 2026-03-15 this month covers 15 days, which are the first 2,055 rows of the
// list.
BENCHMARK_CAPTURE(BM_AnswerQuestion, this_month, "how much did I spend this month")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnswerQuestion, starbucks_last_month, "How much did I spend at Starbucks last month?")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnswerQuestion, walmrat, "How much did I spend at walmrat?")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnswerQuestion, duplicates, "any duplicate charges?")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnswerQuestion, recurring_bills, "recurring bills")->Unit(benchmark::kMillisecond);
// About two thirds of the amounts are above 100, so this question selects a large part of the
// list.
BENCHMARK_CAPTURE(BM_AnswerQuestion, over_100, "show charges over $100")->Unit(benchmark::kMillisecond);

// The same through a long-lived process's kept list: the merchant keys read from
// it the first time are kept with it, as in `kiru serve` between writes.
void BM_AnswerQuestionKeptList(benchmark::State& state, const char* question) {
  // Static, because the library calls this function several times while it looks for an iteration
  // count, and each call would otherwise copy 100,000 rows again.
  static const auto list = std::make_shared<const std::vector<kiru::store::CachedTransaction>>(dated());
  // Made before the loop, so all iterations of a call ask the same kept object and share what it
  // has read.
  const kiru::questions::QuestionRows kept(list);
  const std::string lowered = kiru::text::to_lower(question);
  for (auto _ : state) {
    // There is no fall back to the parser here, so a question added below has to be one that the
    // phrase rules answer.
    auto answer = kiru::questions::route_by_keywords(lowered, kept);
    if (!answer) state.SkipWithError("not answered locally");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK_CAPTURE(BM_AnswerQuestionKeptList, duplicates, "any duplicate charges?")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnswerQuestionKeptList, recurring_bills, "recurring bills")->Unit(benchmark::kMillisecond);

// 10,000 equal charges of one merchant within a year.
void BM_DuplicateChargesOneMerchant(benchmark::State& state) {
  // Description and amount are the same in every row, which puts them all in one group; a
  // comparison of every pair would be about 50 million steps.
  static const std::vector<kiru::store::CachedTransaction> txs = [] {
    std::vector<kiru::store::CachedTransaction> out(10000);
    const int64_t first = kiru::time::days_from_civil(date::year{2025} / 1 / 1);
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].id = fmt::format("d{}", i);
      out[i].description = "SQ *BLUE BOTTLE COFFEE";
      out[i].amount = "-2.75";
      // Runs backwards from 31 December (i = 0) to 1 January (i = 9,999, which gives 364), with 27
      // or 28 charges on each day.
      out[i].date = kiru::time::format_ymd(kiru::time::civil_from_days(first + 364 - static_cast<int64_t>(i) * 365 / 10000));
    }
    return out;
  }();
  for (auto _ : state) benchmark::DoNotOptimize(kiru::questions::duplicate_charges(txs));
}
BENCHMARK(BM_DuplicateChargesOneMerchant)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
