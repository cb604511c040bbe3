// The CSV export, manual accounts and manual income sources: the bodies run
// in-process on a seeded store, and each command once through `kiru invoke`.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/time.h"
#include "ledger/commands.h"
#include "ledger/csv_export.h"
#include "ledger_fixture.h"
#include "store/accounts.h"
#include "store/advanced_query.h"
#include "store/bill_events.h"
#include "store/budgets.h"
#include "store/csv_export.h"
#include "store/manual_accounts.h"
#include "store/manual_income.h"
#include "support/env.h"
#include "support/clock.h"

namespace kiru::ledger::testing {
namespace {

using json::Value;

// Fixes the date and time zone for the tests below and wraps the export calls, so a test can
// compare plain values and messages. The helpers report an unexpected outcome themselves and let
// the test go on.
class ExportsTest : public LedgerTest {
 protected:
  test::FixedClock clock_{time::from_unix_seconds(1750000000)};  // 2025-06-15 UTC
  test::EnvChanges invoke_env() const override { return {{"KIRU_LOG", "info"}, {"TZ", "UTC"}}; }

  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failure
  // the caller gets a null value.
  static Value exported(const Value& scope) {
    auto r = build_csv_export(scope);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Value();
  }
  static std::string csv(const Value& scope) { return exported(scope)["csv_data"]; }
  // The counterpart for calls that must fail. If the call succeeds, the test fails with the answer
  // printed, and the empty string returned cannot match an expected message.
  static std::string error_of(const Result<Value>& r) {
    EXPECT_FALSE(r) << (r ? json::dump(*r) : "");
    return r ? "" : r.error();
  }
  // Amount and confidence are the same for each bill, so they show up as 12.50 and 0.90 in the
  // CSV. A failed ASSERT here leaves only this helper, not the test that called it.
  static void bill(const std::string& id, const std::string& title, const std::string& due,
                   const std::string& status = "upcoming") {
    ASSERT_TRUE(store::upsert_bill_event({{"event_id", id},
                                          {"merchant_key", "k"},
                                          {"title", title},
                                          {"due_date", due},
                                          {"expected_amount", 12.5},
                                          {"confidence", 0.9},
                                          {"status", status}}));
  }

  test::EnvVar tz_{"TZ", "UTC"};
};

// ---- Export type and empty store ----

TEST_F(ExportsTest, TypeIsReadAsTextOrDefaultsToTransactions) {
  // The header line is not counted, so an export without rows has row_count 0. A scope passed as
  // JSON text is not parsed: the string naming bills_calendar still gives the transactions export,
  // as do a number or null for the type.
  const std::string transactions_header(store::TRANSACTIONS_CSV_HEADER);
  for (const Value& scope : {Value::object(), Value(R"({"export_type":"bills_calendar"})"),
                             Value(5), Value{{"export_type", 5}}, Value{{"export_type", nullptr}}}) {
    EXPECT_EQ(exported(scope), Value({{"csv_data", transactions_header}, {"ok", true}, {"row_count", 0}}))
        << json::dump(scope);
  }
  // The type is matched with its case, and an empty string counts as given, so it is an error and
  // not the default.
  EXPECT_EQ(error_of(build_csv_export({{"export_type", "Transactions"}})),
            "Unknown export_type: Transactions");
  EXPECT_EQ(error_of(build_csv_export({{"export_type", ""}})), "Unknown export_type: ");

  // networth_timeline is left out here because it writes a row even for an empty store.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"bills_calendar", "event_id,title,due_date,expected_amount,status,confidence\n"},
      {"monthly_summary", "month,income,spending,net\n"},
      {"budget_vs_actual", "month,category,budgeted,spent,remaining,rollover_mode\n"},
  };
  for (const auto& [type, header] : headers) {
    EXPECT_EQ(exported({{"export_type", type}}),
              Value({{"csv_data", header}, {"ok", true}, {"row_count", 0}}))
        << type;
  }
}

// A comma, a double quote or a line feed puts the field in quotes, and a quote inside is doubled.
// A lone carriage return does not trigger quoting.
TEST_F(ExportsTest, EscapingLeavesOrdinaryTextsAlone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},          {"plain", "plain"},           {"a\rb", "a\rb"},
      {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"two\nlines", "\"two\nlines\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_escape_field(in), out) << in;
}

// ---- Bills ----

TEST_F(ExportsTest, BillsUseTheDefaultRangeAndQuoteTextColumns) {
  // With the clock at 2025-06-15 the default range takes in 2024-06-01 and 2099-12-31 but not
  // 2019-01-01. The bill from 2024-07-01 lies between them and is missing because of its status.
  bill("e1", "Rent, flat 2", "2024-06-01");
  // Ids can hold commas too, so the id column needs the same quoting as the title.
  bill("recurring_detect:ACME, INC:2024-06-01", "Say \"hi\"", "2099-12-31");
  bill("e3", "Gym", "2019-01-01");
  bill("e4", "Dropped", "2024-07-01", "skipped");
  EXPECT_EQ(csv({{"export_type", "bills_calendar"}}),
            "event_id,title,due_date,expected_amount,status,confidence\n"
            "e1,\"Rent, flat 2\",2024-06-01,12.50,upcoming,0.90\n"
            "\"recurring_detect:ACME, INC:2024-06-01\",\"Say \"\"hi\"\"\",2099-12-31,12.50,upcoming,0.90\n");
  // An empty lower bound is kept, so every earlier date counts.
  const Value all = exported({{"export_type", "bills_calendar"}, {"date_from", ""}});
  // The three are e1, the recurring one and e3; the skipped bill stays out even with the lower
  // bound open.
  EXPECT_EQ(all["row_count"], 3);
  EXPECT_NE(all["csv_data"].get<std::string>().find("e3,Gym,2019-01-01"), std::string::npos);
}

// ---- Monthly summary ----

TEST_F(ExportsTest, MonthlySumsGoByTheStoredSignAndTheBoundsByMonth) {
  // A refund on a credit account is stored as a positive amount and so counts as income, not as
  // lower spending.
  auto card = tx("c1", "2024-03-20", "REFUND", "", "30.00");
  card.account_id = "card";
  store::save_cached_accounts({{{"id", "card"}, {"type", "credit"}}});
  // March gets 70.00 + 30.00 = 100.00 income and 40.25 spending, net 59.75. The zero amount still
  // gives May a row, the unreadable "abc" adds nothing to it, and the 99.00 dated "2024-5" shows
  // up in no month because its date is too short.
  store::upsert_transactions({tx("a", "2024-03-01", "PAY", "", "70.00"),
                              tx("b", "2024-03-02", "SHOP", "", "-40.25"), card,
                              tx("z", "2024-05-02", "ZERO", "", "0"),
                              tx("x", "2024-05-02", "BAD", "", "abc"),
                              tx("s", "2024-5", "SHORT", "", "99.00"),
                              tx("j", "2023-12-31", "OLD", "", "-5")});
  EXPECT_EQ(csv({{"export_type", "monthly_summary"}}),
            "month,income,spending,net\n"
            "2023-12,0.00,5.00,-5.00\n"
            "2024-03,100.00,40.25,59.75\n"
            "2024-05,0.00,0.00,0.00\n");
  // The March rows are dated the 1st, 2nd and 20th, yet a lower bound of the 15th keeps all of
  // them: the day is ignored.
  EXPECT_EQ(csv({{"export_type", "monthly_summary"}, {"date_from", "2024-03-15"}}),
            "month,income,spending,net\n2024-03,100.00,40.25,59.75\n2024-05,0.00,0.00,0.00\n");
  // A bare year works as a text bound: "2023-12" sorts before "2024", while "2024-03" sorts after
  // it and is left out.
  EXPECT_EQ(csv({{"export_type", "monthly_summary"}, {"date_to", "2024"}}),
            "month,income,spending,net\n2023-12,0.00,5.00,-5.00\n");
  // The month that date_to names is kept whole, whatever its day.
  EXPECT_EQ(csv({{"export_type", "monthly_summary"}, {"date_to", "2024-03-01"}}),
            "month,income,spending,net\n2023-12,0.00,5.00,-5.00\n2024-03,100.00,40.25,59.75\n");
  // A move to savings and its arrival count on neither side.
  auto arrival = tx("t2", "2024-03-06", "TRANSFER FROM CHK XXXX1234", "", "300.00");
  arrival.account_id = "savings";
  // If the two legs were counted, March would read 400.00 income and 340.25 spending; the figures
  // must stay as they were.
  store::upsert_transactions({tx("t1", "2024-03-05", "ONLINE TRANSFER TO SAV XXXXXX8812", "", "-300.00"), arrival});
  EXPECT_EQ(csv({{"export_type", "monthly_summary"}, {"date_from", "2024-03"}, {"date_to", "2024-03"}}),
            "month,income,spending,net\n2024-03,100.00,40.25,59.75\n");
  // An empty date_from and a date_to that is not text set no bound. Finding 2023-12 at the
  // header's length proves that the oldest month is the first row.
  EXPECT_EQ(csv({{"export_type", "monthly_summary"}, {"date_from", ""}, {"date_to", 7}})
                .find("2023-12"),
            std::string("month,income,spending,net\n").size());
}

// ---- Budgets ----

TEST_F(ExportsTest, BudgetsReadEachMonthThroughTheMonthView) {
  // b1 names no rollover mode and comes out as carry_positive, while b2 keeps its own "none".
  ASSERT_TRUE(store::save_budget_month("2024-03", 0, 0,
                                       {{{"id", "b1"}, {"category", "Dining"}, {"budgeted", 200}},
                                        {{"id", "b2"}, {"category", "Bars, pubs"}, {"budgeted", 50},
                                         {"rollover_mode", "none"}}}));
  ASSERT_TRUE(store::save_budget_month("2024-01", 0, 0, {{{"id", "b3"}, {"category", "Rent"}, {"budgeted", 900}}}));
  // The store takes this malformed month as it is, which lets the test see the month column
  // quoted. Its row comes first because a comma sorts before a hyphen.
  ASSERT_TRUE(store::save_budget_month("2024,03", 0, 0, {{{"id", "b4"}, {"category", "Misc"}, {"budgeted", 1}}}));
  store::upsert_transactions({tx("d1", "2024-03-05", "DINER", "", "-150.00"),
                              tx("d2", "2024-03-09", "DINER", "", "-100.00")});
  // Spending reaches a budget through the category: 150.00 + 100.00 = 250.00 against 200.00 leaves
  // -50.00, which is shown as negative and not cut at zero.
  classify("d1", "Dining");
  classify("d2", "Dining");
  EXPECT_EQ(csv({{"export_type", "budget_vs_actual"}}),
            "month,category,budgeted,spent,remaining,rollover_mode\n"
            "\"2024,03\",Misc,1.00,0.00,1.00,carry_positive\n"
            "2024-01,Rent,900.00,0.00,900.00,carry_positive\n"
            "2024-03,\"Bars, pubs\",50.00,0.00,50.00,none\n"
            "2024-03,Dining,200.00,250.00,-50.00,carry_positive\n");
  // A month without a budget, even an impossible one, gives no rows and no error.
  EXPECT_EQ(exported({{"export_type", "budget_vs_actual"}, {"month", "2024-13"}})["row_count"], 0);
  EXPECT_EQ(exported({{"export_type", "budget_vs_actual"}, {"month", "2024-01"}})["row_count"], 1);
}

// Two transactions are exported, but the text has four line feeds: one after the header, one after
// each row and one inside the first name. Less the header that makes 3, so row_count is not a
// count of transactions when names span lines.
TEST_F(ExportsTest, RowCountCountsLineFeedsInsideQuotedFields) {
  store::upsert_transactions({tx("n1", "2024-03-05", "TWO\nLINES"), tx("n2", "2024-03-06", "ONE")});
  EXPECT_EQ(exported(Value::object())["row_count"], 3);
}

// The page's query keeps its cap; the export holds every transaction the scope selects.
TEST_F(ExportsTest, TheTransactionsExportIsNotCutAtTheQueryCap) {
  const size_t cap = store::ADVANCED_QUERY_LIMIT;
  std::vector<store::CachedTransaction> rows;
  for (size_t i = 0; i < cap + 3; ++i) {
    // Each transaction gets its own later date, with 28 days a month and 336 a year so that every
    // date is valid. For example i = 30 gives 1990-02-03.
    const std::string day = fmt::format("{}-{:02}-{:02}", 1990 + i / 336, 1 + i / 28 % 12, 1 + i % 28);
    rows.push_back(tx(fmt::format("t{:05}", i), day, "SHOP"));
    // The two oldest go to account B, which leaves A with cap + 1 rows, still one more than the
    // query would return.
    rows.back().account_id = i < 2 ? "B" : "A";
  }
  store::upsert_transactions(rows);
  // Proves that the cap does apply to this data; otherwise the export checks below would show
  // nothing.
  ASSERT_EQ(store::query_transactions_advanced(Value::object()).size(), cap);

  struct Case {
    Value scope;
    size_t rows;
    std::string oldest;  // the start of the last line
  };
  // The export runs from newest to oldest, so a cut would lose the rows at the end. Checking the
  // last line catches that where a count alone might not: t00000 overall, t00002 for A.
  for (const Case& c : {Case{Value::object(), cap + 3, "1,\"t00000\""},
                        Case{{{"account_id", "A"}}, cap + 1, "1,\"t00002\""},
                        Case{{{"account_id", "B"}}, 2, "1,\"t00000\""}}) {
    const Value answer = exported(c.scope);
    EXPECT_EQ(answer["row_count"], c.rows) << json::dump(c.scope);
    const std::string text = answer["csv_data"];
    // Every line feed here ends a line, since no name holds one, so the text has one more than
    // row_count for the header.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), c.rows + 1);
    // The text ends in a line feed. Searching back from size - 2 steps over it and finds the one
    // before the last line.
    EXPECT_TRUE(text.substr(text.rfind('\n', text.size() - 2) + 1).starts_with(c.oldest)) << json::dump(c.scope);
  }
}

// ---- Net worth ----

TEST_F(ExportsTest, NetWorthIsOneLineDatedToday) {
  // Unlike the other exports, an empty store still gives a line of zeros, so row_count is 1. The
  // date comes from the fixed clock.
  EXPECT_EQ(exported({{"export_type", "networth_timeline"}}),
            Value({{"csv_data", "date,total_assets,total_liabilities,net_worth\n"
                                "2025-06-15,0.00,0.00,0.00\n"},
                   {"ok", true},
                   {"row_count", 1}}));
  // Balances of cached accounts are stored as text and must be read as numbers before they are
  // summed.
  store::save_cached_accounts({{{"id", "chk"}, {"type", "checking"}, {"balance_ledger", "1000"}},
                               {{"id", "cc"}, {"type", "credit"}, {"balance_ledger", "250"}}});
  // The account kind puts this positive value on the liabilities side: 250 on the card + 1000 here
  // = 1250.00, and 1000.00 - 1250.00 = -250.00.
  ASSERT_TRUE(store::upsert_manual_account(
      {{"account_id", "loan"}, {"name", "Loan"}, {"account_kind", "liability_credit"},
       {"current_value", 1000}}));
  // months_back does not add lines; the answer is still today's figures alone.
  EXPECT_EQ(csv({{"export_type", "networth_timeline"}, {"months_back", 3}}),
            "date,total_assets,total_liabilities,net_worth\n2025-06-15,1000.00,1250.00,-250.00\n");
}

// ---- Manual accounts ----

TEST_F(ExportsTest, AccountUpsertChecksNameThenKind) {
  // An empty object lacks both fields and gets the name message, which shows the order of the
  // checks. A name of blanks or one that is not text counts as missing, and an account passed as
  // JSON text is not parsed.
  const std::string name_required = "Account name is required";
  const std::string kind_required = "Account kind is required (e.g. asset_cash, liability_credit)";
  const std::vector<std::pair<Value, std::string>> cases = {
      {{{"name", "   "}, {"account_kind", "asset_cash"}}, name_required},
      {Value::object(), name_required},
      {Value(R"({"name":"House","account_kind":"asset_cash"})"), name_required},
      {{{"name", 5}, {"account_kind", "asset_cash"}}, name_required},
      {{{"name", "House"}}, kind_required},
      {{{"name", "House"}, {"account_kind", ""}}, kind_required},
  };
  for (const auto& [account, message] : cases) {
    EXPECT_EQ(error_of(manual_accounts_upsert(account)), message) << json::dump(account);
  }
  // None of the refused calls may leave a row behind.
  EXPECT_TRUE(store::list_manual_accounts().empty());
  // The kind is tested only for being empty, so a single blank passes, whereas a blank name does
  // not.
  EXPECT_TRUE(manual_accounts_upsert({{"name", "House"}, {"account_kind", " "}}));
}

TEST_F(ExportsTest, AccountUpsertStoresDefaultsIdsAndWholeReplacements) {
  // The name is trimmed for the check only; the stored one keeps its blanks, as the listing below
  // shows.
  auto fresh = manual_accounts_upsert({{"name", " Home "}, {"account_kind", "asset_cash"}});
  ASSERT_TRUE(fresh);
  const std::string id = (*fresh)["account_id"];
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(id.size(), 36u);
  // An id that is empty or not text is replaced with a new one instead of being refused.
  for (const Value& given : {Value(42), Value("")}) {
    auto r = manual_accounts_upsert({{"account_id", given}, {"name", "N"}, {"account_kind", "k"}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["account_id"].get<std::string>().size(), 36u) << json::dump(given);
  }
  EXPECT_EQ((*manual_accounts_upsert({{"account_id", "mine"}, {"name", "Car"}, {"account_kind", "k"},
                                      {"current_value", 12.5}, {"notes", "blue"}}))["account_id"],
            "mine");
  // Backdates the row so that the next upsert can show whether it keeps the creation time.
  exec("UPDATE manual_accounts SET created_at = '2020-01-01 00:00:00' WHERE account_id = 'mine'");
  // Leaves out the value and the notes. An upsert replaces the whole account, so they fall back to
  // 0 and "" instead of staying 12.5 and "blue"; only created_at survives.
  ASSERT_TRUE(manual_accounts_upsert({{"account_id", "mine"}, {"name", "Car"}, {"account_kind", "k"}}));

  const Value listed = (*manual_accounts_list())["accounts"];
  // Home, the two accounts named N and Car; the second upsert of "mine" added no row.
  ASSERT_EQ(listed.size(), 4u);
  const Value& home = listed[0];  // " Home" sorts first by its blank
  EXPECT_EQ(home["account"]["name"], " Home ");
  EXPECT_EQ(home["account"]["current_value"], 0);
  EXPECT_EQ(home["account"]["currency"], "USD");
  EXPECT_EQ(home["account"]["valuation_source"], "manual");
  EXPECT_EQ(home["account"]["institution"], "");
  EXPECT_EQ(home["account"]["notes"], "");
  EXPECT_EQ(home["history"], Value::array());
  const Value& car = listed[1]["account"];
  EXPECT_EQ(car["account_id"], "mine");
  EXPECT_EQ(car["current_value"], 0);
  EXPECT_EQ(car["notes"], "");
  EXPECT_EQ(car["created_at"], "2020-01-01 00:00:00");
}

TEST_F(ExportsTest, HistoryAddTestsTheDateAndTheLatestValueWins) {
  ASSERT_TRUE(manual_accounts_upsert({{"account_id", "h"}, {"name", "House"}, {"account_kind", "k"}}));
  // The first date has the right shape but names no real day, and a time after the date is refused
  // as well.
  for (const std::string date : {"2025-02-30", "03/15/2025", "2025-03-15T00:00", ""}) {
    EXPECT_EQ(error_of(manual_accounts_history_add("h", 1, date)),
              "Invalid date format '" + date + "' \u2014 expected YYYY-MM-DD");
  }
  // The date is tested before anything is written, so the refused calls leave no history.
  EXPECT_TRUE(store::get_manual_account_history("h").empty());
  EXPECT_TRUE(manual_accounts_history_add("h", 5, "2024-02-29"));

  auto added = manual_accounts_history_add("h", 100, "2025-01-01");
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["id"].get<std::string>().size(), 36u);
  EXPECT_EQ((*added)["value"], 100);
  EXPECT_EQ((*added)["effective_date"], "2025-01-01");
  // Added last but dated before the entry of 100, and it still becomes the current value. "Latest"
  // means the last one added, not the one with the newest date.
  ASSERT_TRUE(manual_accounts_history_add("h", 90, "2024-06-01"));
  // The account is not checked for existence: the entry is stored but makes no account appear in
  // the list.
  ASSERT_TRUE(manual_accounts_history_add("ghost", 7, "2024-06-01"));

  const Value listed = (*manual_accounts_list())["accounts"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["account"]["current_value"], 90);
  const Value& history = listed[0]["history"];
  ASSERT_EQ(history.size(), 3u);
  // History is listed with the newest effective date first, whatever the order of the calls.
  EXPECT_EQ(history[0]["effective_date"], "2025-01-01");
  EXPECT_EQ(history[0]["id"], (*added)["id"]);
  // The date is given under two keys, which must agree.
  for (const Value& entry : history) EXPECT_EQ(entry["date"], entry["effective_date"]);
  EXPECT_EQ(store::get_manual_account_history("ghost").size(), 1u);

  // Deleting an account takes its history along. An unknown id gets the same ok answer, so the
  // call can be repeated.
  EXPECT_EQ(*manual_accounts_delete("h"), Value({{"account_id", "h"}, {"ok", true}}));
  EXPECT_TRUE(store::get_manual_account_history("h").empty());
  EXPECT_EQ(*manual_accounts_delete("nobody"), Value({{"account_id", "nobody"}, {"ok", true}}));
  EXPECT_EQ(*manual_accounts_list(), Value({{"accounts", Value::array()}, {"ok", true}}));
}

// The command writes its answer straight from the rows; its text must be the
// dump of the value form, also for texts that need escaping, awkward numbers,
// entries of unknown accounts, tied dates and rows the reader skips.
TEST_F(ExportsTest, AccountListTextIsTheDumpOfTheListValue) {
  // The empty store is compared first, as the list then has no rows to write.
  EXPECT_EQ(*manual_accounts_list_text(), json::dump(*manual_accounts_list()));

  // Quotes, a backslash, control characters, a line separator and a character beyond 16 bits each
  // test the escaping, in the id as well as in the name.
  ASSERT_TRUE(manual_accounts_upsert({{"account_id", "a\"1\\"},
                                      {"name", "Caf\u00e9 \"tab\"\t\x01\x7f \u2028 \U0001F600"},
                                      {"account_kind", "asset_cash"},
                                      {"current_value", 0.1},
                                      {"notes", "line\nbreak"}}));
  ASSERT_TRUE(manual_accounts_upsert({{"account_id", "b"}, {"name", "Boat"}, {"account_kind", "k"}}));
  ASSERT_TRUE(manual_accounts_upsert({{"account_id", "empty"}, {"name", "Attic"}, {"account_kind", "k"}}));
  // These test how numbers are spelled: negative zero, an endless fraction, sizes that call for an
  // exponent, and 5e-324, the smallest positive double.
  const double values[] = {0.0, -0.0, 90.0, -2.5, 1.0 / 3.0, 1e21, 1e-7, 123456.789, 5e-324, 1e16};
  int n = 0;
  for (double v : values) {
    // Every third entry shares 2024-01-01, so both accounts have tied dates (e0 and e6, e3 and e9)
    // and the two forms must break ties alike. The others are spread out, as e1 on 2024-02-15.
    const std::string date = n % 3 == 0 ? "2024-01-01" : "2024-0" + std::to_string(1 + n % 9) + "-15";
    // Odd numbers go to Boat and even ones to the account with the awkward id, five each.
    ASSERT_TRUE(store::add_manual_account_value("e" + std::to_string(n), n % 2 ? "b" : "a\"1\\", v, date));
    ++n;
  }
  ASSERT_TRUE(store::add_manual_account_value("ghost entry", "ghost", 7, "2024-06-01"));
  // Written with SQL to get rows of unusual types into the table. 9e999 overflows to infinity and
  // is still listed; the text value and the blob date are the rows the reader skips.
  exec("INSERT INTO manual_account_history (id, account_id, value, effective_date, source) VALUES "
       "('inf', 'b', 9e999, '2024-03-03', 'manual'), "
       "('word', 'b', 'abc', '2024-03-03', 'manual'), ('blob', 'b', 1, X'00ff', 'manual'), "
       "('odd source', 'b', 3, '2024-03-03', 'import \"x\"\\')");

  const Value listed = *manual_accounts_list();
  // Attic, Boat and the café; the ghost entry brings in no account.
  ASSERT_EQ(listed["accounts"].size(), 3u);
  EXPECT_EQ(listed["accounts"][1]["history"].size(), 7u);  // Boat: 5 entries, the inf one, "odd source"
  EXPECT_EQ(*manual_accounts_list_text(), json::dump(listed));
}

// ---- Manual income ----

TEST_F(ExportsTest, IncomeUpsertDefaultsIdsAndReplacesWhole) {
  // Nothing is required here, unlike for accounts: even null or a number in place of the source is
  // accepted and stores one made of defaults.
  for (const Value& given : {Value::object(), Value(nullptr), Value(5), Value{{"source_id", ""}},
                             Value{{"source_id", 42}}}) {
    auto r = manual_income_upsert(given);
    ASSERT_TRUE(r) << json::dump(given);
    EXPECT_EQ((*r)["source_id"].get<std::string>().size(), 36u) << json::dump(given);
  }
  const auto sources = store::list_manual_income_sources();
  ASSERT_EQ(sources.size(), 5u);
  for (const Value& s : sources) {
    EXPECT_EQ(s["name"], "");
    EXPECT_EQ(s["amount"], 0);
    EXPECT_EQ(s["frequency"], "monthly");
    EXPECT_EQ(s["category"], "Income");
    EXPECT_EQ(s["subcategory"], "");
    EXPECT_EQ(s["normalized_token"], "");
    EXPECT_EQ(s["notes"], "");
  }
  // The answer counts the rows removed, so a second call on the empty table succeeds with 0.
  EXPECT_EQ(*manual_income_clear_all(), Value({{"ok", true}, {"removed", 5}}));
  EXPECT_EQ(*manual_income_clear_all(), Value({{"ok", true}, {"removed", 0}}));

  ASSERT_TRUE(manual_income_upsert({{"source_id", "pay"}, {"name", "alpha"}, {"amount", 1200},
                                    {"frequency", "fortnightly"}, {"normalized_token", " acme"}}));
  // Needs no WHERE, as "pay" is the only source at this point.
  exec("UPDATE manual_income_sources SET created_at = '2020-01-01 00:00:00'");
  // Replaces the source whole: the frequency and token left out go back to their defaults. The
  // amount "12" is text and is not converted, so it is stored as 0.
  ASSERT_TRUE(manual_income_upsert({{"source_id", "pay"}, {"name", "alpha"}, {"amount", "12"}}));
  ASSERT_TRUE(manual_income_upsert({{"source_id", "z"}, {"name", "Zeta"}, {"frequency", "fortnightly"},
                                    {"normalized_token", " acme"}}));
  const Value listed = (*manual_income_list())["sources"];
  ASSERT_EQ(listed.size(), 2u);
  // Names sort with capitals first, so "Zeta" comes before "alpha".
  EXPECT_EQ(listed[0]["name"], "Zeta");
  EXPECT_EQ(listed[0]["frequency"], "fortnightly");
  EXPECT_EQ(listed[0]["normalized_token"], " acme");
  EXPECT_EQ(listed[1]["amount"], 0);
  EXPECT_EQ(listed[1]["frequency"], "monthly");
  EXPECT_EQ(listed[1]["normalized_token"], "");
  EXPECT_EQ(listed[1]["created_at"], "2020-01-01 00:00:00");

  // As with accounts, deleting an unknown id is not an error.
  EXPECT_EQ(*manual_income_delete("nobody"), Value({{"ok", true}, {"source_id", "nobody"}}));
  EXPECT_EQ(*manual_income_delete("z"), Value({{"ok", true}, {"source_id", "z"}}));
  EXPECT_EQ((*manual_income_list())["sources"].size(), 1u);
}

// ---- Through the program ----

TEST_F(ExportsTest, CommandsAnswerThroughInvoke) {
  // The other tests need no built program, so this one is skipped and does not fail when the
  // binary is absent.
  if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
  // Seeded in this process and read by the program, so both must work on the same store.
  store::upsert_transactions({tx("a", "2024-03-01", "PAY", "", "100.00")});
  EXPECT_EQ(resolved("transactions_export_csv", {{"scope_json", {{"export_type", "monthly_summary"}}}}),
            Value({{"csv_data", "month,income,spending,net\n2024-03,100.00,0.00,100.00\n"},
                   {"ok", true},
                   {"row_count", 1}}));
  EXPECT_EQ(rejected("transactions_export_csv", {{"scope_json", {{"export_type", "x"}}}}),
            "Unknown export_type: x");

  const std::string id =
      resolved("manual_accounts_upsert", {{"account_json", {{"name", "House"}, {"account_kind", "asset_home"}}}})
          ["account_id"];
  // The kind is missing too, but the name is checked first.
  EXPECT_EQ(rejected("manual_accounts_upsert", {{"account_json", {{"name", " "}}}}),
            "Account name is required");
  EXPECT_EQ(resolved("manual_accounts_history_add",
                     {{"account_id", id}, {"value", 250.5}, {"effective_date", "2024-02-29"}})["value"],
            250.5);
  // Refused although 2024 is a leap year, and it leaves nothing behind: the history below holds
  // only the entry of 250.5.
  EXPECT_EQ(rejected("manual_accounts_history_add",
                     {{"account_id", id}, {"value", 1}, {"effective_date", "2024-02-30"}}),
            "Invalid date format '2024-02-30' \u2014 expected YYYY-MM-DD");
  const Value listed = resolved("manual_accounts_list")["accounts"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["account"]["current_value"], 250.5);
  EXPECT_EQ(listed[0]["history"].size(), 1u);
  EXPECT_EQ(resolved("manual_accounts_delete", {{"account_id", id}}),
            Value({{"account_id", id}, {"ok", true}}));

  const std::string source =
      resolved("manual_income_upsert", {{"source_json", {{"name", "Salary"}}}})["source_id"];
  EXPECT_EQ(resolved("manual_income_list")["sources"][0]["source_id"], source);
  EXPECT_EQ(resolved("manual_income_delete", {{"source_id", source}}),
            Value({{"ok", true}, {"source_id", source}}));
  // A null source still creates one. The salary is already deleted, so the clear that follows
  // removes exactly 1.
  resolved("manual_income_upsert", {{"source_json", nullptr}});
  EXPECT_EQ(resolved("manual_income_clear_all"), Value({{"ok", true}, {"removed", 1}}));
}

}  // namespace
}  // namespace kiru::ledger::testing
