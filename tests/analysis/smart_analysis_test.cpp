// The spending analysis run in a scratch HOME with the fake model provider,
// which tells the merchant prompt and the categoriser prompt apart and counts
// requests; and the run's figures on small tables.
#include "analysis/smart_analysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bank/records.h"
#include "common/log.h"
#include "common/time.h"
#include "fakes/model_provider.h"
#include "merchants/fuzzy.h"
#include "merchants/merchant_store.h"
#include "store/accounts.h"
#include "store/cached_results.h"
#include "store/cached_results_testing.h"
#include "store/connection.h"
#include "store/intelligence.h"
#include "store/manual_income.h"
#include "store/sql_helpers.h"
#include "store/transactions.h"
#include "support/process_state.h"
#include "support/scratch_home.h"
#include "support/pattern.h"
#include "support/clock.h"

namespace kiru::analysis {
namespace {

using json::Value;

// {"1": ..., "2": ...} for the numbered lines of a prompt.
std::string numbered_reply(const std::string& prompt, const std::function<Value(const std::string&)>& item) {
  Value reply = Value::object();
  std::istringstream lines(prompt);
  for (std::string line; std::getline(lines, line);) {
    if (auto m = test::match_groups(line, R"(^(\d+)\. (.*)$)")) reply[(*m)[1]] = item((*m)[2]);
  }
  return json::dump(reply);
}

std::string model_answer(const std::string& prompt) {
  if (prompt.starts_with("Categorize each transaction payee")) {
    return numbered_reply(prompt, [](const std::string&) { return Value("Shopping"); });
  }
  return numbered_reply(prompt, [](const std::string& name) {
    return Value{{"display_name", "Learned " + name}, {"merchant_type", "retail"},
                 {"functional_group", "general retail"}};
  });
}

// (merchant prompts, categoriser prompts) sent so far.
std::pair<size_t, size_t> prompt_kinds(const fakes::FakeModelProvider& model) {
  size_t categoriser = 0;
  const auto prompts = model.prompts();
  for (const auto& p : prompts) categoriser += p.starts_with("Categorize each transaction payee");
  return {prompts.size() - categoriser, categoriser};
}

int64_t table_rows(std::string_view table) {
  auto guard = store::lock_cache_db();
  return store::query_scalar(guard.db(), fmt::format("SELECT COUNT(*) FROM {}", table), store::first_i64)
      .value_or(-1);
}

store::CachedTransaction stored_tx(int i, std::string description, std::string amount, std::string date,
                                   std::string tx_type = "card_payment") {
  store::CachedTransaction t;
  t.id = "t" + std::to_string(i);
  t.account_id = "chk";
  t.amount = std::move(amount);
  t.date = std::move(date);
  t.description = std::move(description);
  t.status = "posted";
  t.tx_type = std::move(tx_type);
  return t;
}

class SmartAnalysis : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    model_.configure();
    model_.reply_by_prompt(model_answer);
  }
  test::FixedClock clock_{test::day_at("2026-03-15")};
  // Netflix monthly, a pay deposit and purchases at two merchants the store does not know.
  // `tool` and `noodles`: two names the merchant store does not know, new for
  // each test (the process-wide store keeps what earlier tests taught it).
  static void store_fixture(const std::string& tool, const std::string& noodles) {
    store::save_cached_accounts({Value{{"id", "chk"}, {"type", "depository"}, {"name", "Checking"}}});
    std::vector<store::CachedTransaction> rows;
    int i = 0;
    for (const char* date : {"2026-01-05", "2026-02-05", "2026-03-05"}) {
      rows.push_back(stored_tx(i++, "NETFLIX.COM", "-15.49", date));
      rows.push_back(stored_tx(i++, tool, "-42.00", date));
      rows.push_back(stored_tx(i++, "ACME PAYROLL", "2500.00", date, "deposit"));
    }
    rows.push_back(stored_tx(i++, noodles, "-12.50", "2026-03-01"));
    store::upsert_transactions(rows);
  }
  test::EnvVar tz_{"TZ", "UTC"};
  fakes::FakeModelProvider model_;
};

TEST_F(SmartAnalysis, AnEmptyStoreIsAnErrorAndStoresNothing) {
  const auto out = invoke("teller_smart_analyze");
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_NE(out.err.find("No transactions found. Please connect a bank account first."), std::string::npos);
  EXPECT_EQ(table_rows("cached_analysis"), 0);
  EXPECT_EQ(table_rows("classified_snapshot"), 0);
}

// The first run categorises the new rows and answers with the lists built on
// those categories: the next run finds that very answer.
TEST_F(SmartAnalysis, MissThenHitThenHitThenAManualSourceMisses) {
  store_fixture("BRIMKOTH", "SLUVENDA");
  const auto first = run_smart_analysis();
  ASSERT_TRUE(first) << first.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : first->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"avg_expense", "avg_revenue", "drip_spending", "duplicates", "fees",
                                            "merchant_profiles", "monthly_summaries", "planner", "price_hikes",
                                            "recurring", "spending", "summary", "suspicious"}));
  EXPECT_EQ(json::dump((*first)["summary"]["new_transactions_classified"]), "10");
  EXPECT_EQ((*first)["summary"]["transaction_count"], 10u);
  // One merchant request; the categoriser decides the learned merchants locally.
  EXPECT_EQ(prompt_kinds(model_).first, 1u);
  EXPECT_LE(prompt_kinds(model_).second, 1u);
  const size_t requests = model_.request_count();
  EXPECT_EQ(table_rows("transaction_intelligence"), 10);
  EXPECT_TRUE((*first)["merchant_profiles"].contains("BRIMKOTH"));

  log::Capture capture;
  const auto second = run_smart_analysis();
  ASSERT_TRUE(second);
  EXPECT_TRUE(capture.contains("[Scanner] Returning cached analysis (tx fingerprint + merchant revision unchanged)"));
  EXPECT_EQ(json::dump(*second), json::dump(*first));
  EXPECT_EQ(model_.request_count(), requests);

  capture.clear();
  const auto third = run_smart_analysis();
  ASSERT_TRUE(third);
  EXPECT_TRUE(capture.contains("[Scanner] Returning cached analysis (tx fingerprint + merchant revision unchanged)"));
  EXPECT_EQ(json::dump(*third), json::dump(*second));
  EXPECT_EQ(model_.request_count(), requests);

  ASSERT_TRUE(store::upsert_manual_income_source({{"source_id", "m1"}, {"name", "Lodger"}, {"amount", 600}}));
  capture.clear();
  const auto fourth = run_smart_analysis();
  ASSERT_TRUE(fourth);
  EXPECT_TRUE(capture.contains("[Scanner] Cache miss — running full analysis"));
  EXPECT_EQ((*fourth)["planner"]["income_sources"].size(), (*second)["planner"]["income_sources"].size() + 1);
}

// The lists read the categories the run gives its new rows: the first run over
// them answers as a later run over their stored categories does. A monthly move
// from the user's savings, filed as a transfer, is no income source in either.
TEST_F(SmartAnalysis, TheFirstRunOverNewRowsAnswersAsARunOverTheirStoredCategories) {
  store_fixture("FENDRAVOK", "TOLMERISK");
  std::vector<store::CachedTransaction> credits;
  int i = 100;
  for (const char* date : {"2026-01-12", "2026-02-12", "2026-03-12"}) {
    credits.push_back(stored_tx(i++, "ONLINE BANKING TRANSFER FROM SAV 8812", "300.00", date, "deposit"));
  }
  store::upsert_transactions(credits);

  const auto first = run_smart_analysis();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["summary"]["new_transactions_classified"], 13u);
  EXPECT_EQ(store::get_tx_intelligence_map().at("t100").category, "Transfers & Fees");
  EXPECT_EQ(json::dump((*first)["planner"]["income_sources"]).find("TRANSFER"), std::string::npos);
  {
    auto guard = store::lock_cache_db();
    ASSERT_TRUE(guard.db().exec("DELETE FROM cached_analysis"));
  }
  log::Capture capture;
  auto second = run_smart_analysis();
  ASSERT_TRUE(second);
  EXPECT_TRUE(capture.contains("[Scanner] Cache miss — running full analysis"));
  EXPECT_EQ((*second)["summary"]["new_transactions_classified"], 0u);
  // All but the count of rows classified.
  (*second)["summary"]["new_transactions_classified"] = (*first)["summary"]["new_transactions_classified"];
  EXPECT_EQ(json::dump(*second), json::dump(*first));
}

// Names matched against an unchanged merchant set are not scored again: an
// analysis over the same names and merchants evaluates no Jaro–Winkler score.
TEST_F(SmartAnalysis, AnAnalysisOverUnchangedNamesAndMerchantsScoresNoName) {
  store_fixture("QUELLMARIN", "DORVESKA");
  const uint64_t before = merchants::jaro_winkler_evaluations();
  ASSERT_TRUE(run_smart_analysis());  // matches, learns the two names: the merchant set changes
  EXPECT_GT(merchants::jaro_winkler_evaluations(), before);
  ASSERT_TRUE(run_smart_analysis());  // matches against the set the first run left
  {
    auto guard = store::lock_cache_db();
    ASSERT_TRUE(guard.db().exec("DELETE FROM cached_analysis"));
  }
  const uint64_t settled = merchants::jaro_winkler_evaluations();
  log::Capture capture;
  ASSERT_TRUE(run_smart_analysis());
  EXPECT_TRUE(capture.contains("[Scanner] Cache miss — running full analysis"));
  EXPECT_EQ(merchants::jaro_winkler_evaluations(), settled);
}

// A new process over the same store finds the names' fuzzy outcomes kept with
// the merchant set's revision and scores none of them again; once the merchant
// set changes, it scores them again.
TEST_F(SmartAnalysis, ANewProcessOverUnchangedNamesAndMerchantsScoresNoName) {
  store_fixture("PRELLKAVIN", "MOSSVETRA");
  ASSERT_TRUE(run_smart_analysis());  // learns the two names: the merchant set changes
  ASSERT_TRUE(run_smart_analysis());  // matches against the set the first run left
  const auto miss_in_a_new_process = [] {
    {
      auto guard = store::lock_cache_db();
      ASSERT_TRUE(guard.db().exec("DELETE FROM cached_analysis"));
    }
    test::reset_process_state();
    log::Capture capture;
    ASSERT_TRUE(run_smart_analysis());
    EXPECT_TRUE(capture.contains("[Scanner] Cache miss — running full analysis"));
  };
  const uint64_t settled = merchants::jaro_winkler_evaluations();
  miss_in_a_new_process();
  EXPECT_EQ(merchants::jaro_winkler_evaluations(), settled);

  merchants::MerchantProfile added;
  added.display_name = "Zantorfel";
  merchants::append_merchant_profiles({{"ZANTORFEL", added}});
  miss_in_a_new_process();
  EXPECT_GT(merchants::jaro_winkler_evaluations(), settled);
}

// The text answer is the value written once: what the store holds after a miss,
// and on a hit the stored result as the value answer gives it.
TEST_F(SmartAnalysis, TheTextAnswerIsTheStoredResultOnAMissAndOnAHit) {
  store_fixture("VORTHEL", "KAMBRISE");
  const auto stored_text = [] {
    auto guard = store::lock_cache_db();
    auto stmt = guard.db().prepare("SELECT payload_json FROM cached_analysis");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt ? stmt->row().text(0).value_or("") : std::string();
  };
  log::Capture capture;
  const auto miss = run_smart_analysis_text();
  ASSERT_TRUE(miss) << miss.error();
  EXPECT_TRUE(capture.contains("[Scanner] Cache miss — running full analysis"));
  EXPECT_EQ(*miss, stored_text());
  capture.clear();
  const auto hit = run_smart_analysis_text();
  ASSERT_TRUE(hit);
  EXPECT_TRUE(capture.contains("[Scanner] Returning cached analysis"));
  EXPECT_EQ(*hit, *miss);
  const auto value = run_smart_analysis();
  ASSERT_TRUE(value);
  EXPECT_EQ(json::dump(*value), *miss);
}

// A fingerprint that cannot be read keys nothing: each run computes, and neither
// the result nor the snapshot is stored under a key that could never change.
TEST_F(SmartAnalysis, AnUnreadableFingerprintIsAMissEveryTimeAndStoresNothing) {
  store_fixture("QUILMARD", "DREVOSK");
  {
    auto guard = store::lock_cache_db();
    ASSERT_TRUE(guard.db().exec("ALTER TABLE transaction_splits RENAME TO unreadable_splits"));
  }
  log::Capture all_runs;
  for (int run = 0; run < 2; ++run) {
    log::Capture capture;
    const auto result = run_smart_analysis();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(capture.contains("[Scanner] Cache miss — running full analysis")) << run;
    EXPECT_EQ(table_rows("cached_analysis"), 0) << run;
    EXPECT_EQ(table_rows("classified_snapshot"), 0) << run;
  }
  // Told once while it lasts, not at every key built meanwhile.
  EXPECT_EQ(all_runs.count("intelligence fingerprint cannot be read"), 1u);
}

TEST_F(SmartAnalysis, TheStoredSnapshotIsCurrentAfterARunThatClassified) {
  store_fixture("PHORGELT", "WIMBRACK");
  ASSERT_TRUE(run_smart_analysis());
  const auto snapshot = store::get_classified_snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->tx_fingerprint, store::compute_tx_fingerprint());
  const Value& metadata = snapshot->payload["metadata"];
  EXPECT_EQ(metadata["merchant_revision"], merchants::merchant_revision());
  EXPECT_EQ(metadata["intelligence_revision"], store::compute_intelligence_fingerprint());
  EXPECT_EQ(metadata["categorizer_version"], "v2-sign-aware");
}

// While a run classifies new rows, the user chooses categories in another
// process: here at the moment the categoriser waits for the model, after the
// run read the stored rows. The user's choices are what the store keeps, for
// the analysis and for the categorise-pending pass alike.
TEST_F(SmartAnalysis, CategoriesChosenWhileNewRowsAreClassifiedStay) {
  store::save_cached_accounts({Value{{"id", "chk"}, {"type", "depository"}, {"name", "Checking"}}});
  int next_id = 0;
  std::set<std::string> travel;
  // Payees new to each run: the categoriser keeps what it learned of a payee.
  const std::pair<const char*, std::vector<const char*>> runs[] = {
      {"teller_smart_analyze", {"VORMANTIK", "DELBRAQUE", "OSTRELLAN"}},
      {"teller_categorize_pending", {"QUISTERAL", "BRONDEVIK", "MALTHORPE"}},
  };
  for (const auto& [command, payees] : runs) {
    SCOPED_TRACE(command);
    std::vector<store::CachedTransaction> rows;
    std::vector<std::string> ids;
    for (const char* name : payees) {
      rows.push_back(stored_tx(next_id, fmt::format("{} {}", name, next_id), "-20.00", "2026-03-02"));
      ids.push_back(rows.back().id);
      ++next_id;
    }
    store::upsert_transactions(rows);
    std::atomic<int> edits{0};
    model_.reply_by_prompt([&](const std::string& prompt) {
      if (!prompt.starts_with("Categorize each transaction payee")) return std::string("{}");
      if (edits++ == 0) {
        const auto chosen = invoke("transaction_category_override",
                                   {{"tx_ids_json", {ids[0]}}, {"category", "Travel"}, {"subcategory", "Air"}});
        EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
        const auto bulk = invoke("transaction_bulk_edit",
                                 {{"apply_json", {{"tx_ids", {ids[1]}}, {"operations", {{"category", "Gifts"}}}}}});
        EXPECT_EQ(bulk.exit_code, 0) << bulk.err;
      }
      return numbered_reply(prompt, [](const std::string&) { return Value("Shopping"); });
    });
    const auto run = invoke(command);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(edits.load(), 1) << "the categoriser never asked the model";

    const auto intel = store::get_tx_intelligence_map();
    EXPECT_EQ(intel.at(ids[0]).category, "Travel");
    EXPECT_EQ(intel.at(ids[0]).subcategory, "Air");
    EXPECT_EQ(intel.at(ids[1]).category, "Gifts");
    EXPECT_EQ(intel.at(ids[2]).category, "Shopping");
    const Value found =
        resolved("transaction_query_advanced", {{"filter_json", {{"category", "Travel"}}}})["transactions"];
    ASSERT_TRUE(found.is_array()) << found.dump();
    travel.insert(ids[0]);
    std::set<std::string> found_ids;
    for (const Value& row : found) found_ids.insert(row["id"].get<std::string>());
    EXPECT_EQ(found_ids, travel);
  }
  // The reset of automatic categories keeps the user's rows, and only those.
  ASSERT_EQ(invoke("teller_invalidate_auto_categories").exit_code, 0);
  const auto left = store::get_tx_intelligence_map();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(left.at("t0").category, "Travel");
  EXPECT_EQ(left.at("t3").category, "Travel");
}

TEST_F(SmartAnalysis, FailedSavesAreLoggedAndTheResultStillComes) {
  store_fixture("TUXHALDE", "GONFRISK");
  {
    auto guard = store::lock_cache_db();
    ASSERT_TRUE(guard.db().exec(
        "CREATE TRIGGER refuse_snapshot BEFORE INSERT ON classified_snapshot BEGIN SELECT RAISE(ABORT, 'no snapshot'); END;"
        "CREATE TRIGGER refuse_result BEFORE INSERT ON cached_analysis BEGIN SELECT RAISE(ABORT, 'no result'); END;"));
  }
  log::Capture capture;
  const auto first = run_smart_analysis();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 13u);
  // The result is stored behind the answer: the store's next operation waits for it.
  { auto guard = store::lock_cache_db(); }
  EXPECT_TRUE(capture.contains("[Planner] Failed to persist classified snapshot: "));
  EXPECT_TRUE(capture.contains("[Scanner] Failed to cache analysis result: "));
  capture.clear();
  ASSERT_TRUE(run_smart_analysis());
  ASSERT_TRUE(run_smart_analysis());
  EXPECT_EQ(capture.count("[Scanner] Cache miss"), 2u);
}

TEST_F(SmartAnalysis, TwoRunsAtOnceAskTheModelOnceAndLearnEachMerchantOnce) {
  store_fixture("VORPELIN", "CRASKMOR");
  Result<Value> a, b;
  std::thread one([&] { a = run_smart_analysis(); });
  std::thread two([&] { b = run_smart_analysis(); });
  one.join();
  two.join();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(prompt_kinds(model_).first, 1u);
  EXPECT_LE(prompt_kinds(model_).second, 1u);
  const uint64_t classified_a = (*a)["summary"]["new_transactions_classified"].get<uint64_t>();
  const uint64_t classified_b = (*b)["summary"]["new_transactions_classified"].get<uint64_t>();
  // One run classifies the rows and settles the answer; the other finds it.
  EXPECT_EQ(classified_a, 10u);
  EXPECT_EQ(classified_b, 10u);
  EXPECT_EQ(json::dump(*a), json::dump(*b));
  const size_t copies = merchants::MerchantStore::instance().read([](const merchants::MerchantStoreData& data) {
    size_t n = 0;
    for (const auto& entry : data.entries) n += json::dump(entry).find("CRASKMOR") != std::string::npos;
    return n;
  });
  EXPECT_EQ(copies, 1u);
}

TEST_F(SmartAnalysis, TheRecurringReportReadsTheMerchantsTheRunTaught) {
  // Names the model gives back as they are, so that the recurring report takes
  // the learned profile for the monthly charge.
  model_.reply_by_prompt([](const std::string& prompt) {
    if (prompt.starts_with("Categorize each transaction payee")) return model_answer(prompt);
    return numbered_reply(prompt, [](const std::string& name) {
      return Value{{"display_name", name}, {"merchant_type", "software"}, {"functional_group", "learned tools"}};
    });
  });
  store_fixture("BRANTHOLM", "PELZIVAR");
  const auto taught = run_smart_analysis();
  ASSERT_TRUE(taught) << taught.error();
  ASSERT_EQ(prompt_kinds(model_).first, 1u);
  EXPECT_NE(json::dump((*taught)["recurring"]).find(R"("functional_group":"learned tools")"), std::string::npos)
      << (*taught)["recurring"].dump();
  // The next run (the store changed, so a miss) learns nothing and finds the same.
  const auto again = run_smart_analysis();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(prompt_kinds(model_).first, 1u);
  EXPECT_EQ((*taught)["recurring"], (*again)["recurring"]);
}

TEST_F(SmartAnalysis, TheSpendingSectionReadsTheCategoriesTheRunWrote) {
  store_fixture("QUELMARD", "DRIVENKO");
  const auto out = run_smart_analysis();
  ASSERT_TRUE(out) << out.error();
  ASSERT_GT((*out)["summary"]["new_transactions_classified"].get<uint64_t>(), 0u);
  // The monthly summaries' spending in the categories the spending section counts.
  const std::set<std::string> uncounted = {"Tax", "Income", "Investments", "Loan & Debt", "Uncategorized",
                                           "Transfers & Fees"};
  double months_spending = 0.0;
  std::set<std::string> months_categories;
  for (const auto& [month, record] : (*out)["monthly_summaries"].items()) {
    for (const auto& item : record["spending_by_category"]) {
      const std::string category = item["category"].get<std::string>();
      if (uncounted.contains(category)) continue;
      months_spending += item["amount"].get<double>();
      months_categories.insert(category);
    }
  }
  ASSERT_GT(months_spending, 0.0) << (*out)["monthly_summaries"].dump();
  const Value& spending = (*out)["spending"];
  EXPECT_EQ(spending["total_spending"], fmt::format("${:.2f}", months_spending)) << spending.dump();
  std::set<std::string> spending_categories;
  for (const auto& item : spending["spending_by_category"]) spending_categories.insert(item["category"].get<std::string>());
  EXPECT_EQ(spending_categories, months_categories);
}

TEST_F(SmartAnalysis, AnImportedAccountsCreditsAreIncome) {
  // No account record: the rows of an imported file.
  std::vector<store::CachedTransaction> rows;
  int i = 0;
  for (const char* date : {"2026-01-15", "2026-02-13"}) {
    rows.push_back(stored_tx(i++, "NORTHWIND LABS DES:PAYROLL ID:1", "3250.00", date, ""));
    rows.push_back(stored_tx(i++, "VELTRANO GRILL", "-40.00", date, ""));
  }
  for (auto& row : rows) row.account_id = "checking";
  store::upsert_transactions(rows);
  const auto out = run_smart_analysis();
  ASSERT_TRUE(out) << out.error();
  const Value& months = (*out)["monthly_summaries"];
  EXPECT_EQ(months["2026-01"]["income"], 3250.0) << months.dump();
  EXPECT_EQ(months["2026-02"]["income"], 3250.0);
  EXPECT_EQ(months["2026-02"]["expenses"], 40.0);
  EXPECT_EQ((*out)["avg_revenue"], 3250.0);
}

TEST_F(SmartAnalysis, MerchantPassSendsOnlyUnresolvedNamesOnce) {
  merchants::load_merchant_store();
  const auto row = [](std::string description) {
    return Value{{"description", std::move(description)}, {"amount", "-5.00"}};
  };
  {
    log::Capture capture;
    EXPECT_EQ(learn_unknown_merchants(std::vector<Value>{row("NETFLIX.COM"), row("SPOTIFY USA"), Value::object()}), 0u);
    EXPECT_TRUE(capture.contains("[MerchantIntel] All merchants already in seed — skipping LLM"));
    EXPECT_EQ(model_.request_count(), 0u);
  }
  std::vector<Value> rows;
  for (int k = 0; k < 50; ++k) rows.push_back(row("XKQZVBT"));
  for (const char* name : {"JQXWVZK", "ZVQJXKW", "WQZXJVB", "KZJQVXW", "VXKQJZB", "BQZVXJK", "QVZKXJW", "ZXWQVKJ", "JKZXQVB", "XVJQZKW", "QKXZJVB"}) {
    rows.push_back(row(name));
  }
  rows.push_back(row("NETFLIX"));
  log::Capture capture;
  EXPECT_EQ(learn_unknown_merchants(rows), 12u);
  EXPECT_EQ(model_.request_count(), 1u);
  EXPECT_TRUE(capture.contains(
      "[MerchantIntel] Sending 12 merchants to LLM: [\"XKQZVBT\", \"JQXWVZK\", \"ZVQJXKW\", \"WQZXJVB\", \"KZJQVXW\", \"VXKQJZB\", \"BQZVXJK\", \"QVZKXJW\", \"ZXWQVKJ\", \"JKZXQVB\"]"));
  EXPECT_TRUE(capture.contains("[MerchantIntel] 62 txns scanned, 12 unique unknowns"));
  EXPECT_TRUE(capture.contains("[MerchantIntel] LLM classified 12 of 12 merchants"));
}

TEST(SmartAnalysisParts, AccountTableTakesCachedTextsOverEnrolledOnes) {
  bank::TellerEnrollment enrollment;
  enrollment.enrollment_id = "enr";
  enrollment.institution_name = "First Bank";
  enrollment.accounts = {{.id = "a1", .name = "Enrolled", .last_four = "1111", .type = "depository", .subtype = "", .institution = "x"},
                         {.id = "a2", .name = "Only enrolled", .last_four = "2222", .type = "credit", .subtype = "", .institution = "x"}};
  const std::vector<Value> cached = {{{"id", "a1"}, {"name", "Cached"}, {"last_four", "9999"}, {"type", "depository"}, {"institution", "Cached Bank"}},
                                     {{"id", ""}, {"name", "No id"}},
                                     {{"id", 7}, {"name", "Number id"}},
                                     {{"id", "a3"}, {"name", 5}}};
  const AccountTable table = build_account_table(std::vector{enrollment}, cached);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at("a1").name, "Cached");
  EXPECT_EQ(table.at("a1").institution, "Cached Bank");
  EXPECT_EQ(table.at("a2").institution, "First Bank");
  EXPECT_EQ(table.at("a2").type, "credit");
  EXPECT_EQ(table.at("a3").name, "");
}

TEST(SmartAnalysisParts, PotentialSavingsAddsCancellableCostsFeesAndDrip) {
  const Value recurring = {{"recurring_charges",
                            {{{"cancellable", true}, {"annual_cost", "$120.00"}},
                             {{"cancellable", true}, {"annual_cost", "$59.88"}, {"is_active", false}},
                             {{"cancellable", false}, {"annual_cost", "$500.00"}},
                             {{"annual_cost", "$500.00"}},
                             {{"cancellable", true}, {"annual_cost", 120}}}}};
  const Value fees = {{"summary", {{"total_amount", "$35.00"}}}};
  const Value drip = {{"summary", {{"total_annual", "$240.5"}}}};
  EXPECT_EQ(potential_annual_savings(recurring, fees, drip), "$455.38");
  EXPECT_EQ(potential_annual_savings(Value::object(), Value::object(), Value::object()), "$0.00");
  EXPECT_EQ(potential_annual_savings(Value::object(), {{"summary", {{"total_amount", "$1,000.00"}}}}, Value::object()),
            "$0.00");
}

TEST(SmartAnalysisParts, ManualIncomeRaisesEveryMonth) {
  struct Case {
    double manual, income, expenses;
    std::string expected;  // the month record after, compact
  };
  const std::vector<Case> cases = {
      {3000, 1000, 2500, R"({"expenses":2500.0,"income":4000.0,"net":1500.0,"savings_rate":38})"},
      {3000, 0, 5000, R"({"expenses":5000.0,"income":3000.0,"net":-2000.0,"savings_rate":-67})"},
      {100, 200, 250, R"({"expenses":250.0,"income":300.0,"net":50.0,"savings_rate":17})"},
      {0, 200, 250, R"({"expenses":250.0,"income":200.0})"},
      {-5, 200, 250, R"({"expenses":250.0,"income":200.0})"},
  };
  for (const auto& c : cases) {
    Value months = {{"2026-01", {{"income", c.income}, {"expenses", c.expenses}}}};
    apply_manual_income_to_months(months, c.manual);
    EXPECT_EQ(json::dump(months["2026-01"]), c.expected) << c.manual;
  }
  Value negative = {{"2026-01", {{"income", -500.0}, {"expenses", 0.0}}}};
  apply_manual_income_to_months(negative, 100);
  EXPECT_TRUE(negative["2026-01"]["savings_rate"].is_null());
  Value not_months = Value::array();
  apply_manual_income_to_months(not_months, 100);
  EXPECT_EQ(not_months, Value::array());
}

TEST(SmartAnalysisParts, AveragesOverTheMonthsToTheCent) {
  const Value months = {{"2026-01", {{"income", 1000}, {"expenses", 10}}},
                        {"2026-02", {{"income", 1000}, {"expenses", 20}}},
                        {"2026-03", {{"income", 1001}, {"expenses", "x"}}}};
  const MonthlyAverages averages = monthly_averages(months);
  EXPECT_EQ(averages.revenue, 1000.33);
  EXPECT_EQ(averages.expense, 10.0);
  const MonthlyAverages none = monthly_averages(Value::object());
  EXPECT_EQ(json::dump(Value(none.revenue)), "0.0");
  EXPECT_EQ(none.expense, 0.0);
}

}  // namespace
}  // namespace kiru::analysis
