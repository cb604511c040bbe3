/*
 * Checks how the shared store connection is opened, upgraded and locked. The first store call
 * opens the file and creates or updates its tables, so a test prepares the file, the home
 * directory or the log capture before that call and then looks at the result.
 * reset_cache_db_for_tests drops the connection, so the next call opens the file again. The
 * remaining tests cover a failed open, an operation that throws while it holds the lock, and many
 * threads at once.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include "common/log.h"
#include "platform/data_dir.h"
#include "store/cached_results.h"
#include "store/schema.h"
#include "store_fixture.h"
#include "support/env.h"

namespace kiru::store::testing {
namespace {

// Compared with whole log messages as well as searched for, so the text has to match the store's
// letter for letter.
constexpr std::string_view POISONED = "[ZurivoVirid] Mutex was poisoned — recovering";
constexpr std::string_view REBUILD = "[ZurivoVirid] budget_categories missing `category` column — recreating";

std::set<std::string> schema_names(std::string_view type) {
  auto guard = lock_cache_db();
  // The name filter leaves out SQLite's own objects, such as the automatic indexes behind primary
  // keys.
  auto stmt = must(guard.db().prepare(
      "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'"));
  must(stmt.bind_text(1, type));
  std::set<std::string> names;
  while (must(stmt.step())) names.insert(must(stmt.row().text(0)));
  return names;
}

std::vector<std::string> column_names(std::string_view table) {
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(fmt::format("PRAGMA table_info({})", table)));
  return read_table_column_names(stmt);
}

// Creates a database file in the data directory before the store opens it.
void write_old_database(const std::filesystem::path& dir, std::string_view sql) {
  // Runs before the store has opened anything, so the directory may not exist yet. A call after
  // the first store call would come too late for the upgrade being tested.
  std::filesystem::create_directories(dir);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "teller_cache.db").c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  // A string_view need not end in a null byte, which sqlite3_exec requires.
  const std::string owned(sql);
  EXPECT_EQ(sqlite3_exec(db, owned.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  // SQLite allocated the message, so SQLite has to free it; a null pointer is fine here.
  sqlite3_free(err);
  sqlite3_close(db);
}

using StoreOpenTest = StoreTest;

TEST_F(StoreOpenTest, FreshHomeGetsEveryTableAndIndexInWalMode) {
  // Started before the first store call so that it sees what opening logs.
  log::Capture capture;
  const std::set<std::string> tables = schema_names("table");
  const std::set<std::string> expected_tables = {
      "transactions", "classified_snapshot", "cached_insights", "cached_financial_plan",
      "transaction_intelligence", "cached_analysis", "transaction_edits", "transaction_splits",
      "tags", "transaction_tag_map", "transaction_notes", "manual_accounts",
      "manual_account_history", "budget_months", "budget_categories", "bill_calendar_events",
      "notification_rules", "notification_events", "manual_income_sources", "import_jobs",
      "import_rows_staging", "financial_snapshot_v2", "cashflow_sankey_cache",
      "household_workspaces", "household_members", "cached_accounts", "balance_history",
      "merchant_logos", "category_rules", "store_generation", "merchant_fuzzy_matches"};
  // Comparing whole sets catches an extra table as well as a missing one, so a new table has to be
  // added here and to the counts of 31 in this and later tests.
  EXPECT_EQ(tables, expected_tables);
  EXPECT_EQ(tables.size(), 31u);
  // Writes to the user's data move the generation; computed results and the
  // import's staged rows do not.
  const std::set<std::string> triggers = schema_names("trigger");
  // A sample: one table for all three operations, and two other tables for one each.
  for (const char* name : {"store_generation_after_insert_transactions", "store_generation_after_update_transactions",
                           "store_generation_after_delete_transactions",
                           "store_generation_after_update_transaction_intelligence",
                           "store_generation_after_delete_budget_categories"}) {
    EXPECT_TRUE(triggers.contains(name)) << name;
  }
  // Searches each trigger name for the table, so a trigger on any operation would be caught.
  for (const auto& name : triggers) {
    EXPECT_EQ(name.find("cached_analysis"), std::string::npos) << name;
    EXPECT_EQ(name.find("import_rows_staging"), std::string::npos) << name;
    EXPECT_EQ(name.find("merchant_fuzzy_matches"), std::string::npos) << name;
  }

  const std::set<std::string> expected_indexes = {
      "idx_txn_account", "idx_txn_date",    "idx_txn_excluded", "idx_txint_category",
      "idx_txedit_txid", "idx_txedit_op",   "idx_tagmap_tag",   "idx_mah_acct",
      "idx_bill_due",    "idx_import_hash", "idx_balhist_date", "idx_txint_classified"};
  EXPECT_EQ(schema_names("index"), expected_indexes);

  EXPECT_EQ(query_text("PRAGMA journal_mode"), "wal");
  EXPECT_FALSE(capture.contains(REBUILD));

  struct stat st {};
  ASSERT_EQ(::stat((data_dir() / "teller_cache.db").c_str(), &st), 0);
  // The mask strips the file type bits; only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(StoreOpenTest, ReopeningAnExistingFileKeepsItsRows) {
  upsert_transactions({tx("a", "acc", "-1.00", "2024-01-01")});
  // The next call opens the same file again and runs the schema setup over existing tables, which
  // must change nothing.
  reset_cache_db_for_tests();
  log::Capture capture;
  EXPECT_EQ(get_all_cached_transactions().size(), 1u);
  EXPECT_EQ(schema_names("table").size(), 31u);
  EXPECT_FALSE(capture.contains(REBUILD));
}

TEST_F(StoreOpenTest, SingletonTablesHoldOnlyRowOne) {
  exec("INSERT INTO cached_insights (id, cache_key, payload_json) VALUES (1, 'k', '{}')");
  auto guard = lock_cache_db();
  // An id of 1 was accepted just above with the same columns, so the refusal is down to the id.
  EXPECT_FALSE(guard.db().exec(
      "INSERT INTO cached_insights (id, cache_key, payload_json) VALUES (2, 'k', '{}')"));
}

TEST_F(StoreOpenTest, CategoryRuleDefaults) {
  exec("INSERT INTO category_rules (id, stage, conditions_json, actions_json, source) "
       "VALUES ('r1', 'pre', '{}', '{}', 'manual')");
  // Joins the defaults into one text: enabled 1, sort order 0, match count 0, then two comparisons
  // that each give 1 when a timestamp was filled in.
  EXPECT_EQ(query_text("SELECT enabled || '/' || sort_order || '/' || match_count || '/' || "
                       "(created_at <> '') || (updated_at <> '') FROM category_rules"),
            "1/0/0/11");
}

TEST_F(StoreOpenTest, OldTransactionsTableGainsTheFourColumns) {
  // A table without source_type, excluded, merchant_override and import_job_id. Opening must add
  // them and give the existing row their defaults.
  write_old_database(data_dir(), R"sql(
    CREATE TABLE transactions (
      id TEXT PRIMARY KEY, account_id TEXT NOT NULL, amount TEXT NOT NULL, date TEXT NOT NULL,
      description TEXT NOT NULL, category TEXT NOT NULL DEFAULT '', counterparty TEXT NOT NULL DEFAULT '',
      tx_type TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT '',
      fetched_at TEXT NOT NULL DEFAULT (datetime('now')));
    INSERT INTO transactions (id, account_id, amount, date, description)
      VALUES ('old-1', 'acc', '-12.50', '2023-05-01', 'OLD SHOP');
  )sql");

  const auto all = get_all_cached_transactions();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, "old-1");
  EXPECT_EQ(all[0].amount, "-12.50");
  EXPECT_EQ(all[0].source_type, "teller");
  EXPECT_FALSE(all[0].excluded);
  EXPECT_EQ(all[0].merchant_override, "");
  // Joining NULL with text gives NULL, so the brackets prove that the column holds an empty text
  // and not NULL.
  EXPECT_EQ(query_text("SELECT '[' || import_job_id || ']' FROM transactions"), "[]");
  EXPECT_TRUE(schema_names("index").contains("idx_txn_excluded"));
  EXPECT_EQ(schema_names("table").size(), 31u);
}

TEST_F(StoreOpenTest, BudgetCategoriesWithoutCategoryColumnIsRebuiltEmpty) {
  // SQLite itself treats Category and category as one name, but the layout check compares exact
  // case, so this table counts as lacking the column.
  write_old_database(data_dir(), R"sql(
    CREATE TABLE budget_categories (id TEXT PRIMARY KEY, month TEXT, Category TEXT);
    INSERT INTO budget_categories VALUES ('b1', '2024-01', 'Food');
  )sql");
  log::Capture capture;
  // The first store call here, so the rebuild happens inside it and within the capture.
  const auto columns = column_names("budget_categories");
  EXPECT_EQ(columns, (std::vector<std::string>{"id", "month", "category", "budgeted", "spent",
                                               "rollover_mode", "rollover_amount"}));
  // A rebuild drops the table, so its old rows are lost; that is why it may happen only when the
  // column is known to be missing.
  EXPECT_EQ(query_text("SELECT COUNT(*) || '' FROM budget_categories"), "0");
  EXPECT_EQ(capture.count(REBUILD), 1u);
  for (const auto& line : capture.lines()) {
    if (line.message == REBUILD) {
      EXPECT_EQ(line.level, log::Level::Warn);
    }
  }
}

TEST_F(StoreOpenTest, BudgetCategoriesWithCategoryColumnKeepsItsRows) {
  exec("INSERT INTO budget_categories (id, month, category, budgeted) VALUES ('b1', '2024-01', 'Food', 200)");
  // Opening again runs the layout check over a table that already has the column, and the check
  // must leave it alone.
  reset_cache_db_for_tests();
  log::Capture capture;
  EXPECT_EQ(query_text("SELECT category FROM budget_categories"), "Food");
  EXPECT_FALSE(capture.contains(REBUILD));
}

// A table-info read that does not run to its end (a busy or locked file) must
// never drop the user's budgets.
TEST(BudgetCategoriesLayout, RebuildsOnlyAfterACompleteTableInfoRead) {
  struct Case {
    const char* name;
    bool deny_pragma;     // prepare fails
    bool interrupt_step;  // stepping fails
    bool rebuilt;
  };
  const Case cases[] = {
      {"complete read", false, false, true},
      {"prepare fails", true, false, false},
      {"step fails", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sqlite3* raw = nullptr;
    // A private in-memory database lets the layout check run by itself, without the store's
    // opening steps. The test closes the handle at the end.
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    Db db(raw);
    ASSERT_TRUE(db.exec("CREATE TABLE budget_categories (id TEXT PRIMARY KEY, month TEXT, Category TEXT);"
                        "INSERT INTO budget_categories VALUES ('b1', '2024-01', 'Food');"));
    if (c.deny_pragma) {
      sqlite3_set_authorizer(
          raw, [](void*, int action, const char*, const char*, const char*, const char*) {
            return action == SQLITE_PRAGMA ? SQLITE_DENY : SQLITE_OK;
          },
          nullptr);
    }
    // A handler that returns nonzero interrupts the running statement. Called after each
    // instruction, it stops the read before it is complete.
    if (c.interrupt_step) sqlite3_progress_handler(raw, 1, [](void*) { return 1; }, nullptr);

    log::Capture capture;
    ensure_budget_categories_layout(db);
    // Both hooks are removed here, or the count below would be interrupted too.
    sqlite3_set_authorizer(raw, nullptr, nullptr);
    sqlite3_progress_handler(raw, 0, nullptr, nullptr);

    auto stmt = must(db.prepare("SELECT COUNT(*) FROM budget_categories"));
    ASSERT_TRUE(must(stmt.step()));
    // A rebuilt table is empty; after a failed read the one old row must still be there.
    EXPECT_EQ(must(stmt.row().i64(0)), c.rebuilt ? 0 : 1);
    EXPECT_EQ(capture.contains(REBUILD), c.rebuilt);
    // Releases the prepared statement first, because sqlite3_close refuses to close a connection
    // that still has one.
    stmt = Statement();
    sqlite3_close(raw);
  }
}

TEST_F(StoreOpenTest, UnopenableDataDirectoryFailsEveryOperationWithoutRetry) {
  // HOME is a plain file, so the data directory cannot exist.
  const std::filesystem::path file_home = home() / "not-a-dir";
  std::ofstream(file_home) << "x";
  test::EnvVar home_is_a_file("HOME", file_home.string());
  // The data directory is remembered, so it is reset together with the connection for the new HOME
  // to take effect.
  platform::reset_user_data_dir_for_tests();
  reset_cache_db_for_tests();

  // Turns a StoreError into its text, and a call that does not throw into "no error", so that one
  // comparison covers both.
  auto message_of = [](auto&& op) -> std::string {
    try {
      op();
    } catch (const StoreError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message_of([] { get_all_cached_transactions(); }), "Failed to open teller cache DB");
  // Even once the directory could be made, the failed open is not retried.
  std::filesystem::remove(file_home);
  std::filesystem::create_directories(file_home / ".kiru");
  // The save normally reports failure through its Status, but a store that could not be opened
  // makes it throw as well.
  EXPECT_EQ(message_of([] { (void)save_cached_insights("k", json::Value::object()); }),
            "Failed to open teller cache DB");
}

TEST_F(StoreOpenTest, AnOperationThrowingUnderTheLockPoisonsItButLaterOperationsSucceed) {
  // With the table renamed, reading transactions throws while the other tables go on working.
  exec("ALTER TABLE transactions RENAME TO transactions_gone");
  log::Capture capture;
  EXPECT_THROW(get_all_cached_transactions(), StoreError);
  // Nothing is logged at the throw itself; the message appears when the next operation takes the
  // lock.
  EXPECT_EQ(capture.count(POISONED), 0u);

  EXPECT_TRUE(save_cached_insights("key", json::Value{{"a", 1}}));
  EXPECT_EQ(capture.count(POISONED), 1u);
  EXPECT_EQ(get_cached_insights("key"), json::Value({{"a", 1}}));
  // The count rises with each later operation, so recovering does not clear the mark: two
  // operations give two messages.
  EXPECT_EQ(capture.count(POISONED), 2u);
  for (const auto& line : capture.lines()) {
    if (line.message == POISONED) {
      EXPECT_EQ(line.level, log::Level::Error);
    }
  }
}

TEST_F(StoreOpenTest, ManyThreadsOnFirstUseOpenOnceAndTakeTurns) {
  constexpr int THREADS = 8;
  constexpr int PER_THREAD = 50;
  log::Capture capture;
  {
    // Leaving this block joins the threads, so the counts below see finished work.
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([t] {
        std::vector<CachedTransaction> rows;
        for (int i = 0; i < PER_THREAD; ++i) {
          // Ids such as t3-17 are unique across threads, so no write replaces another: 8 threads
          // with 50 rows each must leave 400, and acc3 exactly 50.
          rows.push_back(tx(fmt::format("t{}-{}", t, i), fmt::format("acc{}", t), "1.00", "2024-02-02"));
        }
        upsert_transactions(rows);
        (void)compute_tx_fingerprint();
      });
    }
  }
  EXPECT_EQ(get_all_cached_transactions().size(), size_t{THREADS * PER_THREAD});
  EXPECT_EQ(get_account_tx_ids("acc3").size(), size_t{PER_THREAD});
  // A rebuild or a poisoned lock would have logged under this tag.
  EXPECT_FALSE(capture.contains("[ZurivoVirid]"));
}

}  // namespace
}  // namespace kiru::store::testing
