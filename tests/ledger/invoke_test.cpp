// The transaction-edit commands through the real program's `kiru invoke`, with
// HOME in a temporary folder and the store seeded through its API.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "common/uuid.h"
#include "ledger_fixture.h"
#include "store/edit_ledger.h"
#include "store/notes.h"
#include "store/notes_testing.h"
#include "store/tags.h"

namespace kiru::ledger::testing {
namespace {

using json::Value;
using Strings = std::vector<std::string>;

// Seeding runs in the test process and each command runs in the real program, so the two meet only
// in the database under the temporary HOME. A test seeds rows, calls a command through resolved,
// rejected or invoke, then reads the tables back with column, first and entries. Checking the
// answer, the changed table and the edit ledger together shows whether a command did what it
// reported.
class LedgerInvoke : public LedgerTest {
 protected:
  // The skip comes before the base SetUp because GTEST_SKIP returns from this function, so no
  // database is prepared for a test that cannot run. The test framework still calls TearDown after
  // a skip, so teardown has to cope with a base SetUp that never ran.
  void SetUp() override {
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    LedgerTest::SetUp();
  }
  // The slash keeps three results apart: "Dining/Cafe" has both parts, "Dining/" has an empty
  // subcategory, and an empty string means the transaction has no row.
  static std::string category_of(const std::string& id) {
    return first("SELECT category || '/' || subcategory FROM transaction_intelligence WHERE tx_id = '" +
                 id + "'");
  }
};

// ---- Category override ----

TEST_F(LedgerInvoke, OverrideWritesEachIdWithItsOwnEntry) {
  store::upsert_transactions({priced("a")});
  // Of the five elements, the number and the null are dropped while the repeated "a" is kept, so
  // tx_count is 3: a, a and zz.
  EXPECT_EQ(resolved("transaction_category_override",
                     {{"tx_ids_json", Value::array({"a", "a", 5, nullptr, "zz"})},
                      {"category", "Dining"},
                      {"subcategory", "Cafe"}}),
            Value({{"category", "Dining"}, {"ok", true}, {"subcategory", "Cafe"}, {"tx_count", 3}}));
  // The payload holds only the new category, not the ids, so the three entries differ only in
  // their tx_id. The comparison is on text, so key order matters.
  const std::string payload = R"({"category":"Dining","subcategory":"Cafe"})";
  EXPECT_EQ(entries(), (Strings{"a category_override " + payload, "a category_override " + payload,
                                "zz category_override " + payload}));
  EXPECT_EQ(category_of("a"), "Dining/Cafe");
  EXPECT_EQ(category_of("zz"), "Dining/Cafe");  // no such transaction, still a row
  // The result is a set, so the two entries for "a" give one member.
  EXPECT_EQ(store::get_category_override_tx_ids(), (std::unordered_set<std::string>{"a", "zz"}));
  // The entry for the repeated "a" has an id of its own; two entries sharing one would make this
  // count 2.
  EXPECT_EQ(column("SELECT COUNT(DISTINCT id) FROM transaction_edits"), Strings{"3"});

  // Ids sent as JSON text are no list.
  EXPECT_EQ(resolved("transaction_category_override",
                     {{"tx_ids_json", R"(["a"])"}, {"category", "X"}, {"subcategory", ""}})["tx_count"],
            0);
  // The call succeeds with a count of zero instead of being rejected, so the unchanged ledger and
  // category are what prove that nothing was written.
  EXPECT_EQ(entries().size(), 3u);
  EXPECT_EQ(category_of("a"), "Dining/Cafe");
}

// Both payees reach the same category, but only Blue Bottle has two other transactions there. The
// descriptions all differ, so the payee name is the one thing a rule could be learned from.
TEST_F(LedgerInvoke, OverrideLearnsARuleOnceThePayeeHasTwoOthersInTheCategory) {
  store::upsert_transactions({tx("b1", "2024-05-01", "CARD 1", "Blue Bottle", "-5.00"),
                              tx("b2", "2024-05-02", "CARD 2", "Blue Bottle", "-5.00"),
                              tx("b3", "2024-05-03", "CARD 3", "Blue Bottle", "-5.00"),
                              tx("r1", "2024-05-01", "CARD 4", "Red Cup", "-5.00"),
                              tx("r2", "2024-05-02", "CARD 5", "Red Cup", "-5.00")});
  // b1 and r1 are left unclassified on purpose, since they are the ones overridden below. That
  // leaves Blue Bottle with two others in Coffee and Red Cup with one.
  classify("b2", "Coffee");
  classify("b3", "Coffee");
  classify("r2", "Coffee");

  // Calling invoke directly keeps standard error, where the learning message appears; the fixture
  // runs the program with KIRU_LOG set to info. With r1 the category holds two Red Cup
  // transactions, but only r2 counts as another, so no rule follows.
  auto one_other = invoke("transaction_category_override",
                          {{"tx_ids_json", {"r1"}}, {"category", "Coffee"}, {"subcategory", ""}});
  EXPECT_EQ(one_other.exit_code, 0) << one_other.err;
  EXPECT_EQ(one_other.err.find("Auto-learned"), std::string::npos) << one_other.err;
  EXPECT_EQ(resolved("category_rules_list")["rules"], Value::array());

  auto two_others = invoke("transaction_category_override",
                           {{"tx_ids_json", {"b1"}}, {"category", "Coffee"}, {"subcategory", "Beans"}});
  EXPECT_EQ(two_others.exit_code, 0) << two_others.err;
  // The message names the category alone, although this override also set the subcategory Beans.
  EXPECT_NE(two_others.err.find("[Rules] Auto-learned rule: 'Blue Bottle' \u2192 Coffee"),
            std::string::npos)
      << two_others.err;
  const Value rules = resolved("category_rules_list")["rules"];
  // A fatal check, because the lines below index the first rule and must not run on an empty list.
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["source"], "auto_learned");
  EXPECT_EQ(rules[0]["conditions"][0]["value"], "Blue Bottle");
}

// An override is all or nothing: one entry that cannot be written undoes the categories and
// entries of the whole call.
TEST_F(LedgerInvoke, OverrideWhoseEntryCannotBeWrittenChangesNothing) {
  store::upsert_transactions({priced("a"), priced("b")});
  classify("a", "Groceries");
  classify("b", "Groceries");
  // The trigger refuses only the second id, so the work for "a" can already be done when "b"
  // fails. A refusal of every insert would not show that the earlier work is undone.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON transaction_edits WHEN new.tx_id = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The text given to RAISE comes back as the database error, after the command's own prefix.
  EXPECT_EQ(rejected("transaction_category_override",
                     {{"tx_ids_json", {"a", "b"}}, {"category", "Dining"}, {"subcategory", ""}}),
            "Failed to insert edit: refused");
  EXPECT_EQ(category_of("a"), "Groceries/");
  EXPECT_EQ(category_of("b"), "Groceries/");
  EXPECT_EQ(entries(), Strings{});
}

// ---- Exclusion and notes ----

TEST_F(LedgerInvoke, ExclusionSetsTheFlagAndRecordsEveryCall) {
  // "b" is never named in a call; it is there to show that the flag changes only on the listed
  // ids.
  store::upsert_transactions({priced("a"), priced("b")});
  // The second call changes nothing in the transaction, yet it adds a second, identical entry: the
  // ledger records calls, not changes of state.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(resolved("transaction_exclude_toggle", {{"tx_ids_json", {"a"}}, {"excluded", true}}),
              Value({{"excluded", true}, {"ok", true}, {"tx_count", 1}}));
  }
  EXPECT_EQ(column("SELECT id || '=' || excluded FROM transactions ORDER BY id"),
            (Strings{"a=1", "b=0"}));
  EXPECT_EQ(entries(), (Strings{R"(a exclude_toggle {"excluded":true})",
                                R"(a exclude_toggle {"excluded":true})"}));
}

// The limit counts characters, not bytes. A thousand two-byte letters take 2000 bytes and are
// accepted, while a 1001st character is refused in either alphabet.
TEST_F(LedgerInvoke, NotesUpToAThousandCharacters) {
  const std::string ascii(1000, 'a');
  std::string two_byte;
  for (int i = 0; i < 1000; ++i) two_byte += "\u00e9";
  struct Case {
    std::string note;
    bool stored;
  } cases[] = {{ascii, true}, {two_byte, true}, {ascii + "a", false}, {two_byte + "\u00e9", false}};
  // The accepted notes come first, so the refused ones run against a row that already holds
  // two_byte. The checks after the loop rely on that order.
  for (const Case& c : cases) {
    if (c.stored) {
      EXPECT_EQ(resolved("transaction_note_set", {{"tx_id", "n"}, {"note", c.note}}),
                Value({{"ok", true}, {"tx_id", "n"}}));
      EXPECT_EQ(first("SELECT note FROM transaction_notes WHERE tx_id = 'n'"), c.note);
    } else {
      EXPECT_EQ(rejected("transaction_note_set", {{"tx_id", "n"}, {"note", c.note}}),
                "Note exceeds maximum length of 1000 characters");
    }
  }
  // Four calls leave two entries, so a refused note is not recorded, and the last accepted text is
  // still in place.
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_EQ(first("SELECT note FROM transaction_notes WHERE tx_id = 'n'"), two_byte);

  // The empty note is kept as a row; an imported note keeps its first writer.
  resolved("transaction_note_set", {{"tx_id", "n"}, {"note", ""}});
  // With the brackets an empty note reads "[]", while a missing row would give no value at all.
  // The helper first could not tell the two apart.
  EXPECT_EQ(column("SELECT '[' || note || ']' FROM transaction_notes WHERE tx_id = 'n'"),
            Strings{"[]"});
  // Seeding through the import gives the command an existing row to overwrite: the text becomes
  // "mine" while updated_by stays "import".
  ASSERT_TRUE(store::upsert_import_note("imp", "from the bank file"));
  resolved("transaction_note_set", {{"tx_id", "imp"}, {"note", "mine"}});
  EXPECT_EQ(first("SELECT note || ' ' || updated_by FROM transaction_notes WHERE tx_id = 'imp'"),
            "mine import");
  EXPECT_EQ(entries().back(), R"(imp note_set {"note":"mine"})");
}

// ---- Splits ----

TEST_F(LedgerInvoke, SplitsAreCheckedAgainstTheParentBeforeAnythingIsStored) {
  // Amounts are stored as text, which lets the test seed parents that are not usable numbers: one
  // with a thousands separator, one not a number and one infinite.
  store::upsert_transactions({priced("p", "-100.00"), priced("zero", "0.00"), priced("comma", "1,000.00"),
                              priced("nan", "nan"), priced("inf", "-inf")});
  // The lines vary on purpose: a decimal and a whole amount, a memo of the wrong type, and a
  // different field left out of each.
  const Value good = Value::array({{{"amount", -60.0}, {"category", "Food"}, {"memo", 7}},
                                   {{"amount", -40}, {"subcategory", "Bar"}}});
  EXPECT_EQ(resolved("transaction_split_set", {{"tx_id", "p"}, {"split_lines_json", good}}),
            Value({{"ok", true}, {"split_count", 2}, {"tx_id", "p"}}));

  // Each row pairs a call with its exact rejection. The sign counts, so 60 and 40 do not match
  // -100. A total of -100.011 is 0.011 off and refused, though the message rounds it to -100.01.
  // An amount sent as text counts as missing, and messages number lines from 0. The unknown "x" is
  // reported before its malformed list, so the parent is looked up first.
  struct Refused {
    std::string tx_id;
    Value lines;
    std::string error;
  } refused[] = {
      {"p", Value::array({{{"amount", 60}}, {{"amount", 40}}}),
       "Split total (100.00) does not match parent amount (-100.00)"},
      {"p", Value::array({{{"amount", -60}}, {{"amount", -40.011}}}),
       "Split total (-100.01) does not match parent amount (-100.00)"},
      {"p", Value::array({{{"amount", "12.50"}}}), "Missing amount on split line 0"},
      {"p", Value::array({{{"amount", -60}}, {{"amount", -40}}, {{"category", "x"}}}),
       "Missing amount on split line 2"},
      {"p", Value::array({{{"amount", -100}}, 5}), "Missing amount on split line 1"},
      {"p", Value::array(), "Split total (0.00) does not match parent amount (-100.00)"},
      {"p", R"([{"amount":-100}])", "split_lines must be an array"},
      {"x", "not an array", "Transaction not found: x"},
      {"comma", Value::array(), "Invalid parent amount: 1,000.00"},
      // Every comparison with NaN is false: a "nan" parent must not pass the total check.
      {"nan", Value::array({{{"amount", 5}}}), "Invalid parent amount: nan"},
      {"inf", Value::array({{{"amount", 5}}}), "Invalid parent amount: -inf"},
  };
  for (const Refused& c : refused) {
    EXPECT_EQ(rejected("transaction_split_set", {{"tx_id", c.tx_id}, {"split_lines_json", c.lines}}),
              c.error)
        << c.lines;
  }
  // The first set stands, and only it was recorded.
  const Value state = resolved("transaction_edit_state_get", {{"tx_id", "p"}});
  // This runs after all the refusals, so two splits here mean that none of them removed or
  // replaced the accepted set.
  ASSERT_EQ(state["splits"].size(), 2u);
  // Stored line numbers start at 1 and follow the order sent, unlike the zero-based numbers in the
  // rejection messages.
  EXPECT_EQ(state["splits"][0]["line_no"], 1);
  EXPECT_EQ(state["splits"][0]["amount"], -60.0);
  EXPECT_EQ(state["splits"][0]["category"], "Food");
  // The memo was sent as the number 7; a value that is not text is stored as an empty string.
  EXPECT_EQ(state["splits"][0]["memo"], "");
  EXPECT_EQ(state["splits"][1]["line_no"], 2);
  EXPECT_EQ(state["splits"][1]["category"], "");
  EXPECT_EQ(state["splits"][1]["subcategory"], "Bar");
  // The entry keeps the lines as they were sent, including the memo 7 that the stored row dropped.
  EXPECT_EQ(entries(), Strings{"p split_set " + json::dump(good)});

  // Within a cent passes, stored as sent; an empty set on a zero parent clears.
  resolved("transaction_split_set",
           {{"tx_id", "p"}, {"split_lines_json", Value::array({{{"amount", -60}}, {{"amount", -40.009}}})}});
  // The total -100.009 is 0.009 from the parent, inside the tolerance, and -40.009 is not rounded
  // to cents. Two rows rather than four show that a new set replaces the old one.
  EXPECT_EQ(column("SELECT CAST(amount AS TEXT) FROM transaction_splits WHERE tx_id = 'p' ORDER BY line_no"),
            (Strings{"-60.0", "-40.009"}));
  // No lines add up to 0.00, which matches this parent; the same empty list was refused above for
  // the parent of -100.00.
  EXPECT_EQ(resolved("transaction_split_set", {{"tx_id", "zero"}, {"split_lines_json", Value::array()}})
                ["split_count"],
            0);
  // Clearing does not need the transaction to exist, unlike setting, and the call is recorded even
  // though there was nothing to clear.
  EXPECT_EQ(resolved("transaction_split_clear", {{"tx_id", "nothing"}}),
            Value({{"ok", true}, {"tx_id", "nothing"}}));
  EXPECT_EQ(entries().back(), "nothing split_clear {}");
  resolved("transaction_split_clear", {{"tx_id", "p"}});
  EXPECT_EQ(column("SELECT COUNT(*) FROM transaction_splits"), Strings{"0"});
}

// ---- Tags ----

TEST_F(LedgerInvoke, TagCatalogue) {
  const Value food = resolved("tags_create", {{"name", "Food"}, {"color", "#ff0000"}})["tag"];
  const std::string food_id = food["id"].get<std::string>();
  EXPECT_TRUE(uuid::is_uuid(food_id)) << food;
  EXPECT_EQ(food, Value({{"color", "#ff0000"}, {"id", food_id}, {"name", "Food"}}));
  // Names are unique by exact case: "food" can stand beside "Food", while a second "Food" fails on
  // the constraint.
  const std::string lower_id =
      resolved("tags_create", {{"name", "food"}, {"color", "#00ff00"}})["tag"]["id"].get<std::string>();
  EXPECT_EQ(rejected("tags_create", {{"name", "Food"}, {"color", "#000000"}}),
            "Failed to create tag: UNIQUE constraint failed: tags.name");

  // Four patches with nothing usable in them: no fields, an empty name, a name that is not text,
  // and a value that is not an object. Each is accepted, and the answer gives an empty string for
  // a field the patch did not set, not the stored value.
  for (const Value& patch : {Value::object(), Value({{"name", ""}}), Value({{"name", 5}}), Value("x")}) {
    EXPECT_EQ(resolved("tags_update", {{"tag_id", lower_id}, {"patch_json", patch}}),
              Value({{"tag", {{"color", ""}, {"id", lower_id}, {"name", ""}}}}))
        << patch;
  }
  // The patch also carries a colour, but the name clash stops it. The listing below still shows
  // #00ff00 for this tag, so no half of the patch is kept.
  EXPECT_EQ(rejected("tags_update",
                     {{"tag_id", lower_id}, {"patch_json", {{"name", "Food"}, {"color", "#123456"}}}}),
            "Failed to update tag name: UNIQUE constraint failed: tags.name");
  // Only the colour changes; the empty name in the answer does not mean the tag lost its name, as
  // the listing confirms.
  EXPECT_EQ(resolved("tags_update", {{"tag_id", food_id}, {"patch_json", {{"color", "#0000ff"}}}}),
            Value({{"tag", {{"color", "#0000ff"}, {"id", food_id}, {"name", ""}}}}));

  // The listing gives the stored values, so it is the check on what the updates above really
  // changed.
  const Value tags = resolved("tags_list")["tags"];
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0]["name"], "Food");
  EXPECT_EQ(tags[0]["color"], "#0000ff");
  EXPECT_EQ(tags[0]["kind"], "custom");
  EXPECT_EQ(tags[1]["name"], "food");
  EXPECT_EQ(tags[1]["color"], "#00ff00");

  // Deleting drops the tag's links and nothing else.
  resolved("transaction_tags_add", {{"tx_ids_json", {"t1", "t2"}}, {"tag_ids_json", {food_id, lower_id}}});
  EXPECT_EQ(resolved("tags_delete", {{"tag_id", food_id}}), Value({{"status", "deleted"}}));
  EXPECT_EQ(column("SELECT tx_id || ' ' || tag_id FROM transaction_tag_map ORDER BY tx_id"),
            (Strings{"t1 " + lower_id, "t2 " + lower_id}));
  // Deleting an unknown id gives the same answer as a real deletion, so the count on the next line
  // is what shows that the other tag survived.
  EXPECT_EQ(resolved("tags_delete", {{"tag_id", "nope"}}), Value({{"status", "deleted"}}));
  EXPECT_EQ(resolved("tags_list")["tags"].size(), 1u);
}

TEST_F(LedgerInvoke, TagLinksAndTheirEntries) {
  ASSERT_TRUE(store::create_tag("tag-a", "A", "#111111"));
  // The number 3 and the false are left out of the counts, but the repeated t1 is counted, which
  // gives two and two.
  EXPECT_EQ(resolved("transaction_tags_add",
                     {{"tx_ids_json", {"t1", "t1", 3}}, {"tag_ids_json", {"tag-a", "ghost", false}}}),
            Value({{"ok", true}, {"tag_count", 2}, {"tx_count", 2}}));
  // Although t1 was listed twice, each of its tags is linked once. The id "ghost" is linked
  // without being in the catalogue.
  EXPECT_EQ(column("SELECT tag_id FROM transaction_tag_map WHERE tx_id = 't1' ORDER BY tag_id"),
            (Strings{"ghost", "tag-a"}));
  // The payload repeats the tag list as sent, with the false that was neither counted nor linked.
  const std::string payload = R"({"tag_ids":["tag-a","ghost",false]})";
  EXPECT_EQ(entries(), (Strings{"t1 tags_add " + payload, "t1 tags_add " + payload}));

  // Lists sent as text are empty: nothing linked, nothing recorded.
  EXPECT_EQ(resolved("transaction_tags_add", {{"tx_ids_json", R"(["t2"])"}, {"tag_ids_json", R"(["tag-a"])"}}),
            Value({{"ok", true}, {"tag_count", 0}, {"tx_count", 0}}));
  EXPECT_EQ(entries().size(), 2u);
  // No tags: each transaction is still recorded.
  EXPECT_EQ(resolved("transaction_tags_add", {{"tx_ids_json", {"t2"}}, {"tag_ids_json", Value::array()}}),
            Value({{"ok", true}, {"tag_count", 0}, {"tx_count", 1}}));
  EXPECT_EQ(entries().back(), R"(t2 tags_add {"tag_ids":[]})");

  // The link to a tag that does not exist is kept but never listed.
  const Value tags = resolved("transaction_edit_state_get", {{"tx_id", "t1"}})["tags"];
  EXPECT_EQ(tags, Value::array({{{"color", "#111111"}, {"kind", "custom"}, {"name", "A"}, {"tag_id", "tag-a"}}}));

  // t9 has no links, yet it is counted and gets an entry: removal reports the ids it was given,
  // not the links it found.
  EXPECT_EQ(resolved("transaction_tags_remove", {{"tx_ids_json", {"t1", "t9"}}, {"tag_ids_json", {"tag-a"}}}),
            Value({{"ok", true}, {"tag_count", 1}, {"tx_count", 2}}));
  EXPECT_EQ(column("SELECT tag_id FROM transaction_tag_map WHERE tx_id = 't1'"), Strings{"ghost"});
  EXPECT_EQ(entries().back(), R"(t9 tags_remove {"tag_ids":["tag-a"]})");

  // The trigger refuses only t5, so t4 has been linked by the time the call fails.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON transaction_tag_map WHEN new.tx_id = 't5' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(rejected("transaction_tags_add", {{"tx_ids_json", {"t4", "t5"}}, {"tag_ids_json", {"tag-a"}}}),
            "Failed to add tag: refused");
  // The link for t4 stays although the call was rejected; adding tags does not undo earlier links
  // as a category override undoes its rows.
  EXPECT_EQ(column("SELECT tx_id FROM transaction_tag_map WHERE tx_id IN ('t4', 't5')"), Strings{"t4"});
  // The newest entry is still the one from the removal, so the failed call recorded neither
  // transaction.
  EXPECT_EQ(entries().back(), R"(t9 tags_remove {"tag_ids":["tag-a"]})");
}

// ---- Bulk edit ----

TEST_F(LedgerInvoke, BulkEditTargetsAndLedger) {
  store::upsert_transactions({tx("a", "2024-05-01", "COFFEE ONE", "", "-1.00"),
                              tx("b", "2024-05-02", "COFFEE TWO", "", "-2.00"),
                              tx("c", "2024-05-03", "BOOKS", "", "-3.00")});
  classify("a", "Shopping");
  // Lower case on purpose: it has to match the descriptions COFFEE ONE and COFFEE TWO but not
  // BOOKS.
  const Value filter = {{"merchant", "coffee"}};

  // A list that is present decides the targets even when empty. Falling through to the filter here
  // would exclude two transactions the caller did not list.
  EXPECT_EQ(resolved("transaction_bulk_edit",
                     {{"apply_json", {{"tx_ids", Value::array()}, {"filter", filter},
                                      {"operations", {{"excluded", true}}}}}}),
            Value({{"affected", 0}, {"ok", true}}));
  EXPECT_EQ(entries(), Strings{});

  const Value ops = {{"category", "Groceries"}, {"tags_add", {"t"}}};
  // The 7 is dropped and the unknown "zz" is kept, so three are affected, and "zz" gets a
  // category, a tag link and an entry like the others.
  EXPECT_EQ(resolved("transaction_bulk_edit",
                     {{"apply_json", {{"tx_ids", {"a", "b", "zz", 7}}, {"operations", ops}}}}),
            Value({{"affected", 3}, {"ok", true}}));
  // The seeded Shopping is replaced, and operations without a subcategory leave that part empty.
  EXPECT_EQ(category_of("a"), "Groceries/");
  EXPECT_EQ(category_of("zz"), "Groceries/");
  EXPECT_EQ(column("SELECT tx_id FROM transaction_tag_map ORDER BY tx_id"), (Strings{"a", "b", "zz"}));
  EXPECT_EQ(entries(), (Strings{"a bulk_edit " + json::dump(ops), "b bulk_edit " + json::dump(ops),
                                "zz bulk_edit " + json::dump(ops)}));
  // A bulk category is no override.
  EXPECT_TRUE(store::get_category_override_tx_ids().empty());

  // Chosen by the filter, newest first; a repeated id is recorded twice; no operations: null.
  const Value flag_ops = {{"excluded", true}, {"merchant_override", "Cafe"}, {"subcategory", "ignored"}};
  EXPECT_EQ(resolved("transaction_bulk_edit",
                     {{"apply_json", {{"filter", filter}, {"operations", flag_ops}}}}),
            Value({{"affected", 2}, {"ok", true}}));
  // Each value joins id, flag and merchant: "a1Cafe" is excluded and renamed, "c0" is neither,
  // because BOOKS does not match the filter.
  EXPECT_EQ(column("SELECT id || excluded || merchant_override FROM transactions ORDER BY id"),
            (Strings{"a1Cafe", "b1Cafe", "c0"}));
  EXPECT_EQ(category_of("c"), "");
  EXPECT_EQ(resolved("transaction_bulk_edit", {{"apply_json", {{"tx_ids", {"c", "c"}}}}}),
            Value({{"affected", 2}, {"ok", true}}));
  const Strings all = entries();
  // Seven entries are three from the list, two from the filter and two from the repeated "c". The
  // slice below skips the first three, so the size has to be certain first.
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(Strings(all.begin() + 3, all.end()),
            (Strings{"b bulk_edit " + json::dump(flag_ops), "a bulk_edit " + json::dump(flag_ops),
                     "c bulk_edit null", "c bulk_edit null"}));

  // Neither list nor filter: every transaction.
  EXPECT_EQ(resolved("transaction_bulk_edit", {{"apply_json", Value::object()}})["affected"], 3);
}

// A bulk edit does not stop at the first failure as the single commands do. It collects the error
// under the step's name, answers with ok false, and still applies the other operations.
TEST_F(LedgerInvoke, BulkEditReportsAFailedStepAndRunsTheRest) {
  store::upsert_transactions({priced("a"), priced("b")});
  // Only the tag link for "b" can fail, so every other difference from a full success would be a
  // step wrongly skipped.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON transaction_tag_map WHEN new.tx_id = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const Value ops = {{"category", "Travel"}, {"subcategory", "Air"}, {"tags_add", {"t"}},
                     {"excluded", true}, {"merchant_override", "Airline"}};
  EXPECT_EQ(resolved("transaction_bulk_edit", {{"apply_json", {{"tx_ids", {"a", "b"}}, {"operations", ops}}}}),
            Value({{"affected", 2}, {"errors", {"tags_add: Failed to add tag: refused"}}, {"ok", false}}));
  EXPECT_EQ(category_of("b"), "Travel/Air");
  // "a" was linked before "b" was refused, and that link is kept.
  EXPECT_EQ(column("SELECT tx_id FROM transaction_tag_map"), Strings{"a"});
  EXPECT_EQ(column("SELECT id || excluded || merchant_override FROM transactions ORDER BY id"),
            (Strings{"a1Airline", "b1Airline"}));
  // Both transactions are recorded even though one step failed for "b".
  EXPECT_EQ(entries().size(), 2u);
}

// ---- Advanced query and edit state ----

TEST_F(LedgerInvoke, QueryFilters) {
  store::upsert_transactions({tx("q1", "2024-05-05", "COFFEE SHOP", "", "-4.50"),
                              tx("q2", "2024-05-04", "LUNCH", "Coffee Co", "15.00"),
                              tx("q3", "2024-05-03", "50% OFF SALE", "", "12.00"),
                              tx("q4", "2024-05-02", "STORE 1500", "", "-15.00"),
                              tx("q5", "2024-05-01", "TEA", "", "20.00")});
  // Together with q1, which gets no row, these make three forms of uncategorised: no row, an empty
  // category and the literal word. The filter "Uncategorized" has to find all three.
  classify("q2", "");
  classify("q3", "Uncategorized");
  classify("q4", "Dining");
  classify("q5", "Dining");
  // Ids are kept in answer order, so the expected lists also check that the newest comes first.
  auto ids = [&](const Value& filter) {
    Strings out;
    // The answer is held in a variable because the loop walks a reference into it; looping over
    // the call's result directly could leave that reference dangling.
    const Value answer = resolved("transaction_query_advanced", {{"filter_json", filter}});
    for (const Value& row : answer["transactions"]) {
      out.push_back(row["id"].get<std::string>());
    }
    return out;
  };
  // The merchant is sought in description and counterparty, so "coffee" finds q2 through Coffee
  // Co. The percent sign acts as a wildcard: "50%" also matches STORE 1500. Amounts are compared
  // with their sign, so 10 to 20 leaves out -15.00, and both ends count, as do both dates. A
  // minimum sent as text, or a whole filter sent as text, filters nothing.
  struct Case {
    Value filter;
    Strings expected;
  } cases[] = {
      {{{"merchant", "coffee"}}, {"q1", "q2"}},
      {{{"merchant", "50%"}}, {"q3", "q4"}},
      {{{"min_amount", 10}, {"max_amount", 20}}, {"q2", "q3", "q5"}},
      {{{"min_amount", "10"}}, {"q1", "q2", "q3", "q4", "q5"}},
      {{{"category", "Uncategorized"}}, {"q1", "q2", "q3"}},
      {{{"date_from", "2024-05-03"}, {"date_to", "2024-05-03"}}, {"q3"}},
      {"{\"merchant\":\"coffee\"}", {"q1", "q2", "q3", "q4", "q5"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(c.filter), c.expected) << c.filter;

  // Index 3 is q4, the fourth newest. Its amount stays text, excluded is a real boolean, and the
  // transaction's own category "general" is separate from intel_category, which came from
  // classify.
  const Value row = resolved("transaction_query_advanced", {{"filter_json", {{"account_id", "acc_1"}}}})
                        ["transactions"][3];
  EXPECT_EQ(row, Value({{"account_id", "acc_1"}, {"amount", "-15.00"}, {"category", "general"},
                        {"counterparty", ""}, {"date", "2024-05-02"}, {"description", "STORE 1500"},
                        {"excluded", false}, {"id", "q4"}, {"intel_category", "Dining"},
                        {"intel_subcategory", ""}, {"merchant_override", ""}, {"status", "posted"},
                        {"tx_type", "card_payment"}}));
}

TEST_F(LedgerInvoke, QueryAnswersTheTenThousandNewest) {
  std::vector<store::CachedTransaction> rows;
  // The loop makes 10001 rows, one over the limit. Only r00000 is dated 2020 and the rest fall in
  // 2024, so it is the one row that must be left out. Days stop at 28 to be valid in every month.
  for (int i = 0; i <= 10000; ++i) {
    rows.push_back(tx(fmt::format("r{:05}", i),
                      i == 0 ? "2020-01-01" : fmt::format("2024-{:02}-{:02}", 1 + i % 12, 1 + i % 28),
                      "SHOP"));
  }
  store::upsert_transactions(rows);
  // A null filter selects everything, so only the limit can shorten the answer.
  const Value found = resolved("transaction_query_advanced", {{"filter_json", nullptr}})["transactions"];
  ASSERT_EQ(found.size(), 10000u);
  for (const Value& r : found) ASSERT_NE(r["id"], "r00000");
}

TEST_F(LedgerInvoke, EditStateGathersNoteTagsAndSplits) {
  // The raw output is compared here, so this also fixes the key order and the single closing line
  // feed. An unknown transaction gives empty values, not an error.
  auto r = invoke("transaction_edit_state_get", {{"tx_id", "x"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"note\":\"\",\"splits\":[],\"tags\":[],\"tx_id\":\"x\"}\n");

  store::upsert_transactions({priced("t", "-10.00")});
  ASSERT_TRUE(store::create_tag("g", "Gifts", "#222222"));
  resolved("transaction_tags_add", {{"tx_ids_json", {"t"}}, {"tag_ids_json", {"g"}}});
  resolved("transaction_note_set", {{"tx_id", "t"}, {"note", "birthday"}});
  resolved("transaction_split_set",
           {{"tx_id", "t"}, {"split_lines_json", Value::array({{{"amount", -10}, {"category", "Gifts"}}})}});
  const Value state = resolved("transaction_edit_state_get", {{"tx_id", "t"}});
  EXPECT_EQ(state["tx_id"], "t");
  EXPECT_EQ(state["note"], "birthday");
  EXPECT_EQ(state["tags"], Value::array({{{"color", "#222222"}, {"kind", "custom"}, {"name", "Gifts"}, {"tag_id", "g"}}}));
  ASSERT_EQ(state["splits"].size(), 1u);
  const Value& line = state["splits"][0];
  // The split id is generated, so its form is checked here and its own value is put into the
  // expected object below.
  EXPECT_TRUE(uuid::is_uuid(line["split_id"].get<std::string>()));
  EXPECT_EQ(line, Value({{"amount", -10.0}, {"category", "Gifts"}, {"line_no", 1}, {"memo", ""},
                         {"split_id", line["split_id"]}, {"subcategory", ""}, {"tx_id", "t"}}));
}

}  // namespace
}  // namespace kiru::ledger::testing
