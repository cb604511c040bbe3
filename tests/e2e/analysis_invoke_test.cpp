/*
 * Imports a made-up checking account into a temporary home through the real program, then runs the
 * analysis three times and compares what it prints with what it stores. Each step is a separate
 * run, so the import job, the transactions and the cached result pass from one to the next through
 * that home. The import steps must go in order, as the later ones use the job id that the preview
 * returned. The stored side is read straight from the SQLite file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "e2e/e2e_home.h"

namespace kiru::e2e {
namespace {

// Four months of a small household's checking account.
void write_checking_csv(const std::filesystem::path& path) {
  std::ofstream out(path);
  out << "Date,Description,Amount,Category\n";
  // Six rows for each of four months make the 24 transactions the test counts later, so a change
  // in rows must be matched there.
  for (const char* month : {"08", "09", "10", "11"}) {
    const std::string m(month);
    out << m << "/01/2026,NORTHWIND LABS DES:PAYROLL ID:953527020 PPD,3250.00,Income\n";
    out << m << "/02/2026,OAKWOOD APARTMENTS RENT,-1450.00,Housing\n";
    out << m << "/05/2026,NETFLIX.COM,-15.49,Entertainment\n";
    out << m << "/09/2026,TRADER JOE'S #552,-84.12,Groceries\n";
    out << m << "/16/2026,SHELL OIL 57442,-41.30,Auto\n";
    out << m << "/23/2026,TRADER JOE'S #552,-63.75,Groceries\n";
  }
}

std::optional<json::Value> invoke_json(const Home& home, const std::string& command, const json::Value& args) {
  const RunResult r = run_kiru({"invoke", command, json::dump(args)}, home.env());
  if (r.exit_code != 0) {
    // ADD_FAILURE marks the test failed without stopping it, so callers check the result with
    // ASSERT_TRUE before they read it.
    ADD_FAILURE() << command << ": " << r.err;
    return std::nullopt;
  }
  return json::parse(r.out);
}

// The one row of `sql`'s first column in the home's store ("" when none).
std::string stored_text(const Home& home, const char* sql) {
  sqlite3* db = nullptr;
  std::string text;
  const std::string path = (home.data_dir() / "teller_cache.db").string();
  // Read-only mode doesn't create a missing store, so a wrong path gives "" and not a new empty
  // database.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      // The text belongs to the statement and goes away with sqlite3_finalize, so it is copied
      // first; a NULL column leaves the empty string.
      if (const unsigned char* t = sqlite3_column_text(stmt, 0); t != nullptr) text = reinterpret_cast<const char*>(t);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return text;
}

// A single command's analysis (which lets most of its run go before it stores the
// snapshot) answers with the result it stores, stores a snapshot stamped with the
// intelligence it wrote, and the next run finds its result.
TEST(AnalysisInvoke, ASingleCommandStoresItsAnswerAndASnapshotOfTheRun) {
  Home home;
  const std::filesystem::path csv = home.dir.path() / "checking.csv";
  write_checking_csv(csv);
  const auto preview = invoke_json(home, "transactions_import_preview", {{"file_path", csv.string()}, {"source_type", "csv"}});
  ASSERT_TRUE(preview);
  const std::string job = json::get_string(*preview, "job_id", "");
  ASSERT_TRUE(invoke_json(home, "transactions_import_map", {{"job_id", job}, {"mapping_json", (*preview)["detected_columns"]}}));
  ASSERT_TRUE(invoke_json(home, "transactions_import_validate", {{"job_id", job}}));
  const auto committed =
      invoke_json(home, "transactions_import_commit", {{"job_id", job}, {"options_json", {{"account_id", "checking"}}}});
  ASSERT_TRUE(committed);
  ASSERT_EQ(json::opt_uint(*committed, "committed_count").value_or(0), 24u) << json::dump(*committed);

  std::vector<std::string> answers;
  for (int run = 0; run < 3; ++run) {
    EnvChanges env = home.env();
    // Raises the log level so that the cache message checked in the last run reaches standard
    // error.
    env["KIRU_LOG"] = "info";
    const RunResult r = run_kiru({"invoke", "teller_smart_analyze", "{}"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    // Drops the final line feed, so the printed answer can match the stored payload byte for byte.
    answers.push_back(r.out.substr(0, r.out.size() - 1));
    EXPECT_EQ(stored_text(home, "SELECT payload_json FROM cached_analysis"), answers.back()) << "run " << run;
    if (run == 2) {
      EXPECT_NE(r.err.find("Returning cached analysis"), std::string::npos) << r.err;
    }
  }
  // The first answer is left out: it comes from the run that classified the 24 new transactions,
  // while the third must repeat the second from the cache.
  EXPECT_EQ(answers[2], answers[1]);
  const auto first = json::parse(answers[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(json::opt_uint((*first)["summary"], "transaction_count").value_or(0), 24u);
  EXPECT_EQ(json::opt_uint((*first)["summary"], "new_transactions_classified").value_or(0), 24u);

  const auto snapshot = json::parse(stored_text(home, "SELECT payload_json FROM classified_snapshot"));
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(json::get_string((*snapshot)["metadata"], "intelligence_revision", "").empty());
  EXPECT_TRUE((*snapshot)["groups"].is_object()) << json::dump(*snapshot).substr(0, 300);
  EXPECT_FALSE(stored_text(home, "SELECT tx_fingerprint FROM classified_snapshot").empty());
}

}  // namespace
}  // namespace kiru::e2e
