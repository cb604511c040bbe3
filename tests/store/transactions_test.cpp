/*
 * Checks the transaction cache from write to read: upsert_transactions stores bank records, the
 * setters add the user's marks, and several readers return the rows newest first or by id. Readers
 * do not return the stored category as such but one derived from it and from
 * transaction_intelligence, so the tests write that table directly. A row with an unreadable
 * column is dropped with a warning and the rest are still returned. The whole read can run alone
 * or in slices, chosen by a row threshold that tests change and must restore. The last tests pin
 * down which data compute_tx_fingerprint covers.
 */
#include "store/edits_testing.h"
#include "store/transactions.h"
#include "store/transactions_testing.h"

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "common/log.h"
#include "store/transactions_by_id.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using TransactionsTest = StoreTest;

// Returns a pointer into the given vector, valid only while that vector lives and is not changed,
// or nullptr when the id is absent. Tests also use the nullptr to show that a row was dropped.
const CachedTransaction* find(const std::vector<CachedTransaction>& rows, std::string_view id) {
  for (const auto& row : rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

TEST_F(TransactionsTest, UpsertReplacesBankFieldsAndKeepsTheUsersMarks) {
  upsert_transactions({tx("t1", "acc", "-5.00", "2024-01-01", "OLD")});
  // The marks have their own setters, so an upsert of the same id must leave them alone.
  ASSERT_TRUE(set_transactions_excluded({"t1"}, true));
  ASSERT_TRUE(set_merchant_override({"t1"}, "My Cafe"));

  CachedTransaction changed = tx("t1", "acc2", "-7.25", "2024-01-02", "NEW");
  changed.status = "pending";
  changed.counterparty = "Cafe";
  changed.excluded = false;             // ignored on write
  changed.merchant_override = "other";  // ignored on write
  changed.source_type = "csv";          // ignored on write
  upsert_transactions({changed});

  const auto all = get_all_cached_transactions();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].account_id, "acc2");
  EXPECT_EQ(all[0].amount, "-7.25");
  EXPECT_EQ(all[0].date, "2024-01-02");
  EXPECT_EQ(all[0].description, "NEW");
  EXPECT_EQ(all[0].status, "pending");
  EXPECT_EQ(all[0].counterparty, "Cafe");
  EXPECT_TRUE(all[0].excluded);
  EXPECT_EQ(all[0].merchant_override, "My Cafe");
  // Neither record's source_type reaches the table: the first left it empty and the second said
  // "csv", yet the row reads "teller".
  EXPECT_EQ(all[0].source_type, "teller");
  // Read by SQL because the readers put a derived category in this field, while the upsert stores
  // the bank's own.
  EXPECT_EQ(query_text("SELECT category FROM transactions"), "general");
}

// Records are applied in the order given, so the second of two with one id overwrites the first,
// as it would in a later batch.
TEST_F(TransactionsTest, LaterRecordOfTheSameIdWinsWithinOneBatch) {
  upsert_transactions({tx("t1", "acc", "-1", "2024-01-01", "FIRST"),
                       tx("t1", "acc", "-2", "2024-01-01", "SECOND")});
  const auto all = get_all_cached_transactions();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].description, "SECOND");
  EXPECT_EQ(all[0].amount, "-2");
}

TEST_F(TransactionsTest, AFailedRowIsLoggedAndTheOthersAreWritten) {
  // Refuses one row in the middle, so the test sees that rows both before and after it are
  // written.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON transactions WHEN new.id = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  log::Capture capture;
  upsert_transactions({tx("a", "acc", "1", "2024-01-01"), tx("bad", "acc", "1", "2024-01-01"),
                       tx("c", "acc", "1", "2024-01-01")});
  EXPECT_EQ(get_account_tx_ids("acc"), (std::unordered_set<std::string>{"a", "c"}));
  EXPECT_TRUE(capture.contains("[ZurivoVirid] upsert_transactions failed for tx bad: refused"));
  EXPECT_TRUE(capture.contains("[ZurivoVirid] upsert_transactions: 1/3 rows failed"));
  // The summary is an error and the line for a single row only a warning. The two are told apart
  // by their wording: "rows failed" occurs only in the summary.
  for (const auto& line : capture.lines()) {
    if (line.message.find("rows failed") != std::string::npos) {
      EXPECT_EQ(line.level, log::Level::Error);
    }
    if (line.message.find("failed for tx") != std::string::npos) {
      EXPECT_EQ(line.level, log::Level::Warn);
    }
  }
}

TEST_F(TransactionsTest, CategoryIsTheClassifiedOne) {
  upsert_transactions({tx("none", "acc", "1", "2024-01-03"), tx("empty", "acc", "1", "2024-01-02"),
                       tx("grocery", "acc", "1", "2024-01-01")});
  // An empty classification counts as none. Both rows then fall back to the bank category that
  // tx() sets, "general", which maps to no category of the program and so reads "Uncategorized".
  exec("INSERT INTO transaction_intelligence (tx_id, category) VALUES ('empty', ''), ('grocery', 'Groceries')");
  const auto all = get_all_cached_transactions();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(find(all, "none")->category, "Uncategorized");
  EXPECT_EQ(find(all, "empty")->category, "Uncategorized");
  EXPECT_EQ(find(all, "grocery")->category, "Groceries");
}

// A row nothing classified reads with the category its bank filed it under, as
// the program names it; a classification, even a later one, wins. Every reader.
TEST_F(TransactionsTest, RowsNothingClassifiedShowTheirBankCategory) {
  // A missing, empty or "Uncategorized" classification falls back to the bank's category, mapped
  // to the program's name: "rent" is classified "Uncategorized" but shows "Housing". A real
  // classification wins, as for "gym". A bank name that maps to nothing, such as "Misc", or an
  // empty one shows "Uncategorized", and a name that is already the program's own stays as it is.
  const struct {
    const char* id;
    const char* bank;
    const char* classified;  // nullptr: no intelligence row
    const char* shown;
  } cases[] = {
      {"gas", "Gas", nullptr, "Transportation"},
      {"coffee", "Coffee Shops", "", "Food & Dining"},
      {"rent", "Mortgage & Rent", "Uncategorized", "Housing"},
      {"gym", "gym", "Personal Care", "Personal Care"},
      {"misc", "Misc", nullptr, "Uncategorized"},
      {"none", "", nullptr, "Uncategorized"},
      {"own", "Food & Dining", nullptr, "Food & Dining"},
  };
  std::vector<CachedTransaction> rows;
  for (const auto& c : cases) {
    CachedTransaction t = tx(c.id, "acc", "-4.00", "2024-02-01");
    t.category = c.bank;
    rows.push_back(std::move(t));
    // The intelligence rows go in before their transactions exist, which the schema allows.
    if (c.classified != nullptr) {
      exec(fmt::format("INSERT INTO transaction_intelligence (tx_id, category) VALUES ('{}', '{}')", c.id,
                       c.classified));
    }
  }
  upsert_transactions(rows);
  // The setter returns the previous threshold, so the member's initializer both switches slicing
  // off and saves the old value. The destructor puts it back even when an ASSERT leaves the test
  // early.
  struct Restore {
    size_t sliced_from = set_sliced_read_min_rows_for_tests(SIZE_MAX);
    ~Restore() { set_sliced_read_min_rows_for_tests(sliced_from); }
  } restore;
  const auto alone = get_all_cached_transactions();
  // A threshold of one row makes even this small table qualify for the sliced read.
  set_sliced_read_min_rows_for_tests(1);
  const auto sliced = get_all_cached_transactions();
  const auto of_account = get_account_transactions("acc");
  const auto dated = get_transactions_dated_between("2024-02-01", "2024-02-02");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The four list readers must agree, so that one transaction cannot show different categories
    // depending on how it was loaded.
    for (const auto* read : {&alone, &sliced, &of_account, &dated}) {
      ASSERT_NE(find(*read, c.id), nullptr);
      EXPECT_EQ(find(*read, c.id)->category, c.shown);
    }
    EXPECT_EQ(get_cached_transaction(c.id)->category, c.shown);
  }
  // The bank's column itself is kept as written.
  EXPECT_EQ(get_bank_categories().at("gas"), "Gas");
}

TEST_F(TransactionsTest, ReadByIdsGivesEachStoredRowOnceAsTheWholeReadDoes) {
  upsert_transactions({tx("a", "acc", "1", "2024-01-03"), tx("b", "acc", "2", "2024-01-02"),
                       tx("c", "acc", "3", "2024-01-01"), tx("it's", "acc", "4", "2024-01-04")});
  exec("INSERT INTO transaction_intelligence (tx_id, category) VALUES ('b', 'Groceries')");
  // A blob in a text column makes the row unreadable.
  exec("UPDATE transactions SET description = x'ff' WHERE id = 'c'");
  EXPECT_TRUE(get_cached_transactions_by_ids({}).empty());
  // Asks for "b" twice and for an id that is not stored. The quote in "it's" would break the
  // statement if ids were pasted into the SQL unescaped.
  std::vector<CachedTransaction> rows = get_cached_transactions_by_ids({"b", "missing", "a", "b", "c", "it's"});
  // Sorted here so that the test does not depend on the order in which this reader returns rows.
  std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
  const auto all = get_all_cached_transactions();
  ASSERT_EQ(rows.size(), 3u);  // "c" cannot be read, as in the whole read
  // Compares whole records, so the derived category of "b" has to match too.
  for (const CachedTransaction& row : rows) EXPECT_EQ(row, *find(all, row.id)) << row.id;
  EXPECT_EQ(find(all, "c"), nullptr);
}

TEST_F(TransactionsTest, ExcludedFlagReadsLeniently) {
  struct Case {
    const char* stored;
    bool excluded;
  };
  // Integers other than 0 read as true, negative ones included. Text, a fraction and 2^32, which
  // needs more than 32 bits, read as false.
  const Case cases[] = {{"0", false},   {"1", true},      {"2", true},
                        {"-1", true},   {"'yes'", false}, {"1.5", false},
                        {"4294967296", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    exec("DELETE FROM transactions");
    upsert_transactions({tx("t", "acc", "-12.50", "2024-01-01")});
    exec(fmt::format("UPDATE transactions SET excluded = {}", c.stored));
    log::Capture capture;
    const auto all = get_all_cached_transactions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].excluded, c.excluded);
    EXPECT_EQ(all[0].amount, "-12.50");
    // An odd flag costs only the flag: the row is still returned and no warning is logged, unlike
    // an unreadable text column.
    EXPECT_FALSE(capture.contains("skipped row"));
    EXPECT_EQ(get_account_transactions("acc").size(), 1u);
  }
}

TEST_F(TransactionsTest, UnreadableTextColumnDropsOnlyThatRow) {
  upsert_transactions({tx("good", "acc", "1", "2024-01-02"), tx("bad", "acc", "1", "2024-01-01")});
  // X'00' is a blob, not text, so the description cannot be read and the whole record is given up.
  exec("UPDATE transactions SET description = X'00' WHERE id = 'bad'");
  log::Capture capture;
  const auto all = get_all_cached_transactions();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, "good");
  EXPECT_EQ(capture.count("[ZurivoVirid] skipped row: "), 1u);
}

// The whole read scans both tables and orders by the date index itself; it must
// give what the joined read over that index gives, row for row: ties within a
// date, rowid gaps and far-apart rowids, intelligence rows saved in another
// order, missing, empty or unreadable categories, and unreadable rows. Read
// alone and in slices on several connections (and alone again when the store
// has no generation to check the slices' state by).
TEST_F(TransactionsTest, WholeReadEqualsTheJoinedReadInItsOrder) {
  struct Mode {
    const char* name;
    size_t sliced_from;
    bool generation;
  };
  // No table reaches SIZE_MAX rows, so the first mode never slices, while a threshold of 1 lets
  // the other two try.
  const Mode modes[] = {{"alone", SIZE_MAX, true}, {"in slices", 1, true}, {"no generation", 1, false}};
  // Declared outside the loops, so the threshold goes back once, after the last mode or on an
  // early return.
  struct Restore {
    size_t sliced_from = set_sliced_read_min_rows_for_tests(SIZE_MAX);
    ~Restore() { set_sliced_read_min_rows_for_tests(sliced_from); }
  } restore;
  // How the rowids lie: dense, far apart, or negative and spanning nearly all of
  // the rowid range.
  const char* rowid_layouts[] = {
      nullptr, "UPDATE transactions SET rowid = rowid * 1000003 WHERE id < 't100'",
      "UPDATE transactions SET rowid = CASE id WHEN 't001' THEN -9223372036854775000 "
      "WHEN 't002' THEN 9223372036854775000 ELSE -rowid END WHERE id < 't100'"};
  // Three modes times three rowid layouts give nine runs, each on a table filled anew.
  for (const Mode& mode : modes)
  for (const char* rowid_layout : rowid_layouts) {
    SCOPED_TRACE(fmt::format("{}, {}", mode.name, rowid_layout == nullptr ? "dense rowids" : rowid_layout));
    set_sliced_read_min_rows_for_tests(mode.sliced_from);
    // Adds the generation row only when it is missing and otherwise keeps its value.
    exec(mode.generation ? "INSERT OR IGNORE INTO store_generation (id, value) VALUES (1, 0)"
                         : "DELETE FROM store_generation");
    exec("DELETE FROM transactions");
    exec("DELETE FROM transaction_intelligence");
    std::vector<CachedTransaction> rows;
    // 7 and 300 share no factor, so (i * 7) % 300 gives each id from t000 to t299 once, but not in
    // insertion order: i = 1 gives t007 and i = 43 gives t001. Month and day repeat every 3 and 5
    // rows, so there are 15 dates with 20 rows each, and the order within a date is really tested.
    for (int i = 0; i < 300; ++i) {
      CachedTransaction t = tx(fmt::format("t{:03}", (i * 7) % 300), i % 3 == 0 ? "card" : "chk",
                               fmt::format("-{}.00", i % 11), fmt::format("2024-0{}-{:02}", 1 + i % 3, 1 + i % 5));
      t.status = i % 13 == 0 ? "pending" : "posted";
      rows.push_back(std::move(t));
    }
    upsert_transactions(rows);
    // Leaves holes in the rowids, so a reader may not assume that they are contiguous.
    exec("DELETE FROM transactions WHERE id IN ('t010', 't011', 't200')");
    // Moves only ids below t100, so far-apart and dense rowids occur in the same table.
    if (rowid_layout != nullptr) exec(rowid_layout);
    exec("UPDATE transactions SET description = X'00' WHERE id = 't050'");
    // Saved newest id first, so the rows meet their categories out of order.
    exec("INSERT INTO transaction_intelligence (tx_id, category) "
         "SELECT id, CASE WHEN id LIKE '%5' THEN '' ELSE 'Cat ' || substr(id, 3) END "
         "FROM transactions WHERE id NOT LIKE '%7' ORDER BY id DESC");
    // A blob in the category drops the transaction itself, although its own columns are fine.
    exec("UPDATE transaction_intelligence SET category = X'41' WHERE tx_id = 't123'");
    // Gives t124 a row whose id has the same bytes but is a blob. SQLite never treats a blob as
    // equal to text, so the join finds no match and the transaction stays unclassified. The row
    // with a NULL id likewise belongs to no transaction.
    exec("DELETE FROM transaction_intelligence WHERE tx_id = 't124'");
    exec("INSERT INTO transaction_intelligence (tx_id, category) VALUES (CAST('t124' AS BLOB), 'Blob id')");
    exec("INSERT INTO transaction_intelligence (tx_id, category) VALUES (NULL, 'No id')");

    std::vector<CachedTransaction> joined;
    {
      // The block ends the statement and releases the lock before the whole read is called.
      auto guard = lock_cache_db();
      auto stmt = guard.db().prepare(fmt::format(
          "SELECT {} FROM transactions t LEFT JOIN transaction_intelligence i ON i.tx_id = t.id "
          "ORDER BY t.date DESC",
          CACHED_TRANSACTION_COLUMNS));
      ASSERT_TRUE(stmt) << stmt.error();
      // The cast names the form of the row reader that fills an existing record.
      joined = collect_rows_in_place<CachedTransaction>(
          *stmt, static_cast<Status (*)(const Row&, CachedTransaction&)>(read_cached_transaction_row));
    }
    // Starts after the joined read, so only warnings from the whole read are counted.
    log::Capture capture;
    const auto all = get_all_cached_transactions();
    ASSERT_EQ(joined.size(), 295u);  // 297 stored, t050 and t123 unreadable
    EXPECT_EQ(all, joined);
    // One check for each special case: t124 has only the blob id, t125 ends in 5 and was saved
    // with an empty category, and t126 gets "Cat " plus its text from the third character, "26".
    EXPECT_EQ(find(all, "t124")->category, "Uncategorized");
    EXPECT_EQ(find(all, "t125")->category, "Uncategorized");
    EXPECT_EQ(find(all, "t126")->category, "Cat 26");
    // Two unreadable rows give two warnings in each mode, so slicing must not report a row twice.
    EXPECT_EQ(capture.count("[ZurivoVirid] skipped row: "), 2u);
  }
}

TEST_F(TransactionsTest, AccountReadersSeeOnlyThatAccountNewestFirst) {
  // The insertion order differs from the date order, so newest first has to come from sorting.
  upsert_transactions({tx("a1", "A", "1", "2024-01-01"), tx("a2", "A", "1", "2024-03-01"),
                       tx("b1", "B", "1", "2024-02-01"), tx("a3", "A", "1", "2024-02-01")});
  const auto rows = get_account_transactions("A");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "a2");
  EXPECT_EQ(rows[1].id, "a3");
  EXPECT_EQ(rows[2].id, "a1");
  EXPECT_EQ(get_account_tx_ids("B"), (std::unordered_set<std::string>{"b1"}));
  // An unknown account gives empty results, not an error.
  EXPECT_TRUE(get_account_transactions("none").empty());
  EXPECT_TRUE(get_account_tx_ids("none").empty());
  const auto all = get_all_cached_transactions();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.front().id, "a2");
  EXPECT_EQ(all.back().id, "a1");
}

TEST_F(TransactionsTest, DateRangeReaderComparesTheDateTextsByByte) {
  upsert_transactions({tx("feb", "A", "1", "2024-02-29"), tx("bare", "A", "1", "2024-03"),
                       tx("dash", "A", "1", "2024-03-"), tx("first", "A", "1", "2024-03-01"),
                       tx("last", "B", "1", "2024-03-31"), tx("odd", "A", "1", "2024-03-9x"),
                       tx("long", "A", "1", "2024-030"), tx("apr", "A", "1", "2024-04-01")});
  std::vector<std::string> ids;
  // '.' is the byte right after '-', so these bounds take in the texts that begin with "2024-03-",
  // even "2024-03-" itself and the malformed "2024-03-9x". "2024-03" is shorter and sorts before
  // the lower bound. "2024-030" has '0' where the upper bound has '.', and '0' is the greater
  // byte, so it falls outside.
  for (const auto& row : get_transactions_dated_between("2024-03-", "2024-03.")) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"odd", "last", "first", "dash"}));
  // Bounds in the wrong order give an empty result.
  EXPECT_TRUE(get_transactions_dated_between("2024-04-", "2024-03-").empty());
}

// The setters stop at the first failure; the ids before it stay changed.
TEST_F(TransactionsTest, MarkSettersStopAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::function<Status(const std::vector<std::string>&)> set;
    const char* column;
    const char* error;
    const char* changed;
    const char* unchanged;
  };
  const Case cases[] = {
      {"excluded", [](const auto& ids) { return set_transactions_excluded(ids, true); }, "excluded",
       "Failed to set excluded: refused", "1", "0"},
      {"merchant override", [](const auto& ids) { return set_merchant_override(ids, "M"); },
       "merchant_override", "Failed to set merchant override: refused", "M", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trigger has to go first, since creating it again for the second case would fail while it
    // exists.
    exec("DROP TRIGGER IF EXISTS refuse; DELETE FROM transactions");
    upsert_transactions({tx("a", "acc", "1", "2024-01-01"), tx("b", "acc", "1", "2024-01-01"),
                         tx("c", "acc", "1", "2024-01-01")});
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON transactions WHEN old.id = 'b' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const Status status = c.set({"a", "b", "c"});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error);
    // Appending '' turns the integer flag into text, so one query serves both columns.
    EXPECT_EQ(query_text(fmt::format("SELECT {} || '' FROM transactions WHERE id = 'a'", c.column)), c.changed);
    EXPECT_EQ(query_text(fmt::format("SELECT {} || '' FROM transactions WHERE id = 'c'", c.column)), c.unchanged);

    // The trigger is still there but fires only for row "b". No ids, or an id that is not stored,
    // update nothing and succeed.
    EXPECT_TRUE(c.set({}));
    EXPECT_TRUE(c.set({"unknown"}));
  }
}

TEST_F(TransactionsTest, EmptyOverrideRestoresNoOverride) {
  upsert_transactions({tx("a", "acc", "1", "2024-01-01")});
  ASSERT_TRUE(set_merchant_override({"a"}, "Shop"));
  // There is no separate call to remove an override: setting the empty text does it.
  ASSERT_TRUE(set_merchant_override({"a"}, ""));
  ASSERT_TRUE(set_transactions_excluded({"a"}, true));
  ASSERT_TRUE(set_transactions_excluded({"a"}, false));
  const auto all = get_all_cached_transactions();
  EXPECT_EQ(all.at(0).merchant_override, "");
  EXPECT_FALSE(all.at(0).excluded);
}

TEST_F(TransactionsTest, FingerprintOfAnEmptyTable) {
  // The hashed text has four parts joined by '|': row count, latest date, amounts and ids. Without
  // rows the count is 0 and the others are empty.
  EXPECT_EQ(compute_tx_fingerprint(), crypto::sha256_hex("0|||"));
}

TEST_F(TransactionsTest, FingerprintFollowsTheRowsItCovers) {
  upsert_transactions({tx("b", "acc", "2", "2024-01-02"), tx("a", "acc", "1", "2024-01-01")});
  // The two lists run in different orders: amounts by id, so 1 for "a" comes before 2 for "b", and
  // ids newest first, so "b" comes before "a".
  EXPECT_EQ(compute_tx_fingerprint(), crypto::sha256_hex("2|2024-01-02|1,2|b,a"));
}

TEST_F(TransactionsTest, FingerprintChangesOnlyWithWhatItCovers) {
  // 520 rows: ids tx0000..tx0519; "tx0510" is the oldest, so it is neither among
  // the 500 smallest ids nor among the ten newest.
  std::vector<CachedTransaction> rows;
  for (int i = 0; i < 520; ++i) {
    rows.push_back(tx(fmt::format("tx{:04}", i), "acc", "-1.00",
                      i == 510 ? "2020-01-01" : fmt::format("2024-01-{:02}", 1 + i % 28)));
  }
  struct Case {
    const char* name;
    std::string sql;
    bool changes;
  };
  // Ids count from tx0000, so tx0499 is the 500th and the last whose amount is covered, and tx0500
  // the first that is not. Amounts beyond it can change unnoticed, but moving tx0510 to 2025
  // changes the latest date, and deleting it changes the count from 520 to 519. The user's marks
  // and the classification are not covered at all.
  const Case cases[] = {
      {"amount outside the covered rows", "UPDATE transactions SET amount = '-9' WHERE id = 'tx0510'", false},
      {"exclusion", "UPDATE transactions SET excluded = 1", false},
      {"merchant override", "UPDATE transactions SET merchant_override = 'x'", false},
      {"description and status", "UPDATE transactions SET description = 'x', status = 'pending'", false},
      {"intelligence category", "INSERT INTO transaction_intelligence (tx_id, category) VALUES ('tx0001', 'Food')", false},
      {"amount among the first 500 ids", "UPDATE transactions SET amount = '-9' WHERE id = 'tx0001'", true},
      {"amount of the 500th id", "UPDATE transactions SET amount = '-9' WHERE id = 'tx0499'", true},
      {"amount of the 501st id", "UPDATE transactions SET amount = '-9' WHERE id = 'tx0500'", false},
      {"latest date", "UPDATE transactions SET date = '2025-01-01' WHERE id = 'tx0510'", true},
      {"row removed", "DELETE FROM transactions WHERE id = 'tx0510'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same 520 rows, without marks or classifications left by the case
    // before.
    exec("DELETE FROM transactions; DELETE FROM transaction_intelligence");
    upsert_transactions(rows);
    const std::string before = compute_tx_fingerprint();
    exec(c.sql);
    EXPECT_EQ(compute_tx_fingerprint() != before, c.changes);
  }
}

TEST_F(TransactionsTest, RecordPrintsItsFieldsInDeclaredOrder) {
  CachedTransaction t = tx("t1", "acc", "-1", "2024-01-01");
  // Keys come in the order of the record, not alphabetically as for tags and splits. The record
  // was never stored, so source_type is still empty and the category is the raw one.
  EXPECT_EQ(json::dump(to_json(t)),
            R"({"id":"t1","account_id":"acc","amount":"-1","date":"2024-01-01","description":"SHOP",)"
            R"("category":"general","counterparty":"","tx_type":"card_payment","status":"posted",)"
            R"("excluded":false,"merchant_override":"","source_type":""})");
}

}  // namespace
}  // namespace kiru::store::testing
