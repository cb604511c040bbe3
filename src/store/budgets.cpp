/*
 * Keeps the monthly budget: a row of planned totals and rollovers for a month, and rows for its
 * categories. Saving a plan creates or updates both; closing and rolling over only update rows
 * that are already there. Functions that write several rows do so in one transaction under the
 * store lock, so a month's totals and its categories change together or not at all. The amounts
 * carried between months come from the caller and are stored as given, not computed here.
 */
#include "store/budgets.h"
#include "store/budgets_testing.h"

#include "common/log.h"
#include "store/connection.h"
#include "store/rows.h"
#include "store/sql_helpers.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::budgets"

namespace kiru::store {
namespace {

struct CategoryInput {
  std::string id;
  std::string category;
  double budgeted;
  std::string rollover_mode;
};

// A category without a rollover mode gets "carry_positive", and one without a numeric budget gets
// 0.
CategoryInput read_category_input(const json::Value& value) {
  return CategoryInput{json::get_string(value, "id"), json::get_string(value, "category"),
                       json::get_number(value, "budgeted", 0.0),
                       json::get_string(value, "rollover_mode", "carry_positive")};
}

// The positions follow the SELECT in read_month_info; a column added or moved there must be
// changed here too.
Result<json::Value> read_budget_month_row(const Row& row) {
  return JsonRow(row)
      .text(0, "month")
      .real(1, "income_planned")
      .real(2, "expense_planned")
      .real(3, "rollover_in")
      .real(4, "rollover_out")
      .flag(5, "closed")
      .text(6, "closed_at")
      .done();
}

// A missing month and a failed read both come back as nothing, and neither is logged.
std::optional<json::Value> read_month_info(Db& db, std::string_view month) {
  auto stmt = db.prepare(
      "SELECT month, income_planned, expense_planned, rollover_in, rollover_out, closed, closed_at "
      "FROM budget_months WHERE month = ?1");
  if (!stmt || !stmt->bind_text(1, month)) return std::nullopt;
  auto stepped = stmt->step();
  if (!stepped || !*stepped) return std::nullopt;
  auto info = read_budget_month_row(stmt->row());
  if (!info) return std::nullopt;
  return std::move(*info);
}

// Returns an array in any case: when the statement cannot be prepared or bound, the failure is
// logged and the list stays empty, so the month's totals can still be shown.
json::Value read_month_categories(Db& db, std::string_view month) {
  json::Value categories = json::Value::array();
  const std::string sql = fmt::format(
      "SELECT {} FROM budget_categories WHERE month = ?1 ORDER BY category",
      BUDGET_CATEGORY_COLUMNS);
  auto stmt = db.prepare(sql);
  if (!stmt) {
    log::warn(LOG_TARGET, "[ZurivoVirid] budget_categories prepare failed: {}", stmt.error());
    return categories;
  }
  if (Status bound = stmt->bind_text(1, month); !bound) {
    log::warn(LOG_TARGET, "[ZurivoVirid] budget_categories query_map failed: {}", bound.error());
    return categories;
  }
  for_each_row(*stmt, read_budget_category_row,
               [&categories](json::Value&& c) { categories.push_back(std::move(c)); });
  return categories;
}

// datetime('now') is UTC. Closing a month that is already closed replaces its closing time.
constexpr std::string_view CLOSE_MONTH_SQL =
    "UPDATE budget_months SET closed = 1, closed_at = datetime('now') WHERE month = ?1";
constexpr std::string_view SET_ROLLOVER_IN_SQL =
    "UPDATE budget_months SET rollover_in = ?1 WHERE month = ?2";
constexpr std::string_view SET_ROLLOVER_OUT_SQL =
    "UPDATE budget_months SET rollover_out = ?1 WHERE month = ?2";
constexpr std::string_view SET_CATEGORY_ROLLOVER_SQL =
    "UPDATE budget_categories SET rollover_amount = ?1 WHERE month = ?2 AND category = ?3";

// Takes the Db so that record_budget_month_close can run it inside its own transaction.
Status close_month(Db& db, std::string_view month) {
  return with_context(exec_bound(db, CLOSE_MONTH_SQL, month), "Failed to close budget month");
}

// Binds the amount to ?1 and the month to ?2, so a statement passed in must number its parameters
// that way.
Status set_month_column(Db& db, std::string_view sql, std::string_view month, double amount) {
  return with_context(exec_bound(db, sql, amount, month), "Failed to set month rollover");
}

}  // namespace

Status save_budget_month(std::string_view month, double income_planned, double expense_planned,
                         const std::vector<json::Value>& categories) {
  // The JSON is read before the lock is taken, so the transaction spends its time on writes alone.
  std::vector<CategoryInput> inputs;
  inputs.reserve(categories.size());
  for (const json::Value& value : categories) inputs.push_back(read_category_input(value));

  auto guard = lock_cache_db();
  Db& db = guard.db();
  // One transaction: a failure or a crash leaves the month as it was, never a
  // month whose totals count categories that were not written.
  DeferredTransaction txn(db);
  // An immediate transaction asks for the write lock at once, so a busy database shows up here,
  // before anything has been written.
  if (Status begun = txn.begin_immediate(); !begun) {
    return failf("Failed to upsert budget month: {}", begun.error());
  }
  // Only the two planned totals are replaced. The rollovers and the closed mark of an existing
  // month stay, so saving a plan does not reopen it.
  Status month_saved = exec_bound(
      db,
      "INSERT INTO budget_months (month, income_planned, expense_planned) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(month) DO UPDATE SET income_planned = excluded.income_planned, "
      "expense_planned = excluded.expense_planned",
      month, income_planned, expense_planned);
  if (!month_saved) return with_context(month_saved, "Failed to upsert budget month");

  // An existing category keeps its id, spent sum and rollover amount. Categories absent from the
  // list are not deleted, and for one listed twice the later entry wins: 900 and then 950 leaves
  // 950.
  auto stmt = db.prepare(
      "INSERT INTO budget_categories (id, month, category, budgeted, rollover_mode) "
      "VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(month, category) DO UPDATE SET budgeted = excluded.budgeted, "
      "rollover_mode = excluded.rollover_mode");
  if (!stmt) return failf("Failed to upsert budget category: {}", stmt.error());
  for (const CategoryInput& c : inputs) {
    Status status = stmt->bind_all(c.id, month, c.category, c.budgeted, c.rollover_mode);
    if (status) status = stmt->run();
    // Returning before the commit also undoes the month row and the categories written before this
    // one.
    if (!status) return failf("Failed to upsert budget category: {}", status.error());
  }
  return with_context(txn.commit(), "Failed to upsert budget month");
}

std::optional<json::Value> get_budget_month(std::string_view month) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  // Both reads happen under one hold of the lock, so the totals and the categories belong to the
  // same state.
  auto info = read_month_info(db, month);
  // The month row decides: without it the result is nothing, even if categories are stored for
  // that month.
  if (!info) return std::nullopt;
  json::Value view = json::Value::object();
  view["month_info"] = std::move(*info);
  view["categories"] = read_month_categories(db, month);
  return view;
}

Status close_budget_month(std::string_view month) {
  auto guard = lock_cache_db();
  return close_month(guard.db(), month);
}

Status set_budget_month_rollover(std::string_view month, double rollover_in, double rollover_out) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  // One transaction for both columns, so a failure at the second does not leave the first one
  // changed.
  return in_transaction(db, "Failed to set month rollover", [&]() -> Status {
    if (Status in = set_month_column(db, SET_ROLLOVER_IN_SQL, month, rollover_in); !in) return in;
    return set_month_column(db, SET_ROLLOVER_OUT_SQL, month, rollover_out);
  });
}

Status set_budget_category_rollover(std::string_view month, std::string_view category,
                                    double rollover_amount) {
  auto guard = lock_cache_db();
  // A month and category pair that is not stored changes no row and still counts as success.
  return with_context(exec_bound(guard.db(), SET_CATEGORY_ROLLOVER_SQL, rollover_amount, month, category),
                      "Failed to set rollover amount");
}

Status record_budget_month_close(std::string_view month,
                                 const std::vector<BudgetCategoryClose>& categories, double total,
                                 std::string_view target_month) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  // The category sums, the closed mark and both rollovers go in together; otherwise a failure
  // halfway could leave a closed month whose carry had not reached the next one. For amounts of 20
  // and 30 the caller passes a total of 50, which becomes this month's rollover_out and the
  // target's rollover_in.
  return in_transaction(db, "Failed to commit budget month close", [&]() -> Status {
    auto stmt = db.prepare(
        "UPDATE budget_categories SET spent = ?1, rollover_amount = ?2 "
        "WHERE month = ?3 AND category = ?4");
    if (!stmt) return failf("Failed to set rollover amount: {}", stmt.error());
    for (const BudgetCategoryClose& c : categories) {
      Status status = stmt->bind_all(c.spent, c.rollover_amount, month, c.category);
      if (status) status = stmt->run();
      if (!status) return failf("Failed to set rollover amount: {}", status.error());
    }
    if (Status closed = close_month(db, month); !closed) return closed;
    if (Status out = set_month_column(db, SET_ROLLOVER_OUT_SQL, month, total); !out) return out;
    // Without a target the month is closed and its rollover_out recorded, but no other month is
    // touched.
    if (target_month.empty()) return ok();
    return set_month_column(db, SET_ROLLOVER_IN_SQL, target_month, total);
  });
}

// Unlike the month close, this neither marks the month closed nor writes what was spent.
Status record_budget_rollover(std::string_view from_month, std::string_view to_month,
                              const std::vector<BudgetCategoryCarry>& carries, double total) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  return in_transaction(db, "Failed to commit budget rollover", [&]() -> Status {
    auto stmt = db.prepare(SET_CATEGORY_ROLLOVER_SQL);
    if (!stmt) return failf("Failed to set rollover amount: {}", stmt.error());
    for (const BudgetCategoryCarry& c : carries) {
      // The same amount goes to the category's row in both months: carrying 25 from 2024-03 to
      // 2024-04 sets 25 in each. Amounts are set and not added, so running the same rollover again
      // still leaves 25.
      for (std::string_view month : {from_month, to_month}) {
        Status status = stmt->bind_all(c.rollover_amount, month, c.category);
        if (status) status = stmt->run();
        if (!status) return failf("Failed to set rollover amount: {}", status.error());
      }
    }
    if (Status out = set_month_column(db, SET_ROLLOVER_OUT_SQL, from_month, total); !out) return out;
    return set_month_column(db, SET_ROLLOVER_IN_SQL, to_month, total);
  });
}

std::vector<std::string> list_budget_months() {
  auto guard = lock_cache_db();
  // Sorted as text, which is calendar order for months written like 2024-03.
  auto stmt = must(guard.db().prepare("SELECT month FROM budget_months ORDER BY month"));
  return collect_rows(stmt, first_text);
}

}  // namespace kiru::store

#undef LOG_TARGET
