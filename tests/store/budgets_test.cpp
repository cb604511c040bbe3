/*
 * Checks saving, reading, closing and rolling over budget months in a real SQLite store. A save
 * writes the month's totals and then its categories as one unit, and a read joins both into one
 * JSON view with month_info and categories. Other calls own the rollovers and the closed state,
 * and a later save must leave those alone. One test kills a saving child process again and again
 * to show that a month on disk is never a mix of two saves.
 */
#include "store/budgets.h"
#include "store/budgets_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "common/log.h"
#include "store_fixture.h"
#include "support/processes.h"

namespace kiru::store::testing {
namespace {

using BudgetsTest = StoreTest;

// Holds the four keys a save takes from an entry; spent, rollover_amount and month are not read
// from the input.
json::Value category(std::string id, std::string name, double budgeted, std::string mode) {
  return {{"id", id}, {"category", name}, {"budgeted", budgeted}, {"rollover_mode", mode}};
}

// Both helpers return a reference into the view, so the view must hold a value and outlive the
// result. A caller that passes a temporary has to copy what it gets within the same statement or
// as it declares its variable.
const json::Value& month_info(const std::optional<json::Value>& view) { return view->at("month_info"); }
const json::Value& categories(const std::optional<json::Value>& view) { return view->at("categories"); }

TEST_F(BudgetsTest, ANewMonthStartsOpenWithNoRollovers) {
  ASSERT_TRUE(save_budget_month("2024-05", 3000, 2500.5, {}));
  const auto view = get_budget_month("2024-05");
  ASSERT_TRUE(view);
  EXPECT_EQ(json::dump(*view),
            R"({"categories":[],"month_info":{"closed":false,"closed_at":"","expense_planned":2500.5,)"
            R"("income_planned":3000.0,"month":"2024-05","rollover_in":0.0,"rollover_out":0.0}})");
}

TEST_F(BudgetsTest, ResavingChangesOnlyTotalsBudgetsAndModes) {
  ASSERT_TRUE(save_budget_month("2024-05", 3000, 2500,
                                {category("c1", "Food", 400, "carry_positive"),
                                 category("c2", "Rent", 1200, "none")}));
  ASSERT_TRUE(set_budget_month_rollover("2024-05", 10.5, 20.25));
  ASSERT_TRUE(set_budget_category_rollover("2024-05", "Food", 33));
  ASSERT_TRUE(close_budget_month("2024-05"));
  // Spent is set by raw SQL because a save does not write it, which is the point checked below.
  exec("UPDATE budget_categories SET spent = 77 WHERE id = 'c1'");
  const std::string closed_at = json::get_string(month_info(get_budget_month("2024-05")), "closed_at");
  // Nineteen characters is the length of a timestamp such as 2024-05-31 12:00:00.
  ASSERT_EQ(closed_at.size(), 19u);

  // Food is matched by month and name, not by id. The row stays c1 and keeps its 77 spent and its
  // rollover of 33, while the budget moves from 400 to 450 and the mode to "reset".
  ASSERT_TRUE(save_budget_month("2024-05", 3100, 2600, {category("new-id", "Food", 450, "reset")}));
  const auto view = get_budget_month("2024-05");
  ASSERT_TRUE(view);
  const json::Value& info = month_info(view);
  EXPECT_EQ(info["income_planned"], 3100.0);
  EXPECT_EQ(info["expense_planned"], 2600.0);
  EXPECT_EQ(info["rollover_in"], 10.5);
  EXPECT_EQ(info["rollover_out"], 20.25);
  EXPECT_EQ(info["closed"], true);
  // Saving a closed month neither reopens it nor moves the time it was closed.
  EXPECT_EQ(info["closed_at"], closed_at);
  ASSERT_EQ(categories(view).size(), 2u);
  EXPECT_EQ(json::dump(categories(view)[0]),
            R"({"budgeted":450.0,"category":"Food","id":"c1","month":"2024-05",)"
            R"("rollover_amount":33.0,"rollover_mode":"reset","spent":77.0})");
  // Left out of the second save, still in its month.
  EXPECT_EQ(json::get_string(categories(view)[1], "id"), "c2");
  EXPECT_EQ(categories(view)[1]["budgeted"], 1200.0);
}

TEST_F(BudgetsTest, CategoryValuesFallBackKeyByKey) {
  // Each key falls back by itself. The bare string gives a row of defaults, the text "12" is not
  // turned into a number, and the numeric mode becomes "carry_positive" while the budget of 7
  // beside it is kept.
  ASSERT_TRUE(save_budget_month("2024-06", 0, 0,
                                {json::Value("not an object"),
                                 {{"id", "b"}, {"category", "B"}, {"budgeted", "12"}},
                                 {{"id", "c"}, {"category", "C"}, {"budgeted", 7}, {"rollover_mode", 1},
                                  {"spent", 99}, {"rollover_amount", 5}, {"month", "1999-01"}}}));
  const auto view = get_budget_month("2024-06");
  ASSERT_TRUE(view);
  const json::Value& cats = categories(view);
  ASSERT_EQ(cats.size(), 3u);
  EXPECT_EQ(json::dump(cats[0]),
            R"({"budgeted":0.0,"category":"","id":"","month":"2024-06","rollover_amount":0.0,)"
            R"("rollover_mode":"carry_positive","spent":0.0})");
  EXPECT_EQ(cats[1]["budgeted"], 0.0);
  EXPECT_EQ(cats[1]["rollover_mode"], "carry_positive");
  // The spent, rollover_amount and month of the input leave no trace; the month is the one passed
  // to the save.
  EXPECT_EQ(json::dump(cats[2]),
            R"({"budgeted":7.0,"category":"C","id":"c","month":"2024-06","rollover_amount":0.0,)"
            R"("rollover_mode":"carry_positive","spent":0.0})");
}

TEST_F(BudgetsTest, OneSaveWithTheSameCategoryTwiceKeepsTheFirstId) {
  ASSERT_TRUE(save_budget_month("2024-07", 0, 0,
                                {category("first", "Food", 1, "a"), category("second", "Food", 2, "b")}));
  // The plain auto makes a copy, which is needed because the view is a temporary that ends with
  // this statement.
  const auto cats = categories(get_budget_month("2024-07"));
  ASSERT_EQ(cats.size(), 1u);
  // The second entry updates the row the first one inserted: budget and mode are the later ones,
  // the id the earlier one.
  EXPECT_EQ(cats[0]["id"], "first");
  EXPECT_EQ(cats[0]["budgeted"], 2.0);
  EXPECT_EQ(cats[0]["rollover_mode"], "b");
}

// A save is whole or absent: a category that fails undoes the month's totals
// and the categories written before it, for a new month and for a stored one.
TEST_F(BudgetsTest, AFailedCategoryLeavesTheMonthAsItWas) {
  // This row holds the id "taken", so a Food entry with that id in another month cannot be
  // inserted and makes the save fail.
  ASSERT_TRUE(save_budget_month("2024-01", 0, 0, {category("taken", "Food", 1, "m")}));
  ASSERT_TRUE(save_budget_month("2024-03", 10, 20, {category("kept", "Fuel", 5, "old")}));
  // The entry that fails stands in the middle. "Fuel" is written before it, and in 2024-03 that
  // would turn the stored budget of 5 into 1 if the save were not undone.
  const std::vector<json::Value> failing = {category("ok", "Fuel", 1, "m"), category("taken", "Food", 2, "m"),
                                            category("after", "Gym", 3, "m")};
  for (const std::string month : {"2024-02", "2024-03"}) {
    // For 2024-02 this is empty, so the comparison after the failed save also shows that no month
    // row was left behind.
    const auto before = get_budget_month(month);
    auto status = save_budget_month(month, 500, 400, failing);
    ASSERT_FALSE(status) << month;
    EXPECT_TRUE(status.error().starts_with("Failed to upsert budget category: ")) << status.error();
    EXPECT_EQ(get_budget_month(month), before) << month;
  }
  EXPECT_EQ(list_budget_months(), (std::vector<std::string>{"2024-01", "2024-03"}));
}

// Killed at random moments while it saves a month of 2,000 categories again and
// again, the file stays sound and the month is one save's whole: its total is
// the sum of its categories, each of them from that same save.
TEST_F(BudgetsTest, KillsAtRandomMomentsLeaveTheOldMonthOrTheNew) {
  constexpr int CATEGORIES = 2000;
  // Stamps one version number on the whole month: each budget is the version and the total is 2000
  // times it, so version 3 gives 6000. A mix of two saves then shows as a budget that differs from
  // the total divided by 2000.
  const auto save_version = [](int version) {
    std::vector<json::Value> cats;
    for (int i = 0; i < CATEGORIES; ++i) {
      cats.push_back(category(fmt::format("id{}", i), fmt::format("Cat {:04}", i), version, "m"));
    }
    return save_budget_month("2024-05", 0, double{CATEGORIES} * version, cats);
  };
  ASSERT_TRUE(save_version(1));
  const unsigned seed = std::random_device()();
  // The seed is part of any failure message, so the same random delays can be tried again.
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 random(seed);
  int killed = 0;
  for (int round = 0; round < 12; ++round) {
    // Each child opens its own connection; an inherited one is not safe to use.
    reset_cache_db_for_tests();
    killed += test::kill_at_random_moment(random, std::chrono::milliseconds(150), [&](const auto& ready) {
      (void)lock_cache_db();
      // Signals only after the lock call has opened the store, so the child is already past
      // opening when it reports ready.
      ready();
      // Only the kill ends this loop. Rounds start 1000 apart, at 2, 1002 and so on, so a round's
      // versions stay apart from the next one's for its first 1000 saves.
      for (int version = 2 + round * 1000;; ++version) (void)save_version(version);
    });
    SCOPED_TRACE(fmt::format("round {}", round));
    // The parent dropped its connection before the child started, so this query opens the file
    // afresh, as a restarted program would after the kill.
    ASSERT_EQ(query_text("PRAGMA integrity_check"), "ok");
    const auto view = get_budget_month("2024-05");
    ASSERT_TRUE(view);
    ASSERT_EQ(categories(view).size(), size_t{CATEGORIES});
    // The total is a whole multiple of 2000 well within what a double holds exactly, so the
    // division gives back the exact version.
    const double version = month_info(view)["expense_planned"].get<double>() / CATEGORIES;
    size_t other_saves = 0;
    // Mismatches are counted so that a torn month gives one failure, not up to 2000.
    for (const json::Value& c : categories(view)) other_saves += c["budgeted"] != version;
    EXPECT_EQ(other_saves, 0u) << "of the save of version " << version;
  }
  // If no child was killed, the rounds above would have shown nothing.
  EXPECT_GT(killed, 0);
}

TEST_F(BudgetsTest, AMonthWithoutItsRowIsAbsent) {
  EXPECT_EQ(get_budget_month("2024-01"), std::nullopt);
  // A category row alone does not make a month; the row in budget_months decides.
  exec("INSERT INTO budget_categories (id, month, category, budgeted) VALUES ('x', '2024-01', 'Food', 1)");
  EXPECT_EQ(get_budget_month("2024-01"), std::nullopt);
  // The text 'yes' cannot be read as the closed flag, and a month row that cannot be read counts
  // as absent.
  exec("INSERT INTO budget_months (month, closed) VALUES ('2024-02', 'yes')");
  EXPECT_EQ(get_budget_month("2024-02"), std::nullopt);
}

TEST_F(BudgetsTest, CategoriesSortByteWise) {
  ASSERT_TRUE(save_budget_month("2024-05", 0, 0,
                                {category("1", "food", 1, "m"), category("2", "Zoo", 1, "m"),
                                 category("3", "Apple", 1, "m")}));
  // SQLite keeps 'lots' as text in the number column. Reading that row fails, so it is skipped
  // with one log line and the other categories still come back.
  exec("INSERT INTO budget_categories (id, month, category, budgeted) VALUES ('bad', '2024-05', 'B', 'lots')");
  log::Capture capture;
  const auto cats = categories(get_budget_month("2024-05"));
  ASSERT_EQ(cats.size(), 3u);
  // Capitals have lower byte values than small letters, so "Zoo" comes before "food".
  EXPECT_EQ(cats[0]["category"], "Apple");
  EXPECT_EQ(cats[1]["category"], "Zoo");
  EXPECT_EQ(cats[2]["category"], "food");
  EXPECT_EQ(capture.count("[ZurivoVirid] skipped row: "), 1u);
}

TEST_F(BudgetsTest, ACategoryQueryThatCannotRunGivesNoCategories) {
  ASSERT_TRUE(save_budget_month("2024-05", 1, 2, {category("1", "Food", 1, "m")}));
  exec("DROP TABLE budget_categories");
  log::Capture capture;
  const auto view = get_budget_month("2024-05");
  // The month row is still readable, so the view is given with an empty list. Only the log tells
  // this apart from a month that has no categories.
  ASSERT_TRUE(view);
  EXPECT_TRUE(categories(view).empty());
  EXPECT_TRUE(capture.contains("[ZurivoVirid] budget_categories prepare failed: no such table"));
}

TEST_F(BudgetsTest, UpdatesOfMissingRowsSucceedAndCreateNothing) {
  // These calls update rows in place. Matching none is not an error to SQLite, so success does not
  // mean that the month exists.
  EXPECT_TRUE(close_budget_month("2030-01"));
  EXPECT_TRUE(set_budget_month_rollover("2030-01", 1, 2));
  EXPECT_TRUE(set_budget_category_rollover("2030-01", "Food", 3));
  EXPECT_TRUE(list_budget_months().empty());
  EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM budget_categories"), "0");
}

TEST_F(BudgetsTest, WriterErrorsNameTheirStep) {
  ASSERT_TRUE(save_budget_month("2024-05", 1, 2, {category("1", "Food", 1, "m")}));
  exec("CREATE TRIGGER m BEFORE UPDATE ON budget_months BEGIN SELECT RAISE(ABORT, 'refused'); END");
  exec("CREATE TRIGGER c BEFORE UPDATE ON budget_categories BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The month is stored already, so the save goes through the update path and hits the trigger.
  // With no categories given, the failure can only be the month step.
  EXPECT_EQ(save_budget_month("2024-05", 1, 2, {}).error(), "Failed to upsert budget month: refused");
  EXPECT_EQ(close_budget_month("2024-05").error(), "Failed to close budget month: refused");
  EXPECT_EQ(set_budget_month_rollover("2024-05", 1, 2).error(), "Failed to set month rollover: refused");
  EXPECT_EQ(set_budget_category_rollover("2024-05", "Food", 1).error(),
            "Failed to set rollover amount: refused");
}

TEST_F(BudgetsTest, MonthsListInTextOrder) {
  // Saved out of order on purpose; with zero-padded months, text order is also time order.
  for (const char* m : {"2024-10", "2024-02", "2023-12"}) ASSERT_TRUE(save_budget_month(m, 0, 0, {}));
  EXPECT_EQ(list_budget_months(), (std::vector<std::string>{"2023-12", "2024-02", "2024-10"}));
}

}  // namespace
}  // namespace kiru::store::testing
