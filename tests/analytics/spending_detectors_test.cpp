/*
 * Feeds lists of JSON transactions to the four spending detectors (drip spending, price hikes,
 * bank fees and spending by category) and checks the reports they return. Rows start from one
 * posted card payment, and the small builders below change a field, drop it or repeat the row over
 * a run of dates. Many cases sit on or just beside a limit, so the dates, amounts and row counts
 * are chosen together and changing one can make a case pass for another reason. Money in the
 * reports is text, so rounding and the place of the minus sign are part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/bank_fees.h"
#include "analytics/category_spending.h"
#include "analytics/drip_spending.h"
#include "analytics/money_text.h"
#include "analytics/price_hikes.h"
#include "common/time.h"

namespace kiru::analytics {
namespace {

using json::Value;

// A posted purchase on a checking account unless the caller changes it.
Value purchase(std::string description, std::string date, std::string amount) {
  return {{"account_type", "checking"},
          {"amount", std::move(amount)},
          {"category", "Food & Dining"},
          {"date", std::move(date)},
          {"description", std::move(description)},
          {"status", "posted"},
          {"tx_type", "card_payment"}};
}

// Takes the transaction by value, so the caller's row stays as it was and calls can be nested to
// change several fields.
Value with(Value tx, const char* key, Value value) {
  // A discarded value means the key is to be removed. A JSON null would instead be stored, leaving
  // the key present.
  if (value.is_discarded()) {
    tx.erase(key);
  } else {
    tx[key] = std::move(value);
  }
  return tx;
}

// Marker for with() to erase a field. It must not be put into a row directly, because discarded is
// not a real JSON value.
const Value DROP = Value::value_t::discarded;

// `count` dates from `first`, `step` days apart.
std::vector<std::string> dates(const char* first, int step, int count) {
  std::vector<std::string> out;
  // The parse result is used without a check, so the first date must be a valid year-month-day
  // text. Counting in whole days lets a run cross month ends and 29 February.
  const int64_t start = time::days_from_civil(*time::parse_ymd(first));
  for (int i = 0; i < count; ++i)
    out.push_back(time::format_ymd(time::civil_from_days(start + i * step)));
  return out;
}

std::vector<Value> purchases(const char* description, const std::vector<std::string>& on,
                             const char* amount) {
  std::vector<Value> out;
  for (const auto& d : on) out.push_back(purchase(description, d, amount));
  return out;
}

// ---- drip spending

TEST(DripSpending, EmptyInputGivesTheEmptyReport) {
  // Compares the dumped text, not parsed values, so the exact spelling of the empty report is
  // fixed too.
  EXPECT_EQ(json::dump(detect_drip_spending({})),
            R"({"drip_charges":[],"summary":{"total_annual":"$0.00","total_monthly":"$0.00"}})");
}

TEST(DripSpending, TenCoffeesOverTwoMonths) {
  // Nine dates six days apart end on 2024-02-18. The extra row on 2024-03-01 stretches the span to
  // 60 days, so ten purchases make 10 / 60 * 30 = 5.0 a month.
  auto txs = purchases("SQ *BLUE BOTTLE COFFEE", dates("2024-01-01", 6, 9), "-5.00");
  txs.push_back(purchase("BLUE BOTTLE COFFEE 1234", "2024-03-01", "-5.00"));  // pooled
  const Value report = detect_drip_spending(txs);
  // The two spellings must end up under one cleaned merchant name to reach ten occurrences. At
  // $5.00 each, 5.0 a month gives $25.00, and twelve months give $300.00.
  EXPECT_EQ(report, Value::parse(R"({"drip_charges":[{"annual_total":"$300.00",)"
                                 R"("avg_amount":"$5.00","frequency_per_month":"5.0",)"
                                 R"("merchant":"BLUE BOTTLE COFFEE","monthly_total":"$25.00",)"
                                 R"("occurrences":10}],"summary":{"total_annual":"$300.00",)"
                                 R"("total_monthly":"$25.00"}})"));
}

TEST(DripSpending, ThresholdsAndIgnoredRows) {
  const auto ten_days = dates("2024-01-01", 6, 10);  // 54 days: 5.6 a month
  struct Case {
    const char* name;
    std::vector<Value> txs;
    size_t expected_items;
  };
  auto base = purchases("CORNER DELI", ten_days, "-4.00");
  // Copies the ten-purchase base and changes one field of one row, so a different result can come
  // from that field alone.
  auto one_changed = [&](size_t i, const char* key, Value value) {
    auto txs = base;
    txs[i] = with(txs[i], key, std::move(value));
    return txs;
  };
  // Nine purchases of 10.00 and one of 50.00 average 14.00, well under the average limit, so this
  // case tests the ceiling for a single purchase.
  auto capped = purchases("CORNER DELI", ten_days, "-10.00");
  capped[0]["amount"] = "-50.00";  // at the ceiling: kept
  auto over = purchases("CORNER DELI", dates("2024-01-01", 10, 4), "-10.00");
  over.push_back(purchase("CORNER DELI", "2024-02-10", "-50.01"));  // over: not a purchase
  auto avg30 = purchases("CORNER DELI", ten_days, "-30.00");
  auto avg_over = purchases("CORNER DELI", ten_days, "-30.00");
  // Ten cents more on one row lifts the average to 300.10 / 10 = 30.01, just past the limit that
  // the previous list meets exactly.
  avg_over[0]["amount"] = "-30.10";
  // Five purchases in 28 days are above five a month but still fail, while five over 30 days pass
  // at the end of this test, so a short span alone can rule a merchant out. Six over 90 days are
  // 2.0 a month, too rare. With one date missing, the nine dated rows would still make 5.0 a
  // month, so it is the bad date that drops the merchant. Losing a pending row leaves nine over 48
  // days, which still qualify.
  const Case cases[] = {
      {"ten purchases", base, 1},
      {"50.00 qualifies", capped, 1},
      {"50.01 does not, leaving too few", over, 0},
      {"average of exactly 30.00", avg30, 1},
      {"average above 30.00", avg_over, 0},
      {"four purchases", purchases("CORNER DELI", dates("2024-01-01", 10, 4), "-1.00"), 0},
      {"weekly for 28 days", purchases("CORNER DELI", dates("2024-01-01", 7, 5), "-4.00"), 0},
      {"six over 90 days", purchases("CORNER DELI", dates("2024-01-01", 18, 6), "-4.00"), 0},
      {"one undated purchase drops the merchant", one_changed(3, "date", DROP), 0},
      {"one malformed last date", one_changed(9, "date", "2024-02-30"), 0},
      {"a pending purchase is no purchase", one_changed(0, "status", "pending"), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_drip_spending(c.txs)["drip_charges"].size(), c.expected_items) << c.name;
  }
  // Rows that are not card spending never count: with them only, there are four.
  auto mixed = purchases("CORNER DELI", dates("2024-01-01", 10, 4), "-4.00");
  // Each added row breaks one condition: pending status, a type that is not card spending, or a
  // positive amount on a checking account. If one of them were counted, there would be five
  // purchases and the merchant would appear.
  mixed.push_back(with(purchase("CORNER DELI", "2024-01-05", "-4.00"), "status", "pending"));
  mixed.push_back(with(purchase("CORNER DELI", "2024-01-06", "-4.00"), "tx_type", "fee"));
  mixed.push_back(with(purchase("CORNER DELI", "2024-01-07", "-4.00"), "tx_type", "transfer"));
  mixed.push_back(with(purchase("CORNER DELI", "2024-01-08", "4.00"), "tx_type", "pos"));
  mixed.push_back(with(purchase("CORNER DELI", "2024-01-09", "-4.00"), "tx_type", "check"));
  mixed.push_back(with(purchase("CORNER DELI", "2024-01-10", "-4.00"), "tx_type", "ach"));
  EXPECT_TRUE(detect_drip_spending(mixed)["drip_charges"].empty());
  // A row with no type at all does count. It is the fifth purchase in the 30 days from 1 to 31
  // January, exactly 5.0 a month.
  mixed.push_back(with(purchase("CORNER DELI", "2024-01-11", "-4.00"), "tx_type", DROP));
  EXPECT_EQ(detect_drip_spending(mixed)["drip_charges"].size(), 1u);
}

TEST(DripSpending, LargestAnnualTotalFirstAndSummedFromTheTexts) {
  auto txs = purchases("CORNER DELI", dates("2024-01-01", 6, 10), "-4.00");
  // The second merchant comes later in the input but costs more, about $380 a year against $267,
  // so input order cannot pass for sorting. The half cent in 3.005 makes rounding matter.
  const auto more = purchases("SQ *SNACK BAR", dates("2024-01-01", 3, 20), "-3.005");
  txs.insert(txs.end(), more.begin(), more.end());
  const Value report = detect_drip_spending(txs);
  ASSERT_EQ(report["drip_charges"].size(), 2u);
  EXPECT_EQ(report["drip_charges"][0]["merchant"], "SNACK BAR");
  // The summary must equal the sum of the rounded texts a reader sees. Adding the unrounded totals
  // could differ from it by a cent.
  double annual = 0;
  for (const auto& item : report["drip_charges"]) {
    annual += parse_money_text(item["annual_total"].get<std::string>());
  }
  EXPECT_EQ(report["summary"]["total_annual"], format_dollars(annual));
}

// ---- price hikes

TEST(PriceHikes, EmptyInputGivesTheEmptyReport) {
  EXPECT_EQ(json::dump(detect_price_hikes({})), R"({"count":0,"price_hikes":[]})");
}

// The description and type are the same in each row, so all the charges fall into one merchant's
// history. Tests that need several merchants replace the description afterwards.
std::vector<Value> charges(const std::vector<std::pair<const char*, const char*>>& dated) {
  std::vector<Value> out;
  for (const auto& [date, amount] : dated) {
    out.push_back(with(purchase("NETFLIX.COM", date, amount), "tx_type", "digital_payment"));
  }
  return out;
}

TEST(PriceHikes, MonthlyRiseReported) {
  // The gaps are 31, 29 and 31 days, about 30 on average, hence monthly. The last charge is 3.00
  // above the 9.99 mean, which is 30.03 percent and is shown as 30%.
  const Value report = detect_price_hikes(charges({{"2024-01-05", "-9.99"},
                                                   {"2024-02-05", "-9.99"},
                                                   {"2024-03-05", "-9.99"},
                                                   {"2024-04-05", "-12.99"}}));
  EXPECT_EQ(report,
            Value::parse(R"({"count":1,"price_hikes":[{"frequency":"monthly",)"
                         R"("increase_pct":"30%","merchant":"NETFLIX","new_amount":"$12.99",)"
                         R"("old_amount":"$9.99"}]})"));
}

TEST(PriceHikes, ThresholdsAndRhythms) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> charges;
    const char* frequency;  // nullptr: not reported
  };
  // The first two cases each fail one limit: 0.99 is nearly ten percent but under a dollar, and
  // 4.50 is over a dollar but under five percent. The middle cases probe the rhythm: mean gaps of
  // 20 and 46 days match none, while 45 still counts as monthly. The last two show that the newest
  // charge alone is set against the mean of the first three: 10.50 against 10 is too small a rise
  // even after a peak of 20, and 12 against 10 is reported despite the dip to 8.
  const Case cases[] = {
      {"rise of 0.99",
       {{"2024-01-05", "-9.99"},
        {"2024-02-05", "-9.99"},
        {"2024-03-05", "-9.99"},
        {"2024-04-05", "-10.98"}},
       nullptr},
      {"4.5 percent",
       {{"2024-01-05", "-100"}, {"2024-02-05", "-100"}, {"2024-03-05", "-104.50"}},
       nullptr},
      {"two charges", {{"2024-01-05", "-10"}, {"2024-02-05", "-50"}}, nullptr},
      {"mean gap 20",
       {{"2024-01-01", "-10"}, {"2024-01-21", "-10"}, {"2024-02-10", "-20"}},
       nullptr},
      {"mean gap 46",
       {{"2024-01-01", "-10"}, {"2024-02-16", "-10"}, {"2024-04-02", "-20"}},
       nullptr},
      {"mean gap 45",
       {{"2024-01-01", "-10"}, {"2024-02-15", "-10"}, {"2024-03-31", "-20"}},
       "monthly"},
      {"mean gap 5",
       {{"2024-01-01", "-10"}, {"2024-01-06", "-10"}, {"2024-01-11", "-20"}},
       "weekly"},
      {"mean gap 5.5 truncated",
       {{"2024-01-01", "-10"}, {"2024-01-06", "-10"}, {"2024-01-12", "-20"}},
       "weekly"},
      {"quarterly",
       {{"2024-01-01", "-10"}, {"2024-04-01", "-10"}, {"2024-07-01", "-20"}},
       "quarterly"},
      {"biweekly",
       {{"2024-01-01", "-10"}, {"2024-01-15", "-10"}, {"2024-01-29", "-20"}},
       "biweekly"},
      {"annual", {{"2022-01-01", "-10"}, {"2023-01-01", "-10"}, {"2024-01-01", "-20"}}, "annual"},
      {"same-day charges count once in the rhythm and each in the mean",
       {{"2024-01-05", "-5"}, {"2024-01-05", "-5"}, {"2024-02-05", "-20"}, {"2024-03-05", "-13"}},
       "monthly"},
      {"no date reads", {{"2024-1-5", "-5"}, {"2024-2-5", "-5"}, {"2024-3-5", "-20"}}, nullptr},
      {"a rise then a cut: first three against the last",
       {{"2024-01-05", "-10"},
        {"2024-02-05", "-10"},
        {"2024-03-05", "-10"},
        {"2024-04-05", "-20"},
        {"2024-05-05", "-10.50"}},
       nullptr},
      {"a cut then a rise",
       {{"2024-01-05", "-10"},
        {"2024-02-05", "-10"},
        {"2024-03-05", "-10"},
        {"2024-04-05", "-8"},
        {"2024-05-05", "-12"}},
       "monthly"},
  };
  for (const auto& c : cases) {
    const Value report = detect_price_hikes(charges(c.charges));
    if (c.frequency == nullptr) {
      EXPECT_EQ(report["count"], 0) << c.name;
    } else {
      // Stops the test here when the count is wrong, because the next line reads the first item.
      ASSERT_EQ(report["count"], 1) << c.name;
      EXPECT_EQ(report["price_hikes"][0]["frequency"], c.frequency) << c.name;
    }
  }
  // Mean of 5, 5, 20 is 10: the last charge of 13 is 30 percent above it.
  const Value same_day = detect_price_hikes(charges(cases[11].charges));
  EXPECT_EQ(same_day["price_hikes"][0]["old_amount"], "$10.00");
  EXPECT_EQ(same_day["price_hikes"][0]["increase_pct"], "30%");
}

TEST(PriceHikes, IgnoredRowsAndOrder) {
  std::vector<Value> txs;
  for (const char* type : {"fee", "atm", "deposit", "interest", "transfer", "service_charge"}) {
    for (const auto& tx :
         charges({{"2024-01-05", "-10"}, {"2024-02-05", "-10"}, {"2024-03-05", "-20"}})) {
      // Each type gets its own description and so its own history. Each of these histories doubles
      // in price at a monthly rhythm, so the type is the only thing that keeps it out of the
      // report.
      txs.push_back(with(with(tx, "tx_type", type), "description", std::string("SHOP ") + type));
    }
  }
  // The same doubling price again, now with an accepted type, so that the pending status alone has
  // to exclude it.
  for (const auto& tx :
       charges({{"2024-01-05", "-10"}, {"2024-02-05", "-10"}, {"2024-03-05", "-20"}})) {
    txs.push_back(with(with(tx, "status", "pending"), "description", "PENDING SHOP"));
  }
  EXPECT_EQ(detect_price_hikes(txs)["count"], 0);

  const struct {
    const char* name;
    const char* base;
    const char* last;
  } merchants[] = {
      {"GYM", "-10", "-10.90"}, {"MAGAZINE", "-20", "-21"}, {"PHONE", "-10", "-11.20"}};
  for (const auto& m : merchants) {
    for (const auto& tx : charges({{"2024-01-05", m.base},
                                   {"2024-02-05", m.base},
                                   {"2024-03-05", m.base},
                                   {"2024-04-05", m.last}})) {
      txs.push_back(with(tx, "description", m.name));
    }
  }
  // The ignored rows are still in the list, so this also checks that they neither add items nor
  // disturb the real merchants.
  const Value report = detect_price_hikes(txs);
  ASSERT_EQ(report["count"], 2);  // the gym rose by less than a dollar
  EXPECT_EQ(report["price_hikes"][0]["merchant"], "PHONE");
  EXPECT_EQ(report["price_hikes"][0]["increase_pct"], "12%");
  EXPECT_EQ(report["price_hikes"][1]["increase_pct"], "5%");
}

// ---- bank fees

TEST(BankFees, WhichRowsAreFeesAndTheirLabels) {
  struct Case {
    const char* description;
    const char* amount;
    const char* account_type;
    const char* tx_type;
    const char* fee_type;  // nullptr: no fee
    const char* fee_amount = "";
  };
  // The sign that means money out depends on the account: negative on checking and savings,
  // positive on credit. That is why several descriptions come back with the sign or the account
  // changed and a different result. A type of fee is enough for a row whose description says
  // nothing, as with ACME, while transfer rules out even WIRE FEE. An amount that cannot be read
  // is no fee, whatever its type.
  const Case cases[] = {
      {"OVERDRAFT ITEM FEE", "-35.00", "checking", "", "Overdraft / NSF", "$35.00"},
      {"OVERDRAFT ITEM FEE", "35.00", "credit", "", "Overdraft / NSF", "$35.00"},
      {"OVERDRAFT ITEM FEE", "35.00", "checking", "", nullptr},
      {"WIRE FEE", "-25.00", "checking", "transfer", nullptr},
      {"ATM WITHDRAWAL FEE", "-3.00", "checking", "", nullptr},
      {"ATM WITHDRAWAL FEE", "-3.00", "checking", "service_charge", "ATM Fee", "$3.00"},
      {"MONTHLY MAINTENANCE FEE", "-12.00", "checking", "", "Account Maintenance", "$12.00"},
      {"LICENSE PLATE SERVICE FEE", "-8.00", "checking", "", "Late Fee", "$8.00"},
      {"FOREIGN TRANSACTION FEE", "-1.20", "credit", "", nullptr},
      {"FOREIGN TRANSACTION FEE", "1.20", "credit", "", "Foreign Transaction", "$1.20"},
      {"INTL SERVICE FEE", "-2.00", "checking", "", "Bank Fee", "$2.00"},
      {"Returned Item charge", "-30.00", "checking", "", "Bank Fee", "$30.00"},
      {"nsf fee", "-34", "savings", "", "Overdraft / NSF", "$34.00"},
      {"ACME", "-5.00", "checking", "fee", "Bank Fee", "$5.00"},
      {"ACME", "5.00", "credit", "fee", "Bank Fee", "$5.00"},
      {"ACME", "5.00", "checking", "fee", nullptr},
      {"ACME", "-5.00", "checking", "", nullptr},
      {"BANK FEE", "abc", "checking", "fee", nullptr},
  };
  for (const auto& c : cases) {
    Value tx =
        with(with(purchase(c.description, "2024-03-02", c.amount), "account_type", c.account_type),
             "tx_type", c.tx_type);
    // Each row is checked in a report of its own, so a count of one can come from no other case.
    const Value report = detect_bank_fees(std::vector<Value>{tx});
    if (c.fee_type == nullptr) {
      // The amount is part of the message because several cases share a description and differ by
      // sign.
      EXPECT_EQ(report["summary"]["count"], 0) << c.description << " " << c.amount;
      continue;
    }
    ASSERT_EQ(report["fees"].size(), 1u) << c.description << " " << c.amount;
    const Value& fee = report["fees"][0];
    EXPECT_EQ(fee["fee_type"], c.fee_type) << c.description;
    EXPECT_EQ(fee["description"], c.description);
    // The fee amount has no sign, whichever sign marked it as a charge.
    EXPECT_EQ(fee["amount"], c.fee_amount) << c.description;
    EXPECT_EQ(fee["date"], "2024-03-02");
  }
}

TEST(BankFees, NewestFirstAndSummary) {
  // A and C share a date to test ties, D has no date, E is pending and COFFEE is an ordinary
  // purchase. The last two carry the newest dates, so they would come first if they slipped in.
  std::vector<Value> txs = {
      purchase("SERVICE FEE A", "2024-03-02", "-1.50"),
      purchase("SERVICE FEE B", "2024-01-15", "-2.25"),
      purchase("SERVICE FEE C", "2024-03-02", "-3.00"),
      with(purchase("SERVICE FEE D", "", "-4.00"), "date", DROP),
      with(purchase("SERVICE FEE E", "2024-04-01", "-9.00"), "status", "pending"),
      purchase("COFFEE", "2024-05-01", "-4.00"),
  };
  const Value report = detect_bank_fees(txs);
  std::vector<std::string> order;
  for (const auto& fee : report["fees"]) order.push_back(fee["description"]);
  // Equal dates keep input order, so A stays ahead of C, and the undated fee goes last instead of
  // being dropped.
  EXPECT_EQ(order, (std::vector<std::string>{"SERVICE FEE A", "SERVICE FEE C", "SERVICE FEE B",
                                             "SERVICE FEE D"}));
  EXPECT_EQ(report["fees"][3]["date"], "");
  // The undated fee still counts toward the sum: 1.50 + 2.25 + 3.00 + 4.00 = 10.75.
  EXPECT_EQ(report["summary"], Value::parse(R"({"count":4,"total_amount":"$10.75"})"));
  EXPECT_EQ(json::dump(detect_bank_fees({})),
            R"({"fees":[],"summary":{"count":0,"total_amount":"$0.00"}})");
}

// ---- spending by category

TEST(SpendingByCategory, CheckingAndCardSpendingMakeOneItem) {
  // The same purchase from both kinds of account: -45.00 on checking and 45.00 on credit are both
  // spending, so they add up to 90.00 and do not cancel out.
  const std::vector<Value> txs = {
      purchase("DINER", "2024-02-01", "-45.00"),
      with(purchase("DINER", "2024-02-03", "45.00"), "account_type", "credit"),
  };
  EXPECT_EQ(spending_by_category(txs),
            Value::parse(R"({"date_range":{"from":"2024-02-01","to":"2024-02-03"},)"
                         R"("net":"$-90.00","spending_by_category":[{"amount":"$90.00",)"
                         R"("category":"Food & Dining","percentage":"100.0%",)"
                         R"("transaction_count":2}],"total_income":"$0.00",)"
                         R"("total_spending":"$90.00","uncategorized_spending":"$0.00"})"));
}

TEST(SpendingByCategory, EmptyAndPendingOnly) {
  const char* empty =
      R"({"date_range":{"from":"","to":""},"net":"$0.00","spending_by_category":[],)"
      R"("total_income":"$0.00","total_spending":"$0.00","uncategorized_spending":"$0.00"})";
  EXPECT_EQ(json::dump(spending_by_category({})), empty);
  // One pending row is spending and one is income, so neither side may pick up pending rows. The
  // empty date range shows that their dates are ignored as well.
  const std::vector<Value> pending = {
      with(purchase("DINER", "2024-02-01", "-45.00"), "status", "pending"),
      with(with(purchase("PAY", "2024-02-02", "900"), "status", "pending"), "category", "Income")};
  EXPECT_EQ(json::dump(spending_by_category(pending)), empty);
}

TEST(SpendingByCategory, WhatCountsWhere) {
  // The rows mix spending that counts, income and money that is neither. Tax, loan, transfer, fee
  // and refund rows stay out of both totals, although the fee row carries an ordinary spending
  // category. A positive amount with no settled category is income, so 300 and 200 make 500.00.
  const std::vector<Value> txs = {
      with(purchase("IRS", "2023-12-30", "-50"), "category", "Tax"),
      with(purchase("LOAN", "2024-03-01", "-70"), "category", "Loan & Debt"),
      with(purchase("X", "2024-01-02", "-5"), "category", "Uncategorized"),
      with(purchase("Y", "2024-01-03", "-5"), "category", DROP),
      with(purchase("Z", "2024-01-04", "-5"), "category", 7),
      with(purchase("CAFE", "2024-01-05", "-20.40"), "category", "food & dining"),
      purchase("CAFE", "2024-01-06", "-100"),
      with(purchase("BANK", "2024-01-07", "-9"), "tx_type", "fee"),
      with(purchase("XFER", "2024-01-08", "500"), "category", "Transfers & Fees"),
      with(purchase("PAY", "2024-01-09", "300"), "category", "Uncategorized"),
      with(with(purchase("PAY", "2024-01-10", "200"), "category", "Income"), "tx_type", "deposit"),
      with(with(purchase("REFUND", "2024-01-11", "10"), "category", "Shopping"), "tx_type",
           "refund"),
      with(purchase("UNDATED", "", "-1"), "category", "Shopping"),
  };
  const Value report = spending_by_category(txs);
  // The range runs from the tax row to the loan row: rows left out of the totals still set the
  // dates, while the undated row does not.
  EXPECT_EQ(report["date_range"], Value::parse(R"({"from":"2023-12-30","to":"2024-03-01"})"));
  // Spending with no category yet is spending: in the totals, not a category item.
  EXPECT_EQ(report["total_spending"], "$136.40");
  // Three rows of 5 land here: one named Uncategorized, one without the field and one whose
  // category is a number.
  EXPECT_EQ(report["uncategorized_spending"], "$15.00");
  EXPECT_EQ(report["total_income"], "$500.00");
  // Net is income less spending, 500.00 - 136.40.
  EXPECT_EQ(report["net"], "$363.60");
  // Names are matched with their case, so the two spellings of dining stay apart. Shares are taken
  // of all spending, 100 / 136.40 = 73.3%, so with 15.00 uncategorized the items add up to less
  // than 100 percent. The undated row still gives Shopping its dollar.
  EXPECT_EQ(report["spending_by_category"],
            Value::parse(R"([{"amount":"$100.00","category":"Food & Dining",)"
                         R"("percentage":"73.3%","transaction_count":1},)"
                         R"({"amount":"$20.40","category":"food & dining",)"
                         R"("percentage":"15.0%","transaction_count":1},)"
                         R"({"amount":"$1.00","category":"Shopping","percentage":"0.7%",)"
                         R"("transaction_count":1}])"));
  const std::vector<Value> spend_only = {purchase("CAFE", "2024-01-06", "-120.40")};
  // With no income the net is negative, and the minus sign follows the dollar sign.
  EXPECT_EQ(spending_by_category(spend_only)["net"], "$-120.40");
}

}  // namespace
}  // namespace kiru::analytics
