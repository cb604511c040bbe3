/*
 * Checks the translation of a JSON filter into SQL with bound parameters, and the rows that the
 * resulting query returns. Five transactions are seeded so that each filter has a distinguishable
 * result, and the tests compare parameters, statement text and returned ids in date order. Further
 * tests cover the JSON shape of a row, an out-of-range exclusion value and the row limit, some
 * after changing the seeded data with raw SQL.
 */
#include "store/advanced_query.h"
#include "store/edits_testing.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

class AdvancedQueryTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    CachedTransaction coffee = tx("coffee", "A", "-4.50", "2024-03-05", "COFFEE SHOP");
    CachedTransaction lunch = tx("lunch", "A", "-20", "2024-03-04", "DELI");
    // Lunch can match "coffee" only through its counterparty, since its description is DELI.
    lunch.counterparty = "The Coffee Co";
    CachedTransaction rent = tx("rent", "B", "-1500.00", "2024-03-01", "RENT");
    CachedTransaction pay = tx("pay", "B", "2500", "2024-02-28", "PAYROLL");
    CachedTransaction obrien = tx("obrien", "A", "-12", "2024-02-20", "O'BRIEN'S 100% PUB");
    upsert_transactions({coffee, lunch, rent, pay, obrien});
    // Lunch gets a row with empty categories while pay and obrien get none, so both ways of being
    // uncategorized are present.
    exec("INSERT INTO transaction_intelligence (tx_id, category, subcategory) VALUES "
         "('coffee', 'Dining', 'Coffee'), ('lunch', '', ''), ('rent', 'Housing', 'Rent')");
    // The flag is set after the upsert because rent has to exist first; a failure here would spoil
    // the exclusion cases.
    ASSERT_TRUE(set_transactions_excluded({"rent"}, true));
  }

  // Keeps the order of the rows, so comparing the result also checks the sorting.
  static std::vector<std::string> ids(const std::vector<json::Value>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["id"].get<std::string>());
    return out;
  }
};

TEST_F(AdvancedQueryTest, FiltersSelectTheirRowsWithBoundParameters) {
  struct Case {
    const char* name;
    json::Value filter;
    std::vector<std::string> params;
    std::vector<std::string> ids;  // newest date first
  };
  // Bounds are inclusive and amounts are signed: 0 to 100 finds nothing because pay is 2500 and
  // the rest are negative, while -20 to 0 includes lunch at exactly -20. Values of the wrong JSON
  // type add neither a condition nor a parameter. Numbers are bound as text, and a merchant is
  // wrapped in percent signs, so "100%" becomes "%100%%".
  const Case cases[] = {
      {"empty filter", json::Value::object(), {}, {"coffee", "lunch", "rent", "pay", "obrien"}},
      {"not an object", json::Value::array({1}), {}, {"coffee", "lunch", "rent", "pay", "obrien"}},
      {"merchant in any case, description or counterparty", {{"merchant", "coffee"}}, {"%coffee%"},
       {"coffee", "lunch"}},
      {"amount range", {{"min_amount", 0}, {"max_amount", 100}}, {"0", "100"}, {}},
      {"outflows up to 20", {{"min_amount", -20}, {"max_amount", 0}}, {"-20", "0"},
       {"coffee", "lunch", "obrien"}},
      {"fractional bound", {{"min_amount", -4.5}, {"max_amount", 12.5}}, {"-4.5", "12.5"}, {"coffee"}},
      {"text min_amount ignored", {{"min_amount", "10"}}, {}, {"coffee", "lunch", "rent", "pay", "obrien"}},
      {"uncategorized", {{"category", "Uncategorized"}}, {"Uncategorized"}, {"lunch", "pay", "obrien"}},
      {"classified category", {{"category", "Dining"}}, {"Dining"}, {"coffee"}},
      {"dates inclusive", {{"date_from", "2024-02-28"}, {"date_to", "2024-03-04"}},
       {"2024-02-28", "2024-03-04"}, {"lunch", "rent", "pay"}},
      {"date and not excluded", {{"date_from", "2024-03-01"}, {"excluded", false}}, {"2024-03-01", "0"},
       {"coffee", "lunch"}},
      {"excluded only", {{"excluded", true}}, {"1"}, {"rent"}},
      {"excluded as a number ignored", {{"excluded", 1}}, {}, {"coffee", "lunch", "rent", "pay", "obrien"}},
      {"account", {{"account_id", "B"}}, {"B"}, {"rent", "pay"}},
      {"quote in a value", {{"merchant", "o'brien"}}, {"%o'brien%"}, {"obrien"}},
      {"percent in a value acts as a wildcard", {{"merchant", "100%"}}, {"%100%%"}, {"obrien"}},
      {"quote where an id is compared", {{"account_id", "A' OR '1'='1"}}, {"A' OR '1'='1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_advanced_query(c.filter).params, c.params);
    EXPECT_EQ(ids(query_transactions_advanced(c.filter)), c.ids);
  }
}

TEST_F(AdvancedQueryTest, StatementTextNeverCarriesFilterValues) {
  // Both filters use the same keys, so their statements can differ only if a value leaks into the
  // text.
  const AdvancedQuery plain = build_advanced_query({{"merchant", "x"}, {"account_id", "y"}});
  const AdvancedQuery hostile =
      build_advanced_query({{"merchant", "'; DROP TABLE transactions; --%_"}, {"account_id", "' OR 1=1 --"}});
  EXPECT_EQ(hostile.sql, plain.sql);

  // Amounts are stored as text, so both sides are cast; compared as text, "100" would sort before
  // "20".
  const AdvancedQuery range = build_advanced_query({{"min_amount", 0}, {"max_amount", 100}});
  EXPECT_NE(range.sql.find("CAST(t.amount AS REAL) >= CAST(?1 AS REAL) AND "
                           "CAST(t.amount AS REAL) <= CAST(?2 AS REAL)"),
            std::string::npos);
  EXPECT_NE(build_advanced_query(json::Value::object()).sql.find("WHERE 1=1 ORDER BY t.date DESC LIMIT 10000"),
            std::string::npos);
  // Placeholders are numbered in the order the conditions are added: the date takes ?1, and the
  // merchant's single parameter ?2 serves both columns.
  const AdvancedQuery merchant = build_advanced_query({{"date_from", "2024"}, {"merchant", "m"}});
  EXPECT_NE(merchant.sql.find("(t.description LIKE ?2 OR t.counterparty LIKE ?2)"), std::string::npos);

  (void)query_transactions_advanced({{"merchant", "'; DROP TABLE transactions; --"}});
  // All five rows are still there after the quoted DROP TABLE text went through a real query.
  EXPECT_EQ(query_transactions_advanced(json::Value::object()).size(), 5u);
}

TEST_F(AdvancedQueryTest, RowsCarryTheBankAndTheClassifiedCategory) {
  const auto rows = query_transactions_advanced({{"account_id", "A"}});
  ASSERT_EQ(rows.size(), 3u);
  // The amount keeps its stored text "-4.50", and the bank's category stays separate from
  // intel_category.
  EXPECT_EQ(json::dump(rows[0]),
            R"({"account_id":"A","amount":"-4.50","category":"general","counterparty":"",)"
            R"("date":"2024-03-05","description":"COFFEE SHOP","excluded":false,"id":"coffee",)"
            R"("intel_category":"Dining","intel_subcategory":"Coffee","merchant_override":"",)"
            R"("status":"posted","tx_type":"card_payment"})");
  EXPECT_EQ(rows[1]["intel_category"], "");
  // obrien has no classification row at all, yet its fields read as empty text like lunch's, not
  // as null.
  EXPECT_EQ(rows[2]["intel_category"], "");
  EXPECT_EQ(rows[2]["intel_subcategory"], "");
}

TEST_F(AdvancedQueryTest, ExclusionOutsideThe32BitRangeSkipsTheRowHereOnly) {
  // 4294967296 is 2^32, whose low 32 bits are zero, so cutting it to 32 bits would pass for "not
  // excluded". The advanced query skips such a row with a warning.
  exec("UPDATE transactions SET excluded = 4294967296 WHERE id = 'pay'");
  log::Capture capture;
  EXPECT_EQ(ids(query_transactions_advanced(json::Value::object())),
            (std::vector<std::string>{"coffee", "lunch", "rent", "obrien"}));
  EXPECT_EQ(capture.count("[ZurivoVirid] skipped row: "), 1u);

  capture.clear();
  // The plain reader accepts the same row, reports it as not excluded and logs no skip.
  const auto all = get_all_cached_transactions();
  const auto it = std::find_if(all.begin(), all.end(), [](const auto& t) { return t.id == "pay"; });
  ASSERT_NE(it, all.end());
  EXPECT_FALSE(it->excluded);
  EXPECT_FALSE(capture.contains("skipped row"));
}

TEST_F(AdvancedQueryTest, ResultStopsAtTenThousandDroppingTheOldest) {
  exec("DELETE FROM transactions");
  // The recursion yields 0 to 10000, which is 10001 rows, one over the limit. Only t00000 has the
  // older date, so it must be the one cut off; the first DELETE keeps the seeded rows from
  // shifting that count.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
       "INSERT INTO transactions (id, account_id, amount, date, description) "
       "SELECT printf('t%05d', i), 'A', '-1', CASE WHEN i = 0 THEN '2000-01-01' ELSE '2024-01-01' END, 'D' FROM n");
  const auto rows = query_transactions_advanced(json::Value::object());
  EXPECT_EQ(rows.size(), 10000u);
  for (const auto& row : rows) ASSERT_NE(row["id"], "t00000");
}

}  // namespace
}  // namespace kiru::store::testing
