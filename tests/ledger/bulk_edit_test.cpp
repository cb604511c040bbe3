// The bulk edit's writes: each operation is one store transaction over all its
// targets; a failing target is undone alone and ends its operation, the targets
// before it keeping the change.
#include "ledger/bulk_edit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/log.h"
#include "ledger/annotations.h"
#include "ledger/splits.h"
#include "ledger/tags.h"

#include "ledger_fixture.h"
#include "support/processes.h"

namespace kiru::ledger::testing {
namespace {

using json::Value;
using BulkStrings = std::vector<std::string>;

class BulkEditTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    store::upsert_transactions({priced("a"), priced("b"), priced("c"), priced("d")});
  }
  static Value edit(const Value& ops) {
    auto answer = bulk_edit_transactions({{"tx_ids", {"a", "b", "c", "d"}}, {"operations", ops}});
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(Value());
  }
  // "id category excluded merchant tags" per transaction.
  static BulkStrings state() {
    return column(
        "SELECT t.id || ' ' || COALESCE(ti.category, '-') || ' ' || t.excluded || ' ' || "
        "t.merchant_override || ' ' || (SELECT COUNT(*) FROM transaction_tag_map m WHERE m.tx_id = t.id) "
        "FROM transactions t LEFT JOIN transaction_intelligence ti ON ti.tx_id = t.id ORDER BY t.id");
  }
};

TEST_F(BulkEditTest, AFailingTargetEndsItsOperationAndTheEarlierOnesStay) {
  // One refusal per operation, each on another target, one of them a middle one.
  exec("CREATE TRIGGER refuse_category BEFORE INSERT ON transaction_intelligence WHEN new.tx_id = 'a' "
       "BEGIN SELECT RAISE(ABORT, 'no category'); END");
  exec("CREATE TRIGGER refuse_tag BEFORE INSERT ON transaction_tag_map WHEN new.tx_id = 'b' "
       "AND new.tag_id = 't2' BEGIN SELECT RAISE(ABORT, 'no tag'); END");
  exec("CREATE TRIGGER refuse_exclusion BEFORE UPDATE OF excluded ON transactions WHEN new.id = 'c' "
       "BEGIN SELECT RAISE(ABORT, 'no exclusion'); END");
  const Value ops = {{"category", "Travel"}, {"tags_add", {"t1", "t2"}}, {"excluded", true},
                     {"merchant_override", "Air"}};
  EXPECT_EQ(edit(ops), Value({{"affected", 4},
                              {"errors",
                               {"category_override: Failed to override category: no category",
                                "tags_add: Failed to add tag: no tag", "excluded: Failed to set excluded: no exclusion"}},
                              {"ok", false}}));
  EXPECT_EQ(state(), (BulkStrings{"a - 1 Air 2", "b - 1 Air 1", "c - 0 Air 0", "d - 0 Air 0"}));
  EXPECT_EQ(entries().size(), 4u);
}

// The child ends the process inside an operation, as a crash or a kill would.
void die_now(sqlite3_context*, int, sqlite3_value**) { ::_exit(0); }

// In the child: ends the process when a temporary trigger of this timing and event
// ("AFTER UPDATE ON main.transactions ...") fires; false when it cannot be set.
bool die_at(std::string_view trigger) {
  auto guard = store::lock_cache_db();
  sqlite3_create_function(guard.db().handle(), "die_now", 0, SQLITE_UTF8, nullptr, die_now, nullptr, nullptr);
  const std::string sql = fmt::format("CREATE TEMP TRIGGER die {} BEGIN SELECT die_now(); END", trigger);
  return static_cast<bool>(guard.db().exec(sql));
}

TEST_F(BulkEditTest, AKillInsideAnOperationLeavesTheWholeEditAbsent) {
  // The child opens its own connection; an inherited one is not safe to use.
  store::reset_cache_db_for_tests();
  const bool exited = test::in_processes(1, [](int) {
    if (!die_at("AFTER UPDATE OF excluded ON main.transactions WHEN new.id = 'c'")) return false;
    (void)edit({{"category", "Travel"}, {"tags_add", {"t1"}}, {"excluded", true}, {"merchant_override", "Air"}});
    return false;  // not reached
  });
  EXPECT_TRUE(exited);
  // The changes before the exclusion went with it: no change without its entry.
  EXPECT_EQ(state(), (BulkStrings{"a - 0  0", "b - 0  0", "c - 0  0", "d - 0  0"}));
  EXPECT_TRUE(entries().empty());
}

TEST_F(BulkEditTest, AnEntryThatCannotBeAppendedIsLoggedAndTheChangesStay) {
  exec("CREATE TRIGGER refuse_entry BEFORE INSERT ON transaction_edits WHEN new.tx_id = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'no entry'); END");
  log::Capture capture;
  EXPECT_EQ(edit({{"excluded", true}}), Value({{"affected", 4}, {"ok", true}}));
  EXPECT_EQ(state(), (BulkStrings{"a - 1  0", "b - 1  0", "c - 1  0", "d - 1  0"}));
  EXPECT_EQ(entries().size(), 3u);
  EXPECT_EQ(capture.count("[Ledger] Could not record bulk_edit for 4 transaction(s): Failed to insert edit: no entry"),
            1u);
}

// Every single edit and its entry are one write: a kill as the entry goes in
// takes the change with it, never a change without its history.
TEST_F(BulkEditTest, AKillAtTheEntryOfAnyEditLeavesTheChangeAbsent) {
  ASSERT_TRUE(set_transaction_note("a", "before"));
  ASSERT_TRUE(set_transaction_splits("b", Value::array({{{"amount", -4}}, {{"amount", -6}}})));
  const BulkStrings notes = column("SELECT tx_id || ' ' || note FROM transaction_notes");
  const BulkStrings splits = column("SELECT tx_id || ' ' || line_no FROM transaction_splits ORDER BY line_no");
  const BulkStrings before = entries();
  const std::function<void()> edits[] = {
      [] { (void)set_transaction_note("a", "after"); },
      [] { (void)set_transaction_splits("a", Value::array({{{"amount", -10}}})); },
      [] { (void)clear_transaction_splits("b"); },
      [] { (void)toggle_transaction_exclusion(Value::array({"c"}), true); },
      [] { (void)add_transaction_tags(Value::array({"d"}), Value::array({"t1"})); },
      [] { (void)override_transaction_category(Value::array({"d"}), "Travel", ""); },
  };
  store::reset_cache_db_for_tests();
  for (size_t i = 0; i < std::size(edits); ++i) {
    const bool exited = test::in_processes(1, [&](int) {
      if (!die_at("BEFORE INSERT ON main.transaction_edits")) return false;
      edits[i]();
      return false;  // not reached
    });
    EXPECT_TRUE(exited) << "edit " << i;
  }
  EXPECT_EQ(column("SELECT tx_id || ' ' || note FROM transaction_notes"), notes);
  EXPECT_EQ(column("SELECT tx_id || ' ' || line_no FROM transaction_splits ORDER BY line_no"), splits);
  EXPECT_EQ(state(), (BulkStrings{"a - 0  0", "b - 0  0", "c - 0  0", "d - 0  0"}));
  EXPECT_EQ(entries(), before);
}

// Killed at random moments while it edits 10,000 transactions again and again,
// the file stays sound and holds whole edits only, each with all its entries.
TEST_F(BulkEditTest, KillsAtRandomMomentsLeaveWholeEditsWithTheirHistory) {
  constexpr size_t TARGETS = 10'000;
  std::vector<store::CachedTransaction> rows;
  Value ids = Value::array();
  for (size_t i = 0; i < TARGETS; ++i) {
    rows.push_back(priced(fmt::format("k{:05}", i)));
    ids.push_back(rows.back().id);
  }
  store::upsert_transactions(rows);
  const unsigned seed = std::random_device()();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 random(seed);
  int killed = 0;
  for (int round = 0; round < 8; ++round) {
    // Each child opens its own connection; an inherited one is not safe to use.
    store::reset_cache_db_for_tests();
    killed += test::kill_at_random_moment(random, std::chrono::milliseconds(400), [&](const auto& ready) {
      (void)store::lock_cache_db();
      ready();
      for (int version = round * 1000;; ++version) {
        (void)bulk_edit_transactions({{"tx_ids", ids},
                                      {"operations", {{"category", fmt::format("C{}", version)},
                                                      {"merchant_override", fmt::format("M{}", version)}}}});
      }
    });
    SCOPED_TRACE(fmt::format("round {}", round));
    ASSERT_EQ(first("PRAGMA integrity_check"), "ok");
    // One version on every target, the category and merchant of one edit.
    const BulkStrings versions = column(
        "SELECT DISTINCT COALESCE(ti.category, '-') || ' ' || t.merchant_override FROM transactions t "
        "LEFT JOIN transaction_intelligence ti ON ti.tx_id = t.id WHERE t.id LIKE 'k%'");
    ASSERT_EQ(versions.size(), 1u);
    const std::string entry_count = first("SELECT COUNT(*) FROM transaction_edits");
    ASSERT_EQ(std::stoul(entry_count) % TARGETS, 0u) << entry_count;
    // The latest entries are the edit the targets show.
    const std::string latest = first(
        "SELECT COALESCE((SELECT json_extract(op_payload_json, '$.category') || ' ' || "
        "json_extract(op_payload_json, '$.merchant_override') FROM transaction_edits "
        "ORDER BY rowid DESC LIMIT 1), '- ')");
    EXPECT_EQ(versions.front(), latest);
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace kiru::ledger::testing
