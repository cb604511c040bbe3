/*
 * Runs the functions that write, override, clear and digest rows of transaction_intelligence, each
 * test starting from the store the StoreTest fixture provides. Most tests seed rows through
 * save_tx_intelligence, call one function, then compare the map from get_tx_intelligence_map or
 * raw SQL text with the expected state. Triggers that raise 'refused' make a chosen row fail,
 * which shows whether a function carries on, stops there or undoes its work. The table
 * transaction_edits matters as well: its category_override entries mark the transactions whose
 * category belongs to the user, and both clearing and the guarded save leave those alone.
 */
#include "store/edits_testing.h"
#include "store/intelligence.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <unordered_set>

#include "common/crypto.h"
#include "common/log.h"
#include "store/edit_ledger.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

class IntelligenceTest : public StoreTest {
 protected:
  // Makes inserting this one id fail with the message 'refused', so a test can place a failure at
  // a chosen position in a list. SQLite fires a BEFORE INSERT trigger for an upsert too, even when
  // the row exists. The id is pasted into the SQL text, so it must not contain a single quote, and
  // the fixed trigger name allows one call per store.
  void refuse_insert_of(std::string_view id) {
    exec(fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON transaction_intelligence "
                     "WHEN new.tx_id = '{}' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                     id));
  }
};

// Puts the category right after the id because that is what the tests vary, while the struct is
// filled in its own order: id, type, subtype, category, subcategory. So intel("a", "Dining") gives
// a, expense, card, Dining, sub.
TxIntelligence intel(std::string id, std::string category, std::string type = "expense",
                     std::string subtype = "card", std::string subcategory = "sub") {
  return {std::move(id), std::move(type), std::move(subtype), std::move(category), std::move(subcategory)};
}

TEST_F(IntelligenceTest, SaveReplacesWholeRowsAndTheMapReadsThem) {
  EXPECT_TRUE(get_tx_intelligence_map().empty());
  // Creates a row with no type and no subcategory, so the save below meets an existing row and has
  // to replace all of its fields. This save has no map to compare with, and it overwrites the
  // overridden category.
  ASSERT_TRUE(override_tx_category({"a"}, "Dining", ""));
  save_tx_intelligence({intel("a", "Groceries"), intel("b", "Travel", "", "", "")});
  const TxIntelligenceMap map = get_tx_intelligence_map();
  EXPECT_EQ(map, (TxIntelligenceMap{{"a", intel("a", "Groceries")},
                                    {"b", intel("b", "Travel", "", "", "")}}));
  EXPECT_EQ(get_tx_intelligence_map(), map);
}

TEST_F(IntelligenceTest, AFailedSaveIsWarnedAndTheOthersAreSaved) {
  // The refused id sits between two good ones: a save that stopped at the failure would lose c,
  // and one that rolled back would lose a.
  refuse_insert_of("bad");
  log::Capture capture;
  save_tx_intelligence({intel("a", "A"), intel("bad", "B"), intel("c", "C")});
  const auto map = get_tx_intelligence_map();
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.contains("a") && map.contains("c"));
  EXPECT_TRUE(capture.contains("[ZurivoVirid] save_tx_intelligence failed for bad: refused"));
}

// A classifier reads the rows, works for seconds, then writes: whatever a user's
// edit wrote in between stays, and the left-out records are named.
TEST_F(IntelligenceTest, AClassificationNeverReplacesARowWrittenAfterItsRead) {
  // Each case replays one timeline: an optional row, an optional earlier override, the read, a
  // write in between, then the guarded save.
  struct Case {
    const char* name;
    std::optional<TxIntelligence> before;        // the row the classifier read
    std::function<Status()> meanwhile;           // written after the read
    TxIntelligence record;                       // what the classifier writes
    std::string stored;                          // "type|subtype|category|subcategory" after
    bool left_out;
    bool overridden_before = false;              // the user chose the category read
  };
  // Builds the write without running it. The category is captured by value because the parameter
  // is gone by the time the case calls the returned function.
  const auto overridden = [](std::string category) {
    return [category] { return override_tx_category_recorded({"t"}, category, "mine", "user"); };
  };
  const auto bulk_edited = [] { return override_tx_category({"t"}, "Travel", "mine"); };
  const auto nothing = [] { return ok(); };
  // An override on a missing row creates one with empty type and subtype, hence "||Travel|mine".
  // On an existing row those two stay, hence "expense|card|Travel|mine". In both, the classifier's
  // Food is dropped whole, not merged in.
  const Case cases[] = {
      {"new row", std::nullopt, nothing, intel("t", "Food"), "expense|card|Food|sub", false},
      {"new row, user's category since", std::nullopt, overridden("Travel"), intel("t", "Food"),
       "||Travel|mine", true},
      {"new row, bulk edit since", std::nullopt, bulk_edited, intel("t", "Food"), "||Travel|mine", true},
      {"row as read", intel("t", "Uncategorized"), nothing, intel("t", "Food"), "expense|card|Food|sub", false},
      {"row, user's category since", intel("t", "Uncategorized"), overridden("Travel"), intel("t", "Food"),
       "expense|card|Travel|mine", true},
      {"row, bulk edit since", intel("t", "Uncategorized"), bulk_edited, intel("t", "Food"),
       "expense|card|Travel|mine", true},
      // The user chose the category the row had: still the user's.
      {"row, same category overridden since", intel("t", "Food", "expense", "card", "mine"),
       overridden("Food"), intel("t", "Dining", "expense", "card", "mine"), "expense|card|Food|mine", true},
      // A flow class filled in under the user's category keeps that category.
      {"overridden row, subtype only", intel("t", "Travel", "expense", "", "mine"), nothing,
       intel("t", "Travel", "expense", "one_time_expense", "mine"), "expense|one_time_expense|Travel|mine", false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store and the id t. An edit left from the previous case would still mark
    // t as the user's and change the outcome.
    exec("DELETE FROM transaction_intelligence");
    exec("DELETE FROM transaction_edits");
    if (c.before) save_tx_intelligence({*c.before});
    // Overrides with the category the row already has, before the read. The user's choice is then
    // part of what the classifier saw, so it must not count as a change since.
    if (c.overridden_before) {
      ASSERT_TRUE(overridden(std::string(c.before->category))());
    }
    // Has to come after the setup and before meanwhile(): the guarded save decides by comparing
    // the store with this snapshot.
    const TxIntelligenceMap read = get_tx_intelligence_map();
    ASSERT_TRUE(c.meanwhile());
    // The record for u goes first, so a left-out t is reported as 1, its position in the list
    // passed in. It also shows that leaving out one record does not hold back the others.
    const std::vector<size_t> left_out = save_tx_intelligence_over({intel("u", "Bills"), c.record}, read);
    EXPECT_EQ(left_out, c.left_out ? std::vector<size_t>{1} : std::vector<size_t>{});
    // In SQLite, joining with a NULL gives NULL, so a match also proves that none of the four
    // columns is NULL.
    EXPECT_EQ(query_text("SELECT tx_type || '|' || tx_subtype || '|' || category || '|' || subcategory "
                         "FROM transaction_intelligence WHERE tx_id = 't'"),
              c.stored);
    EXPECT_EQ(query_text("SELECT category FROM transaction_intelligence WHERE tx_id = 'u'"), "Bills");
  }
  // An id twice in one list: the row is the list's own, and the later record wins.
  EXPECT_TRUE(save_tx_intelligence_over({intel("d", "Food"), intel("d", "Rent")}, TxIntelligenceMap{}).empty());
  // The second record finds a row that the empty map does not have, yet it is written, because the
  // row came from the same call.
  EXPECT_EQ(query_text("SELECT category FROM transaction_intelligence WHERE tx_id = 'd'"), "Rent");
}

// An override replaces category and subcategory together: the empty subcategory erases
// "Supermarket" while expense and card stay. An id without a row gets one with empty type and
// subtype, and an empty id list succeeds without writing.
TEST_F(IntelligenceTest, OverrideKeepsTheFlowKindAndSetsTheCategory) {
  save_tx_intelligence({intel("a", "Groceries", "expense", "card", "Supermarket")});
  ASSERT_TRUE(override_tx_category({"a", "new"}, "Dining", ""));
  ASSERT_TRUE(override_tx_category({}, "Ignored", "x"));
  EXPECT_EQ(get_tx_intelligence_map(),
            (TxIntelligenceMap{{"a", intel("a", "Dining", "expense", "card", "")},
                               {"new", intel("new", "Dining", "", "", "")}}));
}

// This override works id by id and keeps what it wrote before the failure: a is stored, bad fails,
// c is not reached. The recorded override differs here, as it undoes everything.
TEST_F(IntelligenceTest, OverrideStopsAtTheFirstFailingId) {
  refuse_insert_of("bad");
  auto status = override_tx_category({"a", "bad", "c"}, "Dining", "Cafe");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Failed to override category: refused");
  const auto map = get_tx_intelligence_map();
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.contains("a"));

  // With the table gone the statement cannot even be prepared, which is reported with its own
  // message, apart from a failure on a single id.
  exec("ALTER TABLE transaction_intelligence RENAME TO old_intelligence");
  status = override_tx_category({"a"}, "Dining", "");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "Failed to prepare category override: no such table: transaction_intelligence");
}

TEST_F(IntelligenceTest, RecordedOverrideWritesRowsAndEntriesTogether) {
  save_tx_intelligence({intel("a", "Groceries", "expense", "card", "Supermarket")});
  // The repeated id is deliberate. The row for a is simply written again, but each listed id adds
  // its own entry, so two rows and three entries result.
  ASSERT_TRUE(override_tx_category_recorded({"a", "a", "new"}, "Dining", "Cafe", "local_user"));
  EXPECT_EQ(get_tx_intelligence_map(),
            (TxIntelligenceMap{{"a", intel("a", "Dining", "expense", "card", "Cafe")},
                               {"new", intel("new", "Dining", "", "", "Cafe")}}));
  EXPECT_EQ(query_text("SELECT group_concat(tx_id || ' ' || op_type || ' ' || op_payload_json || ' ' "
                       "|| actor_id, '|') FROM transaction_edits"),
            "a category_override {\"category\":\"Dining\",\"subcategory\":\"Cafe\"} local_user|"
            "a category_override {\"category\":\"Dining\",\"subcategory\":\"Cafe\"} local_user|"
            "new category_override {\"category\":\"Dining\",\"subcategory\":\"Cafe\"} local_user");
  // Counts distinct ids, so the two otherwise identical entries for a must have received different
  // ones.
  EXPECT_EQ(query_text("SELECT CAST(COUNT(DISTINCT id) AS TEXT) FROM transaction_edits "
                       "WHERE length(id) = 36"),
            "3");
  EXPECT_EQ(get_category_override_tx_ids(), (std::unordered_set<std::string>{"a", "new"}));
  ASSERT_TRUE(override_tx_category_recorded({}, "Other", "", "local_user"));
  EXPECT_EQ(get_tx_intelligence_map().at("a").category, "Dining");
}

// One case fails on the row of b and the other on its edit entry. In both, a comes before the
// failure, so its changes have to be rolled back for the map to equal the earlier one and the edit
// table to be empty.
TEST_F(IntelligenceTest, RecordedOverrideIsAllOrNothing) {
  save_tx_intelligence({intel("a", "Groceries"), intel("b", "Groceries")});
  const TxIntelligenceMap before = get_tx_intelligence_map();
  struct Case {
    std::string trigger;
    std::string error;
  } cases[] = {
      {"BEFORE INSERT ON transaction_intelligence WHEN new.tx_id = 'b'",
       "Failed to override category: refused"},
      {"BEFORE INSERT ON transaction_edits WHEN new.tx_id = 'b'", "Failed to insert edit: refused"},
  };
  for (const Case& c : cases) {
    exec("CREATE TRIGGER refuse " + c.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto status = override_tx_category_recorded({"a", "b", "c"}, "Dining", "", "local_user");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(get_tx_intelligence_map(), before);
    EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM transaction_edits"), "0");
    // Both cases use the same trigger name, so it must be dropped before the next CREATE TRIGGER.
    exec("DROP TRIGGER refuse");
  }
}

// Clearing deletes rows whose transaction has no category_override entry. The two numbers count
// different things: deleted counts rows, while preserved_overrides counts distinct overridden
// transactions, whether or not they have a row.
TEST_F(IntelligenceTest, ClearingKeepsOnlyOverriddenTransactions) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> edits;  // (tx_id, op_type)
    std::vector<std::string> rows;
    ClearedIntelligence expected;
    std::set<std::string> kept;
  };
  // In the first case only C is deleted, but A and B are both counted as preserved although B has
  // no row, giving {1, 2}. In the third, three overrides of A count once, and neither bulk_edit
  // nor the differently cased op type protects C and D, giving {2, 1}.
  const Case cases[] = {
      {"overrides A and B, rows A and C",
       {{"A", "category_override"}, {"B", "category_override"}}, {"A", "C"}, {1, 2}, {"A"}},
      {"empty table", {{"A", "category_override"}}, {}, {0, 1}, {}},
      {"repeated override, bulk edit, other case",
       {{"A", "category_override"}, {"A", "category_override"}, {"A", "category_override"},
        {"C", "bulk_edit"}, {"D", "Category_Override"}},
       {"A", "C", "D"}, {2, 1}, {"A"}},
      {"no edits", {}, {"A", "B"}, {2, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM transaction_edits; DELETE FROM transaction_intelligence");
    int n = 0;
    for (const auto& [tx_id, op] : c.edits) {
      // The counter keeps the edit ids unique when a case repeats a transaction, and the doubled
      // braces come out of the formatter as the empty JSON object {}.
      exec(fmt::format("INSERT INTO transaction_edits (id, tx_id, op_type, op_payload_json) "
                       "VALUES ('e{}', '{}', '{}', '{{}}')",
                       ++n, tx_id, op));
    }
    std::vector<TxIntelligence> rows;
    for (const std::string& id : c.rows) rows.push_back(intel(id, "X"));
    save_tx_intelligence(rows);

    auto cleared = clear_auto_tx_intelligence();
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(cleared->deleted, c.expected.deleted);
    EXPECT_EQ(cleared->preserved_overrides, c.expected.preserved_overrides);
    std::set<std::string> kept;
    for (const auto& [id, record] : get_tx_intelligence_map()) kept.insert(id);
    EXPECT_EQ(kept, c.kept);
  }
}

// The trigger refuses only b, so the row of a must also survive, whichever of the two is tried
// first.
TEST_F(IntelligenceTest, AFailedClearingDeletesNothing) {
  save_tx_intelligence({intel("a", "A"), intel("b", "B")});
  exec("CREATE TRIGGER refuse BEFORE DELETE ON transaction_intelligence WHEN old.tx_id = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto cleared = clear_auto_tx_intelligence();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "clear_auto_tx_intelligence failed: refused");
  EXPECT_EQ(get_tx_intelligence_map().size(), 2u);
}

TEST_F(IntelligenceTest, UnreadableRowIsSkippedWithAWarning) {
  save_tx_intelligence({intel("a", "A")});
  // SQLite stores a blob as a blob even in a text column, so the category is not the text the
  // reader expects. The row is dropped from the map with one warning and the readable row still
  // arrives.
  exec("INSERT INTO transaction_intelligence (tx_id, category) VALUES ('blob', X'41')");
  log::Capture capture;
  const auto map = get_tx_intelligence_map();
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.contains("a"));
  EXPECT_EQ(capture.count("[ZurivoVirid] skipped row: "), 1u);
}

// The digested text is rows, latest classified_at, edits and splits, joined by bars. With an empty
// store the latest time is empty text, which gives "0||0|0".
TEST_F(IntelligenceTest, FingerprintDigestsCountsAndLatestClassification) {
  const std::string empty = compute_intelligence_fingerprint();
  EXPECT_EQ(empty, "4048be849dfa288516b70b77363565a64a0027315d51621cf855a334d63b888a");
  EXPECT_EQ(empty, crypto::sha256_hex("0||0|0"));

  save_tx_intelligence({intel("a", "A"), intel("b", "B")});
  // Sets fixed times so that the digest can be predicted. The later one belongs to a, saved first,
  // so the expected text needs the maximum and not the last row's time. Two rows, one edit and two
  // splits give "2|2024-05-01 10:00:00|1|2".
  exec("UPDATE transaction_intelligence SET classified_at = '2024-05-01 10:00:00' WHERE tx_id = 'a';"
       "UPDATE transaction_intelligence SET classified_at = '2024-04-30 23:59:59' WHERE tx_id = 'b';"
       "INSERT INTO transaction_edits (id, tx_id, op_type, op_payload_json) VALUES ('e1', 'a', 'note_set', '{}');"
       "INSERT INTO transaction_splits (split_id, tx_id, line_no, amount, category) "
       "VALUES ('s1', 'a', 1, 1.0, 'c'), ('s2', 'a', 2, 1.0, 'c')");
  const std::string filled = compute_intelligence_fingerprint();
  EXPECT_EQ(filled, crypto::sha256_hex("2|2024-05-01 10:00:00|1|2"));
  EXPECT_EQ(compute_intelligence_fingerprint(), filled);

  // Only the edit count moves, from 1 to 2. Its op type differs from the first edit's, so entries
  // count whatever their type.
  exec("INSERT INTO transaction_edits (id, tx_id, op_type, op_payload_json) VALUES ('e2', 'b', 'bulk_edit', '{}')");
  EXPECT_EQ(compute_intelligence_fingerprint(), crypto::sha256_hex("2|2024-05-01 10:00:00|2|2"));

  // A table that cannot be read gives no fingerprint, never one that counts it empty.
  exec("ALTER TABLE transaction_splits RENAME TO old_splits");
  EXPECT_EQ(compute_intelligence_fingerprint(), "");
}

}  // namespace
}  // namespace kiru::store::testing
