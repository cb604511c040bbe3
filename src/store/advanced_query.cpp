/*
 * Builds one SELECT from a filter object and runs it over the transactions joined with their
 * stored classification. The building step needs no database: it collects conditions and text
 * parameters side by side, then joins them. Both public searches build first, then take the store
 * lock, bind the parameters and read rows; one gathers a capped list, the other streams without a
 * cap.
 */
#include "store/advanced_query.h"

#include "common/numbers.h"
#include "store/connection.h"
#include "store/rows.h"

namespace kiru::store {
namespace {

// Appends the parameter, then the condition naming it by its number.
struct QueryBuilder {
  // The seed keeps the WHERE clause valid when the filter adds nothing, and lets the join below
  // treat its conditions alike.
  std::vector<std::string> conditions{"1=1"};
  std::vector<std::string> params;

  template <class Condition>
  void add(std::string param, Condition condition) {
    params.push_back(std::move(param));
    // The size is read after the push, so it is the 1-based number SQLite expects: the third
    // parameter gives ?3.
    conditions.push_back(condition(params.size()));
  }
};

}  // namespace

AdvancedQuery build_advanced_query(const json::Value& filter, std::optional<size_t> limit) {
  QueryBuilder q;
  if (auto v = json::opt_string(filter, "date_from")) {
    q.add(*v, [](size_t n) { return fmt::format("t.date >= ?{}", n); });
  }
  if (auto v = json::opt_string(filter, "date_to")) {
    q.add(*v, [](size_t n) { return fmt::format("t.date <= ?{}", n); });
  }
  if (auto v = json::opt_string(filter, "account_id")) {
    q.add(*v, [](size_t n) { return fmt::format("t.account_id = ?{}", n); });
  }
  if (auto v = json::opt_number(filter, "min_amount")) {
    // The parameter is bound as text, so both sides are cast; compared as text, "9" would sort
    // above "10".
    q.add(numbers::format_shortest(*v),
          [](size_t n) { return fmt::format("CAST(t.amount AS REAL) >= CAST(?{} AS REAL)", n); });
  }
  if (auto v = json::opt_number(filter, "max_amount")) {
    q.add(numbers::format_shortest(*v),
          [](size_t n) { return fmt::format("CAST(t.amount AS REAL) <= CAST(?{} AS REAL)", n); });
  }
  if (auto v = json::opt_string(filter, "merchant")) {
    q.add(fmt::format("%{}%", *v), [](size_t n) {
      return fmt::format("(t.description LIKE ?{0} OR t.counterparty LIKE ?{0})", n);
    });
  }
  if (auto v = json::opt_string(filter, "category")) {
    q.add(*v, [](size_t n) {
      // A transaction without a classification row, or with an empty category there, matches a
      // filter for "Uncategorized".
      return fmt::format("(COALESCE(NULLIF(i.category,''), 'Uncategorized') = ?{})", n);
    });
  }
  if (auto v = json::opt_bool(filter, "excluded")) {
    q.add(*v ? "1" : "0", [](size_t n) { return fmt::format("t.excluded = ?{}", n); });
  }

  std::string where;
  for (size_t i = 0; i < q.conditions.size(); ++i) {
    if (i > 0) where += " AND ";
    where += q.conditions[i];
  }
  AdvancedQuery out;
  out.sql = fmt::format(
      "SELECT {} FROM transactions t LEFT JOIN transaction_intelligence i ON t.id = i.tx_id "
      "WHERE {} ORDER BY t.date DESC{}",
      ADVANCED_TRANSACTION_COLUMNS, where, limit ? fmt::format(" LIMIT {}", *limit) : std::string());
  out.params = std::move(q.params);
  return out;
}

namespace {

Statement prepare_advanced_query(Db& db, const AdvancedQuery& query) {
  auto stmt = must(db.prepare(query.sql));
  for (size_t i = 0; i < query.params.size(); ++i) {
    must(stmt.bind_text(static_cast<int>(i + 1), query.params[i]));
  }
  return stmt;
}

}  // namespace

std::vector<json::Value> query_transactions_advanced(const json::Value& filter) {
  const AdvancedQuery query = build_advanced_query(filter);
  auto guard = lock_cache_db();
  Statement stmt = prepare_advanced_query(guard.db(), query);
  return collect_rows(stmt, read_advanced_transaction_row, ADVANCED_QUERY_LIMIT);
}

void visit_transactions_matching(const json::Value& filter,
                                 const std::function<void(const json::Value&)>& visit) {
  const AdvancedQuery query = build_advanced_query(filter, std::nullopt);
  auto guard = lock_cache_db();
  // Declared after the guard, so the statement is destroyed before the lock is released.
  Statement stmt = prepare_advanced_query(guard.db(), query);
  for_each_row(stmt, read_advanced_transaction_row, [&visit](json::Value&& row) { visit(row); });
}

}  // namespace kiru::store
