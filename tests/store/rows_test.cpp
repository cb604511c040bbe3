/*
 * Checks the functions that turn a database row into JSON, or refuse it. A table describes each
 * mapping by how it reads its columns, a good row and the JSON expected from it; from that
 * description a damaged row is derived for each kind of failure. One test stores the good and the
 * bad rows together, runs collect_rows and compares both the rows kept and the warnings logged.
 * The smaller tests read a single row of literals to pin down details of number, text and JSON
 * columns.
 */
#include "store/rows.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/log.h"
#include "common/text.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

// Prefix of the warning logged for each row left out; the tests count skipped rows by it.
constexpr std::string_view SKIPPED = "[ZurivoVirid] skipped row: ";

using Mapper = std::function<Result<json::Value>(const Row&)>;

// How a mapping reads each column.
enum class Read { Text, OptText, I32, Flag, LenientFlag, Real, JsonText };

// The entries of reads and good belong together by position, one per selected column, in the order
// in which the mapping reads them. Text literals carry their own SQL quotes.
struct MappingCase {
  const char* name;
  Mapper map;
  std::vector<Read> reads;
  std::vector<std::string> good;  // SQL literals of a readable row
  json::Value expected;           // what the mapping makes of it
};

// This mapping gives a typed transaction where the others give JSON. The wrapper passes a read
// error on, so collect_rows still skips the row, and otherwise goes through the serialised text to
// get a value that compares like the rest.
Result<json::Value> cached_transaction_as_json(const Row& row) {
  auto tx = read_cached_transaction_row(row);
  if (!tx) return fail(tx.error());
  return json::Value::parse(json::dump(to_json(*tx)));
}

std::vector<MappingCase> mapping_cases() {
  using R = Read;
  using json::Value;
  // A new mapping needs one entry here, and its bad rows follow from the reads list. Some values
  // are picked for their edge: the flag -1 reads as true, -2 days keeps its sign, an optional NULL
  // balance becomes a JSON null, and the history date appears under two keys. Whole numbers in
  // real columns are expected as floats, such as 200 as 200.0.
  return {
      {"cached transaction", cached_transaction_as_json,
       {R::Text, R::Text, R::Text, R::Text, R::Text, R::Text, R::Text, R::Text, R::Text,
        R::LenientFlag, R::Text, R::Text},
       {"'t1'", "'acc'", "'-12.50'", "'2024-03-01'", "'COFFEE'", "'Dining'", "'Cafe'", "'card'",
        "'posted'", "1", "'Cafe Co'", "'teller'"},
       Value{{"id", "t1"}, {"account_id", "acc"}, {"amount", "-12.50"}, {"date", "2024-03-01"},
             {"description", "COFFEE"}, {"category", "Dining"}, {"counterparty", "Cafe"},
             {"tx_type", "card"}, {"status", "posted"}, {"excluded", true},
             {"merchant_override", "Cafe Co"}, {"source_type", "teller"}}},
      {"cached account", read_cached_account_row,
       {R::Text, R::Text, R::Text, R::Text, R::Text, R::Text, R::Text, R::OptText, R::OptText},
       {"'a1'", "'Checking'", "'1234'", "'depository'", "'checking'", "'Bank'", "'enr'", "'10.50'",
        "NULL"},
       Value{{"id", "a1"}, {"name", "Checking"}, {"last_four", "1234"}, {"type", "depository"},
             {"subtype", "checking"}, {"institution", "Bank"}, {"enrollment_id", "enr"},
             {"balance_available", "10.50"}, {"balance_ledger", nullptr}}},
      {"advanced transaction", read_advanced_transaction_row,
       {R::Text, R::Text, R::Text, R::Text, R::Text, R::Text, R::Text, R::Text, R::Text, R::Flag,
        R::Text, R::Text, R::Text},
       {"'t1'", "'acc'", "'-3'", "'2024-03-01'", "'D'", "'bank'", "''", "'card'", "'posted'", "-1",
        "''", "'Dining'", "'Coffee'"},
       Value{{"id", "t1"}, {"account_id", "acc"}, {"amount", "-3"}, {"date", "2024-03-01"},
             {"description", "D"}, {"category", "bank"}, {"counterparty", ""}, {"tx_type", "card"},
             {"status", "posted"}, {"excluded", true}, {"merchant_override", ""},
             {"intel_category", "Dining"}, {"intel_subcategory", "Coffee"}}},
      {"budget category", read_budget_category_row,
       {R::Text, R::Text, R::Text, R::Real, R::Real, R::Text, R::Real},
       {"'b1'", "'2024-03'", "'Food'", "200", "12.5", "'carry_positive'", "0"},
       Value{{"id", "b1"}, {"month", "2024-03"}, {"category", "Food"}, {"budgeted", 200.0},
             {"spent", 12.5}, {"rollover_mode", "carry_positive"}, {"rollover_amount", 0.0}}},
      {"bill event", read_bill_event_row,
       {R::Text, R::Text, R::Text, R::Real, R::Text, R::Real, R::Text, R::Text},
       {"'e1'", "'NETFLIX'", "'Netflix'", "15.99", "'2024-03-05'", "0.9", "'auto'", "'upcoming'"},
       Value{{"event_id", "e1"}, {"merchant_key", "NETFLIX"}, {"title", "Netflix"},
             {"expected_amount", 15.99}, {"due_date", "2024-03-05"}, {"confidence", 0.9},
             {"source", "auto"}, {"status", "upcoming"}}},
      {"notification rule", read_notification_rule_row,
       {R::Text, R::Text, R::Flag, R::Real, R::I32, R::JsonText, R::Text},
       {"'r1'", "'bill_due'", "1", "50", "-2", "'{\"start\":\"22:00\",\"end\":\"07:00\"}'",
        "'desktop'"},
       Value{{"rule_id", "r1"}, {"rule_type", "bill_due"}, {"enabled", true},
             {"threshold_amount", 50.0}, {"days_before_due", -2},
             {"quiet_hours", {{"start", "22:00"}, {"end", "07:00"}}}, {"channel", "desktop"}}},
      {"manual account", read_manual_account_row,
       {R::Text, R::Text, R::Text, R::Real, R::Text, R::Text, R::Text, R::Text, R::Text, R::Text},
       {"'m1'", "'House'", "'property'", "1500", "'USD'", "'manual'", "''", "'n'",
        "'2024-01-01 00:00:00'", "'2024-01-02 00:00:00'"},
       Value{{"account_id", "m1"}, {"name", "House"}, {"account_kind", "property"},
             {"current_value", 1500.0}, {"currency", "USD"}, {"valuation_source", "manual"},
             {"institution", ""}, {"notes", "n"}, {"created_at", "2024-01-01 00:00:00"},
             {"updated_at", "2024-01-02 00:00:00"}}},
      {"manual account history", read_manual_account_history_row,
       {R::Text, R::Text, R::Real, R::Text, R::Text},
       {"'h1'", "'m1'", "99.5", "'2024-02-01'", "'manual'"},
       Value{{"id", "h1"}, {"account_id", "m1"}, {"value", 99.5}, {"effective_date", "2024-02-01"},
             {"date", "2024-02-01"}, {"source", "manual"}}},
      {"split", read_split_row,
       {R::Text, R::Text, R::I32, R::Real, R::Text, R::Text, R::Text},
       {"'s1'", "'t1'", "2", "-4.25", "'Food'", "''", "'lunch'"},
       Value{{"split_id", "s1"}, {"tx_id", "t1"}, {"line_no", 2}, {"amount", -4.25},
             {"category", "Food"}, {"subcategory", ""}, {"memo", "lunch"}}},
      {"household member", read_household_member_row,
       {R::Text, R::Text, R::Text, R::Text, R::Text, R::Text, R::Text, R::OptText},
       {"'hm1'", "'w1'", "'u1'", "'Ann'", "'member'", "'pending'", "'2024-01-01 10:00:00'", "NULL"},
       Value{{"id", "hm1"}, {"workspace_id", "w1"}, {"user_id", "u1"}, {"display_name", "Ann"},
             {"role", "member"}, {"status", "pending"}, {"invited_at", "2024-01-01 10:00:00"},
             {"accepted_at", nullptr}}},
      {"tag", read_tag_row,
       {R::Text, R::Text, R::Text, R::Text, R::Text},
       {"'g1'", "'Trip'", "'#6B7280'", "'custom'", "'2024-01-01 00:00:00'"},
       Value{{"tag_id", "g1"}, {"name", "Trip"}, {"color", "#6B7280"}, {"kind", "custom"},
             {"created_at", "2024-01-01 00:00:00"}}},
      {"transaction tag", read_transaction_tag_row,
       {R::Text, R::Text, R::Text, R::Text},
       {"'g1'", "'Trip'", "'#fff'", "'custom'"},
       Value{{"tag_id", "g1"}, {"name", "Trip"}, {"color", "#fff"}, {"kind", "custom"}}},
      {"household workspace", read_household_workspace_row,
       {R::Text, R::Text, R::Text, R::Text},
       {"'w1'", "'Home'", "'u1'", "'2024-01-01 00:00:00'"},
       Value{{"workspace_id", "w1"}, {"name", "Home"}, {"owner_user_id", "u1"},
             {"created_at", "2024-01-01 00:00:00"}}},
      {"manual income source", read_manual_income_source_row,
       {R::Text, R::Text, R::Real, R::Text, R::Text, R::Text, R::Text, R::Text, R::Text, R::Text},
       {"'i1'", "'Salary'", "3000", "'monthly'", "'Income'", "''", "'SALARY'", "''",
        "'2024-01-01 00:00:00'", "'2024-01-01 00:00:00'"},
       Value{{"source_id", "i1"}, {"name", "Salary"}, {"amount", 3000.0}, {"frequency", "monthly"},
             {"category", "Income"}, {"subcategory", ""}, {"normalized_token", "SALARY"},
             {"notes", ""}, {"created_at", "2024-01-01 00:00:00"},
             {"updated_at", "2024-01-01 00:00:00"}}},
      {"import staging", read_import_staging_row,
       {R::I32, R::JsonText, R::Text, R::JsonText},
       {"7", "'{\"a\":\"1\"}'", "'hash'", "'{}'"},
       Value{{"row_no", 7}, {"raw", {{"a", "1"}}}, {"normalized_hash", "hash"},
             {"mapped", Value::object()}}},
  };
}

// The column is a zero-based index into the reads of the case, and the literal is the SQL text
// that replaces the good value there.
struct BadRow {
  const char* kind;
  int column;
  std::string literal;
};

// One unreadable row per failure kind the mapping has a column for: NULL in the
// first required column, a BLOB in the last text column, and so on.
std::vector<BadRow> bad_rows(const MappingCase& c) {
  std::vector<BadRow> out;
  // Returns the index of the first column that matches, or -1 if the mapping has none of that
  // kind.
  auto first = [&](auto pred) {
    for (size_t i = 0; i < c.reads.size(); ++i) {
      if (pred(c.reads[i])) return static_cast<int>(i);
    }
    return -1;
  };
  // An optional text column accepts NULL, so a NULL there would be no failure.
  const int required = first([](Read r) { return r != Read::OptText; });
  // Ends at the last required text or JSON column. For the cached account that is column 6, as
  // columns 7 and 8 are optional. Using the last column here and the first one above tests both
  // ends of a row.
  int text = -1;
  for (size_t i = 0; i < c.reads.size(); ++i) {
    if (c.reads[i] == Read::Text || c.reads[i] == Read::JsonText) text = static_cast<int>(i);
  }
  const int real = first([](Read r) { return r == Read::Real; });
  // The three integer kinds share one bad value, 2^32, which does not fit in 32 bits. For the
  // cached transaction this picks column 9, the lenient flag.
  const int integer = first([](Read r) { return r == Read::I32 || r == Read::Flag || r == Read::LenientFlag; });
  // Added without a check for -1, which holds as long as each mapping has a required column; in
  // the table above column 0 always is one. The order of these entries is also the order in which
  // the test expects the warnings.
  out.push_back({"NULL", required, "NULL"});
  if (text >= 0) out.push_back({"BLOB", text, "X'00FF'"});
  if (real >= 0) out.push_back({"text in a REAL column", real, "'abc'"});
  if (integer >= 0) out.push_back({"2^32 in a 32-bit column", integer, "4294967296"});
  return out;
}

using RowMappingTest = StoreTest;

TEST_F(RowMappingTest, EachMappingKeepsTheGoodRowAndSkipsEveryBadKind) {
  for (const MappingCase& c : mapping_cases()) {
    SCOPED_TRACE(c.name);
    // Stops before a mismatch could lead to a wrong index, since the columns are created from good
    // but looked up through reads.
    ASSERT_EQ(c.reads.size(), c.good.size());
    std::vector<std::string> columns;
    for (size_t i = 0; i < c.good.size(); ++i) columns.push_back(fmt::format("c{}", i));
    // The cases share one table name within a single test, and each needs a different number of
    // columns.
    exec("DROP TABLE IF EXISTS temp.scratch");
    // Columns without a type let SQLite keep each literal as it is written. With a REAL type, a
    // text such as '200' would be converted on insert and the reads would never see it.
    exec(fmt::format("CREATE TEMP TABLE scratch ({})", text::join(columns, ", ")));

    std::vector<BadRow> bad = bad_rows(c);
    exec(fmt::format("INSERT INTO scratch VALUES ({})", text::join(c.good, ", ")));
    std::vector<json::Value> expected = {c.expected};
    for (const BadRow& b : bad) {
      // Starts from the good row and damages one column, so a skipped row can be blamed on that
      // column alone.
      std::vector<std::string> values = c.good;
      values[b.column] = b.literal;
      exec(fmt::format("INSERT INTO scratch VALUES ({})", text::join(values, ", ")));
      // A transaction's damaged exclusion flag reads as false and keeps the row.
      if (c.reads[b.column] == Read::LenientFlag) {
        // This row must come back with excluded false instead of the true of the good row. For the
        // cached transaction that makes two rows in the result, the good one and this one, while
        // the NULL and the BLOB row are dropped.
        json::Value kept = c.expected;
        kept["excluded"] = false;
        expected.push_back(kept);
      }
    }

    // Starts after the inserts, so only messages from reading the rows are collected.
    log::Capture capture;
    std::vector<json::Value> got;
    {
      auto guard = lock_cache_db();
      auto stmt = must(guard.db().prepare(
          fmt::format("SELECT {} FROM scratch ORDER BY rowid", text::join(columns, ", "))));
      got = collect_rows(stmt, c.map);
    }
    EXPECT_EQ(got, expected);

    std::vector<std::string> warnings;
    for (const auto& line : capture.lines()) {
      if (line.message.starts_with(SKIPPED)) {
        EXPECT_EQ(line.level, log::Level::Warn);
        warnings.push_back(line.message);
      }
    }
    size_t skipped = 0;
    for (const BadRow& b : bad) {
      // A lenient flag logs no warning, so it must not use up one of the collected lines.
      if (c.reads[b.column] == Read::LenientFlag) continue;
      SCOPED_TRACE(b.kind);
      ASSERT_LT(skipped, warnings.size());
      // The blank after the number is part of the search text; without it column 1 would also
      // match a message about column 10 or 11.
      EXPECT_NE(warnings[skipped].find(fmt::format("column {} ", b.column)), std::string::npos)
          << warnings[skipped];
      ++skipped;
    }
    // Catches extra warnings, for instance one for the good row. A budget category should log
    // three, for columns 0, 5 and 3 in that order.
    EXPECT_EQ(warnings.size(), skipped);
  }
}

// Reads one row of literal values with `map`.
class SingleRowTest : public StoreTest {
 protected:
  // The select text is a plain list of values without a table, which gives exactly one row. The
  // result is therefore empty if the mapping refuses it and holds one element otherwise. The
  // database is locked for the length of the call.
  std::vector<json::Value> read(std::string_view select, const Mapper& map) {
    auto guard = lock_cache_db();
    auto stmt = must(guard.db().prepare(fmt::format("SELECT {}", select)));
    return collect_rows(stmt, map);
  }
};

TEST_F(SingleRowTest, ColumnReadsConvertNothingBetweenTextAndNumbers) {
  struct Case {
    const char* select;
    bool readable;
  };
  // Column 3 of a budget category is read as a real.
  const Case cases[] = {
      {"'b', 'm', 'c', 200, 0, 'r', 0", true},
      {"'b', 'm', 'c', '200', 0, 'r', 0", false},
      {"'b', 'm', 'c', 1e999, 0, 'r', 0", true},
      {"'b', 'm', 'c', 1, 0, 'r', 0", true},
      {"'b', 'm', 5, 1, 0, 'r', 0", false},                   // number where text is read
      {"'b', 'm', CAST(X'FF' AS TEXT), 1, 0, 'r', 0", false},  // text that is not UTF-8
      {"'b', 'm', 'c', 1, 0, 'r'", false},                    // a column short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    EXPECT_EQ(read(c.select, read_budget_category_row).size(), c.readable ? 1u : 0u);
  }
  const auto infinite = read("'b', 'm', 'c', 1e999, 0, 'r', 0", read_budget_category_row);
  // JSON has no infinity, so the value ends up as null although the row is kept.
  EXPECT_TRUE(infinite.at(0)["budgeted"].is_null());
  const auto integer = read("'b', 'm', 'c', 200, 0, 'r', 0", read_budget_category_row);
  // An integer in a real column must come out as a float, so that 200 is written as 200.0.
  EXPECT_TRUE(integer.at(0)["budgeted"].is_number_float());
}

TEST_F(SingleRowTest, QuietHoursTextParsesOrGivesNull) {
  struct Case {
    const char* stored;
    json::Value quiet_hours;
  };
  // The whole text has to be one JSON value. A line break and blanks after [1,2] are accepted,
  // while the x after {} makes the result null. A bare string is valid JSON and is kept. Bad text
  // costs only this field, never the row.
  const Case cases[] = {
      {"'{\"start\":\"22:00\",\"end\":\"07:00\"}'", {{"start", "22:00"}, {"end", "07:00"}}},
      {"''", nullptr},
      {"'not json'", nullptr},
      {"'[1,2]' || char(10) || '  '", json::Value::array({1, 2})},
      {"'{} x'", nullptr},
      {"'\"quiet\"'", "quiet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto rows =
        read(fmt::format("'r', 'bill_due', 1, 0, 3, {}, 'desktop'", c.stored), read_notification_rule_row);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["quiet_hours"], c.quiet_hours);
  }
}

TEST_F(SingleRowTest, StagingRowKeepsUnparsableJsonAsNull) {
  // The same rule holds for staging rows: the text after the closing brace makes raw null, while
  // row_no, the hash and mapped survive.
  const auto rows = read("3, '{\"a\":1} trailing', 'h', '{}'", read_import_staging_row);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json::dump(rows[0]), R"({"mapped":{},"normalized_hash":"h","raw":null,"row_no":3})");
}

TEST_F(SingleRowTest, ObjectsListTheirKeysInByteOrder) {
  const auto accounts = read("'a', 'n', '1', 't', 's', 'i', 'e', NULL, '5'", read_cached_account_row);
  ASSERT_EQ(accounts.size(), 1u);
  // The dumped text shows what a value comparison cannot: the order of the keys. It also shows the
  // balance '5' staying a string, not a number.
  EXPECT_EQ(json::dump(accounts[0]),
            R"({"balance_available":null,"balance_ledger":"5","enrollment_id":"e","id":"a",)"
            R"("institution":"i","last_four":"1","name":"n","subtype":"s","type":"t"})");
}

TEST_F(SingleRowTest, TableColumnNamesCompareExactly) {
  // Temporary tables belong to one connection, so this relies on exec using the same connection as
  // the guard below. The capital C must come back as it was written.
  exec("CREATE TEMP TABLE old_budget (id TEXT, month TEXT, Category TEXT)");
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare("PRAGMA temp.table_info(old_budget)"));
  // Starts as false, so the check at the end passes only if the call itself reports that it read
  // the whole list.
  bool complete = false;
  EXPECT_EQ(read_table_column_names(stmt, &complete),
            (std::vector<std::string>{"id", "month", "Category"}));
  EXPECT_TRUE(complete);
}

TEST_F(SingleRowTest, EmptyResultGivesNoRowsAndNoWarning) {
  log::Capture capture;
  auto guard = lock_cache_db();
  // The tags table has no rows in this test. An empty result is a normal one and must not look
  // like a skipped row in the log.
  auto stmt = must(guard.db().prepare(fmt::format("SELECT {} FROM tags", TAG_COLUMNS)));
  EXPECT_TRUE(collect_rows(stmt, read_tag_row).empty());
  EXPECT_FALSE(capture.contains(SKIPPED));
}

}  // namespace
}  // namespace kiru::store::testing
