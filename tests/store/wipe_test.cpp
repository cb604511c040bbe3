/*
 * Checks the two ways rows leave the store: purge_account_data, which drops the rows of the given
 * accounts and empties the global caches, and wipe_all_user_tables, which empties the tables in
 * user_tables(). Each test seeds the database with one of two SQL scripts, makes the call, then
 * compares row counts, the returned report and the captured log. SQLite triggers that refuse
 * deletes supply the failures. A purge is all or nothing, while a wipe goes on past a table it
 * cannot empty, unless the transaction itself is lost.
 */
#include "store/wipe.h"

#include <gtest/gtest.h>

#include <span>

#include "common/log.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

// One row in every table of the store.
constexpr std::string_view ONE_ROW_EACH = R"sql(
INSERT INTO transactions (id, account_id, amount, date, description) VALUES ('t', 'a', '1', '2024-01-01', 'x');
INSERT INTO transaction_intelligence (tx_id) VALUES ('t');
INSERT INTO transaction_edits (id, tx_id, op_type, op_payload_json) VALUES ('e', 't', 'note_set', '{}');
INSERT INTO transaction_splits (split_id, tx_id, line_no, amount, category) VALUES ('s', 't', 1, 1.0, 'c');
INSERT INTO transaction_tag_map (tx_id, tag_id) VALUES ('t', 'g');
INSERT INTO transaction_notes (tx_id, note) VALUES ('t', 'n');
INSERT INTO tags (tag_id, name) VALUES ('g', 'name');
INSERT INTO manual_accounts (account_id, name, account_kind, current_value) VALUES ('m', 'n', 'k', 1.0);
INSERT INTO manual_account_history (id, account_id, value, effective_date) VALUES ('h', 'm', 1.0, '2024-01-01');
INSERT INTO budget_months (month) VALUES ('2024-01');
INSERT INTO budget_categories (id, month, category, budgeted) VALUES ('b', '2024-01', 'c', 1.0);
INSERT INTO bill_calendar_events (event_id, merchant_key, title, expected_amount, due_date, confidence, source)
  VALUES ('v', 'k', 't', 1.0, '2024-01-01', 0.5, 'auto');
INSERT INTO notification_rules (rule_id, rule_type) VALUES ('r', 'large');
INSERT INTO notification_events (id, rule_id, entity_key, payload_json) VALUES ('ne', 'r', 'k', '{}');
INSERT INTO manual_income_sources (source_id, name, amount) VALUES ('i', 'n', 1.0);
INSERT INTO import_jobs (job_id, source_type, status, file_name) VALUES ('j', 'csv', 'uploaded', 'f');
INSERT INTO import_rows_staging (job_id, row_no, raw_json, normalized_hash) VALUES ('j', 1, '{}', 'h');
INSERT INTO financial_snapshot_v2 (id, snapshot_key, payload_json) VALUES (1, 'k', '{}');
INSERT INTO cashflow_sankey_cache (period_key, snapshot_key, payload_json) VALUES ('p', 'k', '{}');
INSERT INTO household_workspaces (workspace_id, name, owner_user_id) VALUES ('w', 'n', 'u');
INSERT INTO household_members (id, workspace_id, user_id, display_name) VALUES ('hm', 'w', 'u', 'n');
INSERT INTO cached_accounts (id, name) VALUES ('a', 'n');
INSERT INTO balance_history (account_id, snapshot_date) VALUES ('a', '2024-01-01');
INSERT INTO classified_snapshot (id, tx_fingerprint, payload_json) VALUES (1, 'f', '{}');
INSERT INTO cached_insights (id, cache_key, payload_json) VALUES (1, 'k', '{}');
INSERT INTO cached_financial_plan (id, cache_key, payload_json) VALUES (1, 'k', '{}');
INSERT INTO cached_analysis (id, cache_key, payload_json) VALUES (1, 'k', '{}');
INSERT INTO merchant_logos (domain) VALUES ('example.com');
INSERT INTO merchant_fuzzy_matches (name, merchant_revision, best_score, matched_name) VALUES ('QUELLMARIN', 'r', 0.5, '');
INSERT INTO category_rules (id, stage, conditions_json, actions_json, source) VALUES ('cr', 'pre', '[]', '[]', 'manual');
)sql";

// Two accounts: acc1 with data in every per-account table, acc2 with a little.
constexpr std::string_view TWO_ACCOUNTS = R"sql(
INSERT INTO transactions (id, account_id, amount, date, description) VALUES
  ('t1', 'acc1', '-1', '2024-01-01', 'x'), ('t2', 'acc1', '-2', '2024-01-02', 'x'),
  ('t3', 'acc1', '-3', '2024-01-03', 'x'), ('t4', 'acc2', '-4', '2024-01-04', 'x'),
  ('t5', 'acc2', '-5', '2024-01-05', 'x');
INSERT INTO transaction_intelligence (tx_id, category) VALUES ('t1', 'A'), ('t2', 'B'), ('t4', 'C');
INSERT INTO transaction_edits (id, tx_id, op_type, op_payload_json) VALUES
  ('e1', 't1', 'note_set', '{}'), ('e2', 't1', 'category_override', '{}'), ('e3', 't5', 'note_set', '{}');
INSERT INTO transaction_splits (split_id, tx_id, line_no, amount, category) VALUES
  ('s1', 't3', 1, -1.0, 'c'), ('s2', 't3', 2, -2.0, 'c'), ('s3', 't4', 1, -4.0, 'c');
INSERT INTO transaction_tag_map (tx_id, tag_id) VALUES ('t1', 'g1'), ('t1', 'g2'), ('t2', 'g1'), ('t5', 'g1');
INSERT INTO transaction_notes (tx_id, note) VALUES ('t1', 'n'), ('t4', 'n');
INSERT INTO cached_accounts (id, name, enrollment_id) VALUES ('acc1', 'Checking', 'enr1'), ('acc2', 'Card', 'enr2');
WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 9)
INSERT INTO balance_history (account_id, snapshot_date) SELECT 'acc1', date('2024-01-01', '+' || k || ' days') FROM n;
INSERT INTO balance_history (account_id, snapshot_date) VALUES ('acc2', '2024-01-01'), ('acc2', '2024-01-02');
INSERT INTO classified_snapshot (id, tx_fingerprint, payload_json) VALUES (1, 'f', '{}');
INSERT INTO cached_insights (id, cache_key, payload_json) VALUES (1, 'k', '{}');
INSERT INTO cached_financial_plan (id, cache_key, payload_json) VALUES (1, 'k', '{}');
INSERT INTO cached_analysis (id, cache_key, payload_json) VALUES (1, 'k', '{}');
INSERT INTO financial_snapshot_v2 (id, snapshot_key, payload_json) VALUES (1, 'k', '{}');
INSERT INTO cashflow_sankey_cache (period_key, snapshot_key, payload_json) VALUES ('p1', 'k', '{}'), ('p2', 'k', '{}');
)sql";

constexpr std::string_view PER_ACCOUNT_TABLES[] = {
    "cached_accounts",     "transactions",      "balance_history",   "transaction_intelligence",
    "transaction_edits",   "transaction_splits", "transaction_tag_map", "transaction_notes"};
// A purge empties these whole, whichever accounts it is given. TWO_ACCOUNTS puts one row in each
// of the first five and two in cashflow_sankey_cache, so global_caches_cleared = 7 counts rows,
// not tables.
constexpr std::string_view CACHE_TABLES[] = {"cached_insights",       "cached_analysis",
                                             "classified_snapshot",   "cached_financial_plan",
                                             "financial_snapshot_v2", "cashflow_sankey_cache"};

class WipeTest : public StoreTest {
 protected:
  // The table name is pasted into the SQL because a name cannot be a bound parameter. The count
  // comes back as text, hence comparisons with "0" and "1".
  std::string rows(std::string_view table) {
    return query_text(fmt::format("SELECT CAST(COUNT(*) AS TEXT) FROM {}", table));
  }
  // Each table's row count, "table=n" joined.
  std::string counts(std::span<const std::string_view> tables) {
    std::string out;
    // A space follows the last pair too, so an expected string must end with one and list its
    // pairs in the order of the array.
    for (std::string_view t : tables) out += fmt::format("{}={} ", t, rows(t));
    return out;
  }
  // Makes deletes from `table` fail on rows for which the SQL condition `when` holds, `old` being
  // the row; the default 1 refuses every row. The trigger runs once per row, so it needs a
  // matching row to have any effect. ABORT undoes the failing statement but leaves the transaction
  // open, so the caller decides what happens to earlier deletes; ROLLBACK ends the transaction as
  // well.
  void refuse_delete(std::string_view table, std::string_view when = "1",
                     std::string_view raise = "ABORT, 'refused'") {
    exec(fmt::format("CREATE TRIGGER refuse_{0} BEFORE DELETE ON {0} WHEN {1} "
                     "BEGIN SELECT RAISE({2}); END",
                     table, when, raise));
  }
};

// ---- purge ----

TEST_F(WipeTest, PurgeDeletesOneAccountsRowsAndCountsThem) {
  exec(TWO_ACCOUNTS);
  log::Capture capture;
  auto report = purge_account_data({"acc1"});
  ASSERT_TRUE(report) << report.error();
  // acc1 owns t1, t2 and t3, and the tables keyed by tx_id are counted through them: intelligence
  // for t1 and t2, edits e1 and e2, splits s1 and s2, three tag links (two on t1, one on t2) and
  // the note on t1.
  EXPECT_EQ(*report, (PurgeReport{.accounts = 1, .transactions = 3, .balance_history = 10,
                                  .intelligence = 2, .edits = 2, .splits = 2, .tag_map = 3,
                                  .notes = 1, .global_caches_cleared = 7}));
  EXPECT_EQ(json::dump(to_json(*report)),
            R"({"accounts":1,"transactions":3,"balance_history":10,"intelligence":2,"edits":2,)"
            R"("splits":2,"tag_map":3,"notes":1,"global_caches_cleared":7})");
  EXPECT_TRUE(capture.contains(
      "[ZurivoVirid] purge_account_data: 1 accounts, 3 txns, 10 bal_hist, 2 intel, 2 edits, "
      "2 splits, 3 tags, 1 notes, 7 global caches"));

  // The other account keeps everything; every global cache is empty.
  EXPECT_EQ(counts(PER_ACCOUNT_TABLES),
            "cached_accounts=1 transactions=2 balance_history=2 transaction_intelligence=1 "
            "transaction_edits=1 transaction_splits=1 transaction_tag_map=1 transaction_notes=1 ");
  // The ids show that the right rows stayed; a count of 2 alone would not.
  EXPECT_EQ(query_text("SELECT group_concat(id) FROM transactions"), "t4,t5");
  for (std::string_view table : CACHE_TABLES) EXPECT_EQ(rows(table), "0") << table;
}

TEST_F(WipeTest, PurgeOfUnknownIdOrEmptyListStillClearsCaches) {
  exec(TWO_ACCOUNTS);
  {
    log::Capture capture;
    auto report = purge_account_data({"nobody"});
    ASSERT_TRUE(report) << report.error();
    // The report counts accounts found, not ids passed, so an unknown id gives 0 accounts and
    // still writes the summary line.
    EXPECT_EQ(*report, PurgeReport{.global_caches_cleared = 7});
    EXPECT_TRUE(capture.contains("[ZurivoVirid] purge_account_data: 0 accounts"));
  }
  // The purge above left the caches empty; this row makes the next count 1 rather than 0.
  exec("INSERT INTO cached_insights (id, cache_key, payload_json) VALUES (1, 'k', '{}')");
  // A second capture, because the first purge's summary line would make the absence check below
  // fail. An empty id list clears the caches without logging a summary.
  log::Capture capture;
  auto report = purge_account_data({});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, PurgeReport{.global_caches_cleared = 1});
  EXPECT_FALSE(capture.contains("purge_account_data"));
  EXPECT_EQ(rows("transactions"), "5");
}

TEST_F(WipeTest, PurgeFailureRollsEverythingBack) {
  struct Case {
    std::string_view table;
    std::string_view when;
    std::string_view error;
  };
  // Four conditions pick a row of acc2 (t4 is one of its transactions), so acc1's rows in that
  // table are already deleted when the purge fails and there is something to undo. The tag map
  // case refuses the first row it meets, hence acc1 in its message. The two cache cases name no
  // account, as those tables are cleared for all accounts at once.
  const Case cases[] = {
      {"transactions", "old.account_id = 'acc2'", "Failed to purge transactions for acc2: refused"},
      {"transaction_intelligence", "old.tx_id = 't4'", "Failed to purge intelligence for acc2: refused"},
      {"transaction_tag_map", "1", "Failed to purge tag map for acc1: refused"},
      {"balance_history", "old.account_id = 'acc2'", "Failed to purge balance history for acc2: refused"},
      {"cached_accounts", "old.id = 'acc2'", "Failed to purge cached_accounts for acc2: refused"},
      {"cashflow_sankey_cache", "1", "Failed to clear cashflow_sankey_cache: refused"},
      {"cached_insights", "1", "Failed to clear cached_insights: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // Each case needs a fresh store: a rolled-back purge leaves the seed rows in place, and the
    // previous case's trigger would still refuse deletes. The last case's store stays in use after
    // the loop, for the retry.
    TearDown();
    SetUp();
    exec(TWO_ACCOUNTS);
    // Both groups are recorded, since a failure in one table must leave the others unchanged too.
    const std::string before = counts(PER_ACCOUNT_TABLES) + counts(CACHE_TABLES);
    refuse_delete(c.table, c.when);
    log::Capture capture;
    auto report = purge_account_data({"acc1", "acc2"});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), c.error);
    EXPECT_EQ(counts(PER_ACCOUNT_TABLES) + counts(CACHE_TABLES), before);
    EXPECT_FALSE(capture.contains("purge_account_data"));
  }
  // The connection is left outside any transaction: the next purge works.
  exec("DROP TRIGGER refuse_cached_insights");
  auto report = purge_account_data({"acc1", "acc2"});
  ASSERT_TRUE(report) << report.error();
  // Three from acc1 and two from acc2: the last failed purge kept none of its deletes.
  EXPECT_EQ(report->transactions, 5u);
}

// ---- wipe ----

TEST_F(WipeTest, WipeEmptiesTheUserTablesAndKeepsLogosAndRules) {
  exec(ONE_ROW_EACH);
  log::Capture capture;
  const WipeReport report = wipe_all_user_tables();
  EXPECT_TRUE(report.complete());
  EXPECT_TRUE(report.failed_tables.empty());
  // Asserted before the loop, which would pass on an empty list. ONE_ROW_EACH fills 30 tables,
  // these 28 and the two kept; store_generation makes the 31 counted below. A table added to the
  // schema therefore fails this test until the numbers here are brought up to date.
  ASSERT_EQ(user_tables().size(), 28u);
  for (std::string_view table : user_tables()) EXPECT_EQ(rows(table), "0") << table;
  EXPECT_EQ(rows("merchant_logos"), "1");
  EXPECT_EQ(rows("category_rules"), "1");
  EXPECT_TRUE(capture.contains("[ZurivoVirid] Wiped 28 user tables"));
  // Every table of the schema is either wiped or one of the two kept, or the
  // store's own generation.
  EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM sqlite_master WHERE type = 'table'"), "31");
  EXPECT_EQ(rows("store_generation"), "1");
}

TEST_F(WipeTest, WipeReportsATableItCouldNotEmpty) {
  exec(ONE_ROW_EACH);
  // The default ABORT fails only the delete on tags, so the wipe can go on with the other 27
  // tables and keep their deletes.
  refuse_delete("tags");
  log::Capture capture;
  const WipeReport report = wipe_all_user_tables();
  EXPECT_FALSE(report.complete());
  EXPECT_EQ(report.failed_tables, std::vector<std::string>{"tags"});
  EXPECT_EQ(rows("tags"), "1");
  for (std::string_view table : user_tables()) {
    if (table != "tags") {
      EXPECT_EQ(rows(table), "0") << table;
    }
  }
  // The level has to be checked as well as the text, so the lines are searched one by one. The
  // flag catches the case where no line matches and the level check never runs.
  bool warned = false;
  for (const auto& line : capture.lines()) {
    if (line.message == "[ZurivoVirid] wipe failed for tags: refused") {
      warned = true;
      EXPECT_EQ(line.level, log::Level::Warn);
    }
  }
  EXPECT_TRUE(warned);
  // The logged number stays 28 although tags still has its row, so which tables failed is read
  // from failed_tables, not from this line.
  EXPECT_TRUE(capture.contains("[ZurivoVirid] Wiped 28 user tables"));
}

TEST_F(WipeTest, WipeWhoseTransactionIsLostEmptiesNothingAndSaysSo) {
  exec(ONE_ROW_EACH);
  // Rolls back the whole transaction, not only its own statement.
  refuse_delete("budget_months", "1", "ROLLBACK, 'gone'");
  log::Capture capture;
  const WipeReport report = wipe_all_user_tables();
  EXPECT_FALSE(report.complete());
  // Losing the transaction undoes the deletes already made, so every table is reported as failed,
  // not just budget_months. The list alone does not tell which table caused it; the log line
  // checked below does.
  EXPECT_EQ(report.failed_tables,
            std::vector<std::string>(user_tables().begin(), user_tables().end()));
  // Neither the tables before the failure nor those after it were emptied.
  for (std::string_view table : user_tables()) EXPECT_EQ(rows(table), "1") << table;
  EXPECT_TRUE(capture.contains("[ZurivoVirid] wipe failed for budget_months: gone"));

  // With the trigger gone a second wipe succeeds, so the lost transaction leaves the connection
  // usable.
  exec("DROP TRIGGER refuse_budget_months");
  EXPECT_TRUE(wipe_all_user_tables().complete());
  EXPECT_EQ(rows("transactions"), "0");
}

}  // namespace
}  // namespace kiru::store::testing
