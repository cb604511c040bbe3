// The classified snapshot on small fixtures, with the clock on 15 January 2026
// and TZ fixed, in a scratch HOME (the merchant store starts from the seed).
#include "analysis/classified_snapshot.h"
#include "analysis/classified_snapshot_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/time.h"
#include "merchants/merchant_store.h"
#include "support/scratch_home.h"
#include "support/clock.h"

namespace kiru::analysis {
namespace {

using json::Value;

// The defaults describe a record that counts: posted, a card payment, dated inside the fixed
// clock's month. A test spells out only the leading fields it needs, in this order.
struct Rec {
  std::string id;
  std::string description;
  std::string amount;
  std::string date = "2026-01-10";
  std::string status = "posted";
  std::string tx_type = "card_payment";
};

// The amount stays text with its sign, as in "-12.50", so the snapshot has to parse it. The
// account type and id are the same for every record.
Value record(const Rec& r) {
  return {{"id", r.id},       {"description", r.description}, {"amount", r.amount},
          {"date", r.date},   {"status", r.status},           {"tx_type", r.tx_type},
          {"account_type", "depository"}, {"account_id", "acc"}};
}

std::vector<std::string> ids_of(const Value& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row["id"].get<std::string>());
  return out;
}

// Holds the inputs a test fills before it calls build(): intel and profiles are passed as they
// stand at that moment, so categorise() has to come first. gtest makes a new fixture object for
// each test, so neither map carries over.
class ClassifiedSnapshot : public test::ScratchHomeTest {
 protected:
  test::FixedClock clock_{test::day_at("2026-01-15")};
  // The key is the record's id, not its merchant. The whole entry is replaced, so a subcategory
  // must be set after this call.
  void categorise(const std::string& id, const std::string& category) {
    intel[id] = {"expense", "", category, ""};
  }
  Value build(const std::vector<Rec>& recs, const std::vector<Value>& income = {},
              const std::vector<Value>& recurring = {}) {
    std::vector<Value> records;
    for (const auto& r : recs) records.push_back(record(r));
    return build_classified_snapshot(records, profiles, income, recurring, intel);
  }
  test::EnvVar tz_{"TZ", "UTC"};
  store::TxIntelligenceMap intel;
  Value profiles = Value::object();
};

TEST_F(ClassifiedSnapshot, EmptyInputsGiveAFullEmptyDocument) {
  // Without any records each group must still be there as an empty array and each total as 0.0, so
  // the shape of the document does not depend on its input.
  const Value doc = build({});
  for (const char* group :
       {"income_streams", "one_time_expense", "one_time_income", "recurring_charges", "subscriptions"}) {
    EXPECT_EQ(doc["groups"][group], Value::array()) << group;
  }
  EXPECT_EQ(doc["spending_categories"], Value::array());
  EXPECT_EQ(doc["schema_version"], 1);
  for (const auto& [name, total] : doc["totals"].items()) EXPECT_EQ(total, 0.0) << name;
  EXPECT_EQ(doc["totals"].size(), 5u);
  EXPECT_EQ(doc["metadata"]["categorizer_version"], "v2-sign-aware");
  EXPECT_EQ(doc["metadata"]["merchant_revision"], merchants::merchant_revision());
  EXPECT_EQ(doc["metadata"]["intelligence_revision"].get<std::string>().size(), 64u);
  // The fixed clock stands at noon, and a whole second is written without a fraction.
  EXPECT_EQ(doc["generated_at"], "2026-01-15T12:00:00+00:00");
}

TEST_F(ClassifiedSnapshot, RecordsLandInTheirGroupOrNowhere) {
  categorise("inv", "Investments");
  categorise("xfer", "transfers & fees");
  categorise("inc", "INCOME");
  categorise("tax", "Tax");
  categorise("loan", "loan & debt ");
  categorise("gym", "Health");
  const std::vector<Value> income = {{{"merchant", "Acme Payroll"}, {"amount", 5000}}};
  const std::vector<Value> recurring = {{{"merchant", "zqx gym"}, {"amount", 30}}};
  // pend goes by its status, which is compared with case, so Pend stays; blank has only spaces for
  // a description. salary and gym match an income and a recurring merchant whatever the case, so
  // they are not one-time rows. inv, xfer and inc are dropped by category, again whatever the
  // case. gift, a deposit that matches no stream, is the one income row left.
  const Value doc = build(
      {
          {"pend", "ZQX BOOKS", "-5.00", "2026-01-10", "pending"},
          {"Pend", "ZQX BOOKS", "-6.00", "2026-01-10", "Pending"},
          {"blank", "   ", "-7.00"},
          {"salary", "ACME PAYROLL", "5000.00", "2026-01-02", "posted", "deposit"},
          {"gift", "ZQX AUNT MAY", "250.00", "2026-01-03", "posted", "deposit"},
          {"gym", "ZQX GYM", "-12.50"},
          {"cafe", "ZQX CAFE", "-12.50"},
          {"inv", "ZQX BROKER", "-100.00"},
          {"xfer", "ZQX WIRE", "-100.00"},
          {"inc", "ZQX REFUND", "-100.00"},
          {"tax", "ZQX IRS", "-40.00"},
          {"loan", "ZQX LENDER", "-60.00"},
      },
      income, recurring);
  EXPECT_EQ(ids_of(doc["groups"]["one_time_income"]), (std::vector<std::string>{"gift"}));
  // All four share one date, so they keep the input order.
  EXPECT_EQ(ids_of(doc["groups"]["one_time_expense"]),
            (std::vector<std::string>{"Pend", "cafe", "tax", "loan"}));
  const Value& cafe = doc["groups"]["one_time_expense"][1];
  // Expenses are listed without their sign: "-12.50" becomes 12.5.
  EXPECT_EQ(cafe["amount"], 12.5);
  EXPECT_EQ(cafe["category"], "Uncategorized");
  EXPECT_EQ(cafe["subcategory"], "");
  EXPECT_EQ(cafe["merchant"], "ZQX CAFE");
  // The merchant above keeps the description's spelling, while the name is put in title case.
  EXPECT_EQ(cafe["name"], "Zqx Cafe");
  EXPECT_EQ(cafe["source"], "backend_classified");
  EXPECT_EQ(cafe["tx_type"], "card_payment");
  EXPECT_EQ(doc["groups"]["one_time_income"][0]["amount"], 250.0);
  // Tax and loan payments are listed but not counted.
  EXPECT_DOUBLE_EQ(doc["totals"]["variable_spend_total"].get<double>(), 6.0 + 12.5);
}

TEST_F(ClassifiedSnapshot, CountsTheCurrentAndPreviousMonthOnly) {
  struct Case {
    std::vector<Rec> recs;
    double variable;
  };
  // The total is an average over the months that have counted rows: 300 in January and 500 in
  // December give 800 / 2 = 400, but January alone gives 300 / 1. A November row falls outside the
  // two months and "2026-1" is no full date, so both give 0.
  const std::vector<Case> cases = {
      {{{"a", "ZQX A", "-300.00", "2026-01-05"}, {"b", "ZQX B", "-500.00", "2025-12-05"}}, 400},
      {{{"a", "ZQX A", "-300.00", "2026-01-05"}}, 300},
      {{{"a", "ZQX A", "-300.00", "2025-11-30"}}, 0},
      {{{"a", "ZQX A", "-300.00", "2026-1"}}, 0},
  };
  for (const auto& c : cases) {
    const Value doc = build(c.recs);
    EXPECT_DOUBLE_EQ(doc["totals"]["variable_spend_total"].get<double>(), c.variable);
    // Rows outside the counted months are still listed; only the sums leave them out.
    EXPECT_EQ(doc["groups"]["one_time_expense"].size(), c.recs.size());
    if (c.variable == 0) {
      EXPECT_EQ(doc["spending_categories"], Value::array());
    }
  }
}

TEST_F(ClassifiedSnapshot, CategoriesAverageOverCountedMonthsAndKeepTheirCase) {
  categorise("g", "Groceries");
  categorise("s", "Shopping");
  categorise("d1", "Dining");
  categorise("d2", "dining");
  // December and January both have rows, so each sum is halved, even for a category seen in one
  // month only: 300 gives 150 and 100 gives 50. Dining and dining stay two entries, and the
  // largest amount comes first.
  const Value doc = build({{"g", "ZQX MART", "-300.00", "2025-12-20"},
                           {"s", "ZQX SHOP", "-100.00", "2026-01-02"},
                           {"d1", "ZQX DINER", "-20.00", "2026-01-03"},
                           {"d2", "ZQX DINER", "-10.00", "2026-01-04"}});
  const Value expected = Value::parse(R"([
      {"category":"Groceries","monthly_amount":150.0},
      {"category":"Shopping","monthly_amount":50.0},
      {"category":"Dining","monthly_amount":10.0},
      {"category":"dining","monthly_amount":5.0}])");
  EXPECT_EQ(doc["spending_categories"], expected);
}

TEST_F(ClassifiedSnapshot, OneTimeRowsNewestFirstWithUndatedLast) {
  // a and d share a date and keep their input order behind the newer c. The empty date of b puts
  // it last but does not drop it.
  const Value doc = build({{"a", "ZQX A", "-1.00", "2024-05-02"},
                           {"b", "ZQX B", "-1.00", ""},
                           {"c", "ZQX C", "-1.00", "2024-05-10"},
                           {"d", "ZQX D", "-1.00", "2024-05-02"}});
  EXPECT_EQ(ids_of(doc["groups"]["one_time_expense"]),
            (std::vector<std::string>{"c", "a", "d", "b"}));
}

TEST_F(ClassifiedSnapshot, SubscriptionsAndTotals) {
  // STREAMBOX qualifies by its merchant type and TUBE by its functional group, though its type is
  // only media. LANDLORD has neither, so it is a recurring charge but no subscription.
  profiles = {{"ZQX STREAMBOX", {{"merchant_type", "subscription"}}},
              {"ZQX LANDLORD", {{"merchant_type", "housing"}, {"functional_group", "housing"}}},
              {"ZQX TUBE", {{"merchant_type", "media"}, {"functional_group", "video streaming"}}}};
  const std::vector<Value> recurring = {
      {{"merchant", "ZQX STREAMBOX"}, {"amount", 15.99}, {"category", "Entertainment"}},
      {{"merchant", "ZQX LANDLORD"}, {"amount", 1200}, {"category", "Housing"}},
      {{"merchant", "ZQX TUBE"}, {"amount", 9.99}, {"category", "Entertainment"}},
  };
  // The second amount is text, not a number, and adds nothing: the stream is still listed, but the
  // income total below stays 5000.
  const std::vector<Value> income = {{{"merchant", "ZQX EMPLOYER"}, {"amount", 5000}},
                                     {{"merchant", "ZQX SIDE"}, {"amount", "100"}}};
  const Value doc = build({{"x", "ZQX BIG BUY", "-4000.00", "2026-01-05"}}, income, recurring);
  const Value& subs = doc["groups"]["subscriptions"];
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0], recurring[0]);
  EXPECT_EQ(subs[1], recurring[2]);
  EXPECT_EQ(doc["groups"]["recurring_charges"].size(), 3u);
  EXPECT_EQ(doc["groups"]["income_streams"].size(), 2u);
  EXPECT_DOUBLE_EQ(doc["totals"]["monthly_subscription_total"].get<double>(), 25.98);
  // Subscriptions are already inside the recurring total, 15.99 + 9.99 + 1200, so free cash
  // subtracts that total alone; taking off both would count 25.98 twice.
  EXPECT_DOUBLE_EQ(doc["totals"]["monthly_recurring_total"].get<double>(), 1225.98);
  EXPECT_DOUBLE_EQ(doc["totals"]["monthly_income_total"].get<double>(), 5000);
  EXPECT_DOUBLE_EQ(doc["totals"]["estimated_free_cash"].get<double>(), 5000 - 1225.98 - 4000);
}

TEST_F(ClassifiedSnapshot, FreeCashAndNonFiniteTotals) {
  const std::vector<Value> income = {{{"merchant", "A"}, {"amount", 5000}}};
  const std::vector<Value> recurring = {{{"merchant", "ZQX RENT"}, {"amount", 1500}}};
  const Value doc = build({{"x", "ZQX BIG BUY", "-4000.00", "2026-01-05"}}, income, recurring);
  // 5000 - 1500 - 4000: a shortfall is kept as a negative number, not raised to 0.
  EXPECT_EQ(doc["totals"]["estimated_free_cash"], -500.0);

  // Each amount fits in a double but their sum is infinite, which JSON cannot hold. The income
  // total becomes null, and so does the free cash derived from it, while the spend total keeps its
  // 0.0.
  const std::vector<Value> huge = {{{"merchant", "A"}, {"amount", 1e308}}, {{"merchant", "B"}, {"amount", 1e308}}};
  const Value overflow = build({}, huge);
  EXPECT_TRUE(overflow["totals"]["monthly_income_total"].is_null());
  EXPECT_TRUE(overflow["totals"]["estimated_free_cash"].is_null());
  EXPECT_EQ(overflow["totals"]["variable_spend_total"], 0.0);
}

TEST_F(ClassifiedSnapshot, TotalsAreMoneyToTheCent) {
  // In doubles 0.1 + 0.2 is 0.30000000000000004. Comparing dumped text shows any such tail, so the
  // totals must come out rounded to cents: 0.3, 14.95 and 0.3 - 14.95 = -14.65.
  const std::vector<Value> income = {{{"merchant", "A"}, {"amount", 0.1}}, {{"merchant", "B"}, {"amount", 0.2}}};
  const std::vector<Value> recurring = {{{"merchant", "ZQX GYM"}, {"amount", 14.949999999999998}}};
  const Value doc = build({}, income, recurring);
  EXPECT_EQ(json::dump(doc["totals"]["monthly_income_total"]), "0.3");
  EXPECT_EQ(json::dump(doc["totals"]["monthly_recurring_total"]), "14.95");
  EXPECT_EQ(json::dump(doc["totals"]["estimated_free_cash"]), "-14.65");
}

TEST_F(ClassifiedSnapshot, GeneratedAtShowsOnlyANonZeroFraction) {
  clock_.set(test::day_at("2026-01-15") + std::chrono::milliseconds(250));
  EXPECT_EQ(build({})["generated_at"], "2026-01-15T12:00:00.250+00:00");
}

// The stored text is written row by row; it must be the value's dump byte for byte,
// also when its metadata is re-stamped after the text was written.
TEST_F(ClassifiedSnapshot, TextIsTheDumpOfTheValue) {
  categorise("q", "Caf\u00e9 \"&\" Bars\\");
  // Set after categorise(), which would wipe it. The hex escape ends at the first t, so the text
  // is byte 1, "tab", a tab character and "here": two control characters that JSON must escape.
  intel["q"].subcategory = "\x01tab\there";
  // A lone 0xff is not valid UTF-8, so the row writer has to treat broken bytes just as json::dump
  // does.
  categorise("u", "\xff broken");
  // The two amounts overflow when added, which brings null totals into the compared text as well.
  const std::vector<Value> huge = {{{"merchant", "ZQX \u00c9MPLOYER"}, {"amount", 1e308}},
                                   {{"merchant", "B"}, {"amount", 1e308}}};
  const std::vector<Value> recurring = {{{"merchant", "ZQX STREAM \u2192"}, {"amount", 9.99},
                                         {"category", "Software"}}};
  const std::vector<Rec> recs = {
      {"q", "ZQX \"QUOTED\" \\ CAF\u00c9", "-12.345", "2026-01-10", "posted", "card\npayment"},
      {"u", "ZQX \xff\xfe ODD", "-0.10", "2026-01-09"},
      {"big", "ZQX Z\u00dcRICH \u65e5\u672c", "-1000000.5", "2025-12-31"},
      {"gift", "ZQX AUNT \u00e9", "250.00", "2026-01-03", "posted", "deposit"},
      {"nodate", "ZQX LATER", "-3", ""},
  };
  const struct {
    const char* name;
    std::vector<Rec> recs;
    std::vector<Value> income;
    std::vector<Value> recurring;
  } cases[] = {
      {"empty groups", {}, {}, {}},
      {"escapes, non-ASCII, non-finite totals", recs, huge, recurring},
  };
  for (const auto& c : cases) {
    std::vector<Value> records;
    for (const auto& r : c.recs) records.push_back(record(r));
    TypedSnapshot snapshot = classify_snapshot(records, profiles, c.income, c.recurring, intel);
    // The run writes the text before the re-stamp and puts the new metadata in after.
    TypedSnapshot::Text marked = snapshot.marked_text();
    // This changes the document only; marked was written earlier and holds the old revision until
    // restamp_metadata puts the new one in. snapshot.text() is called after the change and so must
    // show it without that step.
    snapshot.doc["metadata"]["intelligence_revision"] = "re-stamped";
    marked.restamp_metadata(snapshot.doc["metadata"]);
    const Value whole = snapshot.value();
    EXPECT_EQ(snapshot.text(), json::dump(whole)) << c.name;
    EXPECT_EQ(marked.text, json::dump(whole)) << c.name;
    EXPECT_EQ(whole["metadata"]["intelligence_revision"], "re-stamped") << c.name;
    // Shows that no record was dropped, so all the awkward descriptions above did reach the
    // compared output.
    EXPECT_EQ(whole["groups"]["one_time_expense"].size() + whole["groups"]["one_time_income"].size(),
              c.recs.size()) << c.name;
  }
}

// The records are scanned in runs at once when there are many; the runs must
// give the snapshot one scan gives, byte for byte: texts first seen in a later
// run, categories counted first there, sums added in record order.
TEST_F(ClassifiedSnapshot, RunsScannedAtOnceGiveTheSnapshotOfOneScan) {
  const char* categories[] = {"Groceries", "Dining", "Caf\u00e9 \"&\"", "Transfer", "Income", "Shopping"};
  const char* dates[] = {"2026-01-12", "2025-12-30", "2025-11-02", "", "2026-01-01"};
  std::vector<Value> records;
  for (int i = 0; i < 60; ++i) {
    const std::string id = "t" + std::to_string(i);
    // Later records bring descriptions and categories the first ones lack.
    const int kind = i < 20 ? i % 3 : i % 6;
    categorise(id, categories[kind]);
    const bool income = i % 7 == 3;
    // For i = 7 this gives SHOP 3 at "-2.17", dated 2025-11-02 and posted. Deposits, pending rows
    // and undated rows recur at different intervals (7, 11 and 5), so they fall at varying places
    // within a run.
    records.push_back(record({id, "ZQX SHOP " + std::to_string(i < 30 ? i % 4 : i % 9) + " \u00e9",
                              income ? "1200.10" : "-" + std::to_string(i % 5) + ".1" + std::to_string(i % 10),
                              dates[i % 5], i % 11 == 5 ? "pending" : "posted", income ? "deposit" : "card_payment"}));
  }
  // SHOP 8 first occurs at i = 35, so a match with this recurring charge comes up only in the
  // second half of the records.
  const std::vector<Value> recurring = {{{"merchant", "ZQX SHOP 8 \u00e9"}, {"amount", 9.99}, {"category", "Dining"}}};
  // No list is longer than SIZE_MAX, so this gives the single scan to compare with. The former
  // setting is kept because the change outlasts the call and would otherwise reach later tests.
  const size_t before = set_snapshot_scan_run_records_for_tests(SIZE_MAX);
  const std::string one_scan = classify_snapshot(records, profiles, {}, recurring, intel).text();
  // With 60 records, runs of 2 divide evenly, runs of 13 leave a shorter last one of 8, and runs
  // of 30 cut just where the descriptions start to follow i % 9.
  for (const size_t run : {size_t{2}, size_t{13}, size_t{30}}) {
    set_snapshot_scan_run_records_for_tests(run);
    EXPECT_EQ(classify_snapshot(records, profiles, {}, recurring, intel).text(), one_scan) << run;
  }
  set_snapshot_scan_run_records_for_tests(before);
  // Equal texts prove little if the data never got in. "Caf" occurs only in a category name, so
  // finding it shows that categories reached the text.
  EXPECT_NE(one_scan.find("Caf"), std::string::npos);
}

TEST(SubscriptionLikeItem, MapValuesFirstThenTheStore) {
  // Has to live until the loop ends, since items whose profile leaves values open are looked up in
  // the merchant store.
  test::ScratchHome home;
  struct Case {
    Value item;
    Value profiles;
    bool subscription;
  };
  const Value none = Value::object();
  // The item's own category is asked first and can settle it either way: Housing gives false
  // though the profile says subscriptions. Without one, the profile's merchant type and functional
  // group decide, whatever their case, and gymnasium counts too. An empty type or a numeric group
  // is treated as not given, which is why the second NETFLIX case still ends in the store.
  const std::vector<Case> cases = {
      {{{"merchant", "ZQX A"}, {"category", "Software & Subscriptions"}}, none, true},
      {{{"merchant", "ZQX A"}, {"category", "SOFTWARE"}}, none, true},
      {{{"merchant", "ZQX A"}, {"category", "Housing"}}, {{"ZQX A", {{"merchant_type", "subscriptions"}}}}, false},
      {{{"merchant", "ZQX A"}}, {{"ZQX A", {{"merchant_type", "Subscription"}}}}, true},
      {{{"merchant", "ZQX A"}}, {{"ZQX A", {{"functional_group", "Cloud Storage"}}}}, true},
      {{{"merchant", "ZQX A"}}, {{"ZQX A", {{"functional_group", "gymnasium"}}}}, true},
      {{{"merchant", "ZQX A"}}, {{"ZQX A", {{"functional_group", "groceries"}}}}, false},
      // Open values come from the store: Netflix is a subscription there.
      {{{"merchant", "NETFLIX"}}, none, true},
      {{{"merchant", "NETFLIX"}}, {{"NETFLIX", {{"merchant_type", ""}, {"functional_group", 3}}}}, true},
      // Both values given by the map: the store is not asked.
      {{{"merchant", "NETFLIX"}}, {{"NETFLIX", {{"merchant_type", "media"}, {"functional_group", "tv"}}}}, false},
      {{{"merchant", 5}}, none, false},
      // A match that needs confirmation is no profile, in the map or in the store.
      {{{"merchant", "ZQX A"}},
       {{"ZQX A", {{"merchant_type", "subscription"}, {"match_method", "Fuzzy"}, {"match_score", 0.75},
                   {"needs_user_confirmation", true}}}},
       false},
      {{{"merchant", "CORNER CAFE"}}, none, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_subscription_like_item(c.item, c.profiles), c.subscription)
        << json::dump(c.item) << " " << json::dump(c.profiles);
  }
}

TEST(SpendingCategoryEntries, DividesByTheMonthCountLargestFirst) {
  // The smaller total goes in first, so the result shows the sort as well as the division: 300 / 3
  // = 100, then 90 / 3 = 30.
  std::vector<analytics::TotalPair> totals = {{"Shopping", 90}, {"Food & Dining", 300}};
  const auto entries = spending_category_entries(std::move(totals), 3);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], Value({{"category", "Food & Dining"}, {"monthly_amount", 100.0}}));
  EXPECT_EQ(entries[1], Value({{"category", "Shopping"}, {"monthly_amount", 30.0}}));
}

}  // namespace
}  // namespace kiru::analysis
