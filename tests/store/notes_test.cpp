/*
 * Checks the two ways to write a transaction note, by the user and by an import, which share one
 * row per transaction in transaction_notes. The text of the later write wins, while updated_by
 * keeps the first writer.
 */
#include "store/edits_testing.h"
#include "store/notes.h"
#include "store/notes_testing.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using NotesTest = StoreTest;

TEST_F(NotesTest, LastWriteWinsAndTheFirstWriterIsKept) {
  EXPECT_EQ(get_tx_note("t1"), std::nullopt);

  ASSERT_TRUE(set_tx_note("t1", "typed"));
  // Backdating the row makes the refresh of updated_at visible even when both writes fall within
  // one second.
  exec("UPDATE transaction_notes SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(upsert_import_note("t1", "imported"));
  EXPECT_EQ(get_tx_note("t1"), "imported");
  EXPECT_EQ(query_text("SELECT updated_by FROM transaction_notes WHERE tx_id = 't1'"), "local_user");
  EXPECT_NE(query_text("SELECT updated_at FROM transaction_notes WHERE tx_id = 't1'"),
            "2000-01-01 00:00:00");

  ASSERT_TRUE(upsert_import_note("t2", "from file"));
  ASSERT_TRUE(set_tx_note("t2", "edited"));
  EXPECT_EQ(get_tx_note("t2"), "edited");
  EXPECT_EQ(query_text("SELECT updated_by FROM transaction_notes WHERE tx_id = 't2'"), "import");
}

TEST_F(NotesTest, AnEmptyNoteIsStoredAsText) {
  ASSERT_TRUE(set_tx_note("t1", ""));
  // An empty string must stay distinct from nullopt, which means that no note exists.
  EXPECT_EQ(get_tx_note("t1"), std::optional<std::string>(""));
}

TEST_F(NotesTest, AFailedWriteKeepsTheOldNote) {
  ASSERT_TRUE(set_tx_note("t1", "old"));
  // The trigger fires on updates only, so it is the existing row for t1 that makes both writers
  // hit it. Its message ends up behind the common error prefix.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON transaction_notes "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  for (auto write : {&set_tx_note, &upsert_import_note}) {
    auto status = write("t1", "new");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Failed to set note: refused");
  }
  EXPECT_EQ(get_tx_note("t1"), "old");
}

TEST_F(NotesTest, AllNotesByTransaction) {
  EXPECT_TRUE(get_all_tx_notes().empty());
  ASSERT_TRUE(set_tx_note("t1", "one"));
  ASSERT_TRUE(upsert_import_note("t2", "two"));
  EXPECT_EQ(get_all_tx_notes(),
            (std::unordered_map<std::string, std::string>{{"t1", "one"}, {"t2", "two"}}));
}

}  // namespace
}  // namespace kiru::store::testing
