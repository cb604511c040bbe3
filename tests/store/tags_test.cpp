/*
 * Checks tags and their links to transactions: creating, listing, updating and deleting tags,
 * linking them in bulk, and the separate path that imports use. Links live in transaction_tag_map
 * and may name a tag that does not exist, so several tests link ids without creating the tag.
 * Results are read through the public readers where visibility matters, and by raw SQL where the
 * stored rows themselves matter. Triggers that abort a chosen statement show how much of a failed
 * call is kept.
 */
#include "store/edits_testing.h"
#include "store/tags.h"
#include "store/tags_testing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/log.h"
#include "common/text.h"
#include "common/uuid.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

// Adds two views of the links: the ids that readers show, and the raw number of stored rows. They
// differ when a link names a missing tag.
class TagsTest : public StoreTest {
 protected:
  // The sorted tag ids linked to a transaction, as the readers show them.
  static std::vector<std::string> tag_ids_of(std::string_view tx_id) {
    std::vector<std::string> ids;
    for (const auto& tag : get_tx_tags(tx_id)) ids.push_back(json::get_string(tag, "tag_id"));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Cast to text because query_text reads its column as text.
  std::string link_count() { return query_text("SELECT CAST(COUNT(*) AS TEXT) FROM transaction_tag_map"); }
};

TEST_F(TagsTest, NamesAreUniqueByteForByte) {
  ASSERT_TRUE(create_tag("id1", "Bills", "#111111"));
  auto duplicate = create_tag("id2", "Bills", "#222222");
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().starts_with("Failed to create tag: ")) << duplicate.error();
  // Differs from "Bills" only in case, and that is enough to make it a separate name here. The
  // import lookup is looser and ignores ASCII case.
  EXPECT_TRUE(create_tag("id3", "bills", "#333333"));
  auto same_id = create_tag("id1", "Other", "#444444");
  ASSERT_FALSE(same_id);
  EXPECT_TRUE(same_id.error().starts_with("Failed to create tag: "));
}

// Capital letters sort before small ones by byte, so "Bills" (B is 0x42) comes before "bank" (b is
// 0x62), although "bank" was created first and would lead in a dictionary.
TEST_F(TagsTest, ListIsInByteOrderWithKindAndCreationTime) {
  ASSERT_TRUE(create_tag("b", "bank", "#000000"));
  ASSERT_TRUE(create_tag("a", "Bills", "#FFFFFF"));
  const auto tags = list_tags();
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(json::get_string(tags[0], "name"), "Bills");
  EXPECT_EQ(json::get_string(tags[1], "name"), "bank");
  EXPECT_EQ(json::get_string(tags[0], "kind"), "custom");
  EXPECT_EQ(json::get_string(tags[0], "color"), "#FFFFFF");
  // 19 characters is the length of "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(json::get_string(tags[0], "created_at").size(), 19u);
}

TEST_F(TagsTest, UpdateChangesWhatIsGivenAndRollsBackAsAWhole) {
  ASSERT_TRUE(create_tag("a", "Bills", "#111111"));
  ASSERT_TRUE(create_tag("b", "Travel", "#222222"));

  // A nullopt leaves that column as it is. Giving neither value, or naming an unknown id, still
  // succeeds and creates nothing.
  ASSERT_TRUE(update_tag("a", std::nullopt, "#999999"));
  ASSERT_TRUE(update_tag("a", std::nullopt, std::nullopt));
  ASSERT_TRUE(update_tag("missing", "Ghost", "#000000"));

  // The name clash must also stop the colour: "#abcdef" may not show up in the final list.
  auto clash = update_tag("a", "Travel", "#abcdef");
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().starts_with("Failed to update tag name: ")) << clash.error();

  // Only colour updates are refused, so the new name is accepted first and the call fails at its
  // second step. The final check expects "Bills", which shows that the name was rolled back with
  // it.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF color ON tags BEGIN SELECT RAISE(ABORT, 'no colour'); END");
  auto colour = update_tag("a", "Renamed", "#000000");
  ASSERT_FALSE(colour);
  EXPECT_EQ(colour.error(), "Failed to update tag color: no colour");

  const auto tags = list_tags();
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(json::get_string(tags[0], "name"), "Bills");
  EXPECT_EQ(json::get_string(tags[0], "color"), "#999999");
  EXPECT_EQ(json::get_string(tags[1], "name"), "Travel");
}

TEST_F(TagsTest, LinksAreAddedOnceAndRemovedPairByPair) {
  ASSERT_TRUE(create_tag("a", "A", "#1"));
  ASSERT_TRUE(create_tag("b", "B", "#2"));
  // Links the full cross product: two transactions times two tags gives four rows.
  ASSERT_TRUE(add_tx_tags({"t1", "t2"}, {"a", "b"}));
  EXPECT_EQ(link_count(), "4");
  // Backdating the links makes a rewrite visible. If adding an existing pair replaced its row,
  // created_at would move away from 2000.
  exec("UPDATE transaction_tag_map SET created_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(add_tx_tags({"t1", "t2"}, {"a", "b"}));
  EXPECT_EQ(link_count(), "4");
  EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM transaction_tag_map "
                       "WHERE created_at = '2000-01-01 00:00:00'"),
            "4");
  // An empty list on either side makes no pairs, which counts as success and leaves the links
  // alone.
  ASSERT_TRUE(add_tx_tags({}, {"a"}));
  ASSERT_TRUE(add_tx_tags({"t1"}, {}));
  ASSERT_TRUE(remove_tx_tags({}, {"a"}));
  EXPECT_EQ(tag_ids_of("t1"), (std::vector<std::string>{"a", "b"}));

  // Removing a pair that was never linked is not an error, and "t2" keeps its own link to "a".
  ASSERT_TRUE(remove_tx_tags({"t1"}, {"a", "never-linked"}));
  EXPECT_EQ(tag_ids_of("t1"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(tag_ids_of("t2"), (std::vector<std::string>{"a", "b"}));
}

// Bulk linking and unlinking are not all or nothing, unlike update_tag and delete_tag. With "t2"
// refused, "t1" is already done and stays done, while "t3" is never tried.
TEST_F(TagsTest, AFailingPairKeepsThePairsBeforeIt) {
  exec("CREATE TRIGGER refuse_add BEFORE INSERT ON transaction_tag_map WHEN new.tx_id = 't2' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto added = add_tx_tags({"t1", "t2", "t3"}, {"a"});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Failed to add tag: refused");
  EXPECT_EQ(query_text("SELECT group_concat(tx_id) FROM transaction_tag_map"), "t1");

  exec("DROP TRIGGER refuse_add");
  // Puts back the two links missing after the failed add, so that the removal starts from all
  // three.
  exec("INSERT INTO transaction_tag_map (tx_id, tag_id) VALUES ('t2', 'a'), ('t3', 'a')");
  exec("CREATE TRIGGER refuse_remove BEFORE DELETE ON transaction_tag_map WHEN old.tx_id = 't2' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto removed = remove_tx_tags({"t1", "t2", "t3"}, {"a"});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Failed to remove tag: refused");
  // The inner query sorts first, because group_concat otherwise joins rows in whatever order they
  // are scanned.
  EXPECT_EQ(query_text("SELECT group_concat(tx_id) FROM (SELECT tx_id FROM transaction_tag_map "
                       "ORDER BY tx_id)"),
            "t2,t3");
}

TEST_F(TagsTest, DeletingATagRemovesItsLinksOrNothing) {
  ASSERT_TRUE(create_tag("a", "A", "#1"));
  ASSERT_TRUE(create_tag("b", "B", "#2"));
  ASSERT_TRUE(add_tx_tags({"t1", "t2"}, {"a", "b"}));

  // Refuses the tag row itself, not its links. The links of "b" must still be there afterwards, so
  // a delete may not drop links and then leave the tag.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON tags WHEN old.tag_id = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto refused = delete_tag("b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to delete tag: refused");
  EXPECT_EQ(tag_ids_of("t1"), (std::vector<std::string>{"a", "b"}));

  ASSERT_TRUE(delete_tag("a"));
  // Deleting an unknown tag succeeds and touches nothing.
  ASSERT_TRUE(delete_tag("no-such-tag"));
  EXPECT_EQ(tag_ids_of("t1"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(tag_ids_of("t2"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(list_tags().size(), 1u);
}

TEST_F(TagsTest, LinksToMissingTagsAreNeverShown) {
  ASSERT_TRUE(create_tag("a", "A", "#1"));
  ASSERT_TRUE(add_tx_tags({"t1"}, {"a", "ghost"}));
  // Both rows are stored, the one to "ghost" included. It is the readers that leave it out.
  EXPECT_EQ(link_count(), "2");
  EXPECT_EQ(tag_ids_of("t1"), (std::vector<std::string>{"a"}));
  const auto by_tx = get_tags_by_tx();
  ASSERT_EQ(by_tx.at("t1").size(), 1u);
  // The map of all transactions gives tags without their kind, while get_tx_tags includes it.
  EXPECT_EQ(json::dump(by_tx.at("t1")[0]), R"({"color":"#1","name":"A","tag_id":"a"})");
  EXPECT_TRUE(get_tx_tags("t2").empty());
  EXPECT_EQ(json::dump(get_tx_tags("t1")[0]), R"({"color":"#1","kind":"custom","name":"A","tag_id":"a"})");
}

TEST_F(TagsTest, ImportTagsMatchAsciiLettersInAnyCase) {
  ASSERT_TRUE(create_tag("g", "Groceries", "#1"));
  // An existing tag is reused whatever its kind: "Groceries" was made by create_tag as a custom
  // one.
  EXPECT_EQ(get_or_create_import_tag("groceries"), "g");
  EXPECT_EQ(get_or_create_import_tag("GROCERIES"), "g");

  auto fresh = get_or_create_import_tag("Fuel");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(uuid::is_uuid(*fresh));
  EXPECT_EQ(*fresh, text::to_lower(*fresh));
  // The later spelling finds the same tag and does not rename it, so the name stored below is
  // still "Fuel".
  EXPECT_EQ(get_or_create_import_tag("fuel"), *fresh);
  EXPECT_EQ(query_text(fmt::format("SELECT name || '|' || color || '|' || kind FROM tags "
                                   "WHERE tag_id = '{}'", *fresh)),
            "Fuel|#6b7280|import");

  // LOWER folds only A to Z: the accented capital does not match its small letter.
  auto upper = get_or_create_import_tag("ÉCOLE");
  auto lower = get_or_create_import_tag("école");
  ASSERT_TRUE(upper && lower);
  EXPECT_NE(*upper, *lower);
  // Groceries, Fuel and the two accented spellings make four.
  EXPECT_EQ(list_tags().size(), 4u);
}

TEST_F(TagsTest, AFailedImportTagInsertIsReported) {
  // The lookup finds nothing in the empty table, so the call goes on to the insert and fails
  // there.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON tags BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto id = get_or_create_import_tag("Fuel");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "Failed to create import tag: refused");
  EXPECT_TRUE(list_tags().empty());
}

TEST_F(TagsTest, ImportLinkKeepsAnExistingPair) {
  ASSERT_TRUE(add_import_tag_link("t1", "a"));
  // As with add_tx_tags, an old timestamp shows whether the second link call rewrites the row.
  exec("UPDATE transaction_tag_map SET created_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(add_import_tag_link("t1", "a"));
  EXPECT_EQ(query_text("SELECT created_at FROM transaction_tag_map"), "2000-01-01 00:00:00");
  exec("CREATE TRIGGER refuse BEFORE INSERT ON transaction_tag_map BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = add_import_tag_link("t2", "a");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to link tag: refused");
}

}  // namespace
}  // namespace kiru::store::testing
