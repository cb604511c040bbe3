// The planner's income and recurring lists and the merchant display names, in a
// scratch HOME so the store and the merchant store start from the seed.
#include "analysis/planner_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/manual_income.h"
#include "support/scratch_home.h"

namespace kiru::analysis {
namespace {

using json::Value;

// The confidence stays a float, as in the detector's result, because its widening to double is
// visible in the JSON text.
IncomeStream stream(std::string name, double amount, std::string frequency = "monthly",
                    float confidence = 0.95f) {
  return {.name = std::move(name),
          .frequency = std::move(frequency),
          .amount = amount,
          .last_date = "2026-01-01",
          .next_date = "2026-02-01",
          .typical_day = std::nullopt,
          .confidence = confidence};
}

// The amount and frequency are JSON values so that a test can pass text, numbers or null. The
// category "Business" differs on purpose from the "Income" that the finished item must carry.
Value manual(Value amount, Value frequency, std::string name = "Side job") {
  Value row = {{"source_id", "src-" + name}, {"name", name},   {"amount", std::move(amount)},
               {"category", "Business"},      {"notes", ""},    {"normalized_token", "SIDE JOB"}};
  // A null frequency leaves the field out altogether, so that case covers a row without the field,
  // not one that holds null.
  if (!frequency.is_null()) row["frequency"] = std::move(frequency);
  return row;
}

std::vector<std::string> names_of(const analytics::ReportItems& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(json::get_string(item, "name"));
  return out;
}

class PlannerLists : public test::ScratchHomeTest {};

TEST_F(PlannerLists, ManualIncomeRowsReadAmountFrequencyAndSubcategory) {
  struct Case {
    Value amount;
    Value frequency;
    double monthly;
    double base;
    std::string frequency_out;
  };
  // Weekly 100 is 100 times 52 over 12, or 433.33 a month. A negative amount is made positive for
  // the monthly figure but keeps its sign in base_amount, and an amount given as text counts as 0.
  // A missing or non-text frequency becomes "monthly", while an empty one stays empty yet is still
  // counted as monthly.
  const std::vector<Case> cases = {
      {100, "weekly", 433.33, 100, "weekly"},
      {-2000, "monthly", 2000, -2000, "monthly"},
      {"2500", "monthly", 0, 0, "monthly"},
      {1200, nullptr, 1200, 1200, "monthly"},
      {1200, 7, 1200, 1200, "monthly"},
      {1200, "", 1200, 1200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::dump(c.amount) + " " + json::dump(c.frequency));
    const Value item = manual_income_source_to_json(manual(c.amount, c.frequency));
    EXPECT_DOUBLE_EQ(item["amount"].get<double>(), c.monthly);
    EXPECT_EQ(item["amount"], item["monthly_amount"]);
    EXPECT_DOUBLE_EQ(item["base_amount"].get<double>(), c.base);
    EXPECT_EQ(item["frequency"], c.frequency_out);
    EXPECT_EQ(item["category"], "Income");
    EXPECT_EQ(item["source"], "manual");
    EXPECT_EQ(item["merchant"], "SIDE JOB");
    EXPECT_EQ(item["source_id"], "src-Side job");
    // A manual row has no deposits behind it, so it carries no last_received; detected items do.
    EXPECT_FALSE(item.contains("last_received"));
  }
  // Money to the cent: not the 14.949999999999998 of times 12 over 12.
  EXPECT_EQ(manual_income_source_to_json(manual(14.95, "monthly"))["amount"].get<double>(), 14.95);

  // One row is edited step by step: without a subcategory and with an empty one it falls back to
  // "Salary", and a filled one is kept.
  Value row = manual(10, "monthly");
  EXPECT_EQ(manual_income_source_to_json(row)["subcategory"], "Salary");
  row["subcategory"] = "";
  EXPECT_EQ(manual_income_source_to_json(row)["subcategory"], "Salary");
  row["subcategory"] = "Freelance";
  EXPECT_EQ(manual_income_source_to_json(row)["subcategory"], "Freelance");
}

TEST_F(PlannerLists, DetectedIncomeWidensConfidenceAndNamesTheStream) {
  const Value profiles = {{"ACME PAYROLL", {{"display_name", "Acme Corp"}}},
                          {"NETFLIX", {{"display_name", "   "}}}};
  const Value acme = income_stream_to_json(stream("ACME PAYROLL", 1000, "biweekly", 0.95f), profiles);
  // 0.95f has no exact binary form, and widened to double it prints these digits. Rounding it, or
  // storing it as a double from the start, would change the text.
  EXPECT_EQ(json::dump(acme["confidence"]), "0.949999988079071");
  EXPECT_EQ(acme["name"], "Acme Corp");
  EXPECT_EQ(acme["merchant"], "ACME PAYROLL");
  // Biweekly means 26 pays a year: 1000 times 26 over 12 is 2166.67, while base_amount keeps the
  // single pay.
  EXPECT_EQ(acme["amount"].get<double>(), 2166.67);
  EXPECT_EQ(acme["base_amount"], 1000.0);
  EXPECT_EQ(acme["last_received"], "2026-01-01");
  EXPECT_EQ(acme["next_expected"], "2026-02-01");
  EXPECT_EQ(acme["source"], "detected");
  EXPECT_FALSE(acme.contains("source_id"));
  EXPECT_EQ(json::dump(income_stream_to_json(stream("X", 1, "monthly", 0.8f), profiles)["confidence"]),
            "0.800000011920929");
  // Blank profile name: the title case, though the store knows "Netflix" too.
  EXPECT_EQ(income_stream_to_json(stream("NETFLIX", 1), profiles)["name"], "Netflix");
  // No profile is given here, and title case alone would leave "Netflix Inc", so the shorter name
  // comes from the merchant store.
  EXPECT_EQ(income_stream_to_json(stream("NETFLIX  INC", 1), Value::object())["name"], "Netflix");
}

TEST_F(PlannerLists, DisplayNameTakesTheMapThenTheStoreThenTitleCase) {
  const Value profiles = {{"SPOTIFY", {{"display_name", "   "}}},
                          {"HULU", {{"display_name", 7}}},
                          {"BOB'S", {{"display_name", " Bob's Diner "}}}};
  EXPECT_EQ(merchant_display_name("SPOTIFY", profiles), "Spotify");  // title case, no lookup
  // Spaces matter only in deciding whether a name is blank; a name that is not blank is returned
  // untrimmed.
  EXPECT_EQ(merchant_display_name("BOB'S", profiles), " Bob's Diner ");
  EXPECT_EQ(merchant_display_name("NETFLIX", profiles), "Netflix");  // from the store
  EXPECT_EQ(merchant_display_name("HULU", profiles), "Hulu");
  // An unknown merchant gets title case, with each run of spaces reduced to one.
  EXPECT_EQ(merchant_display_name("ZQX  CORNER   SHOP", profiles), "Zqx Corner Shop");
  EXPECT_EQ(merchant_display_name("", profiles), "");
}

TEST_F(PlannerLists, DisplayNameTakesNoNameFromAMatchThatNeedsConfirmation) {
  // Local names that the seed's names only loosely resemble keep their own.
  const Value unsure = {{"display_name", "Coursera"}, {"match_method", "Fuzzy"}, {"match_score", 0.78},
                        {"needs_user_confirmation", true}};
  // Both profiles are fuzzy matches, so the method does not decide: the one that needs no
  // confirmation lends its name.
  const Value sure = {{"display_name", "Netflix"}, {"match_method", "Fuzzy"}, {"match_score", 0.9},
                      {"needs_user_confirmation", false}};
  const Value profiles = {{"CORNER CAFE", unsure}, {"NETFLIXX", sure}};
  EXPECT_EQ(merchant_display_name("CORNER CAFE", profiles), "Corner Cafe");
  // Title case would give "Netflixx", so this result shows that the confirmed profile was used.
  EXPECT_EQ(merchant_display_name("NETFLIXX", profiles), "Netflix");
  // With no profile map the store is asked, and its loose matches must not lend their names
  // either.
  EXPECT_EQ(merchant_display_name("PELLIQ STREAMBOX", Value::object()), "Pelliq Streambox");
  EXPECT_EQ(merchant_display_name("CITY RENT", Value::object()), "City Rent");
  EXPECT_EQ(merchant_display_name("TRUNDAVE LOANS", Value::object()), "Trundave Loans");
}

TEST_F(PlannerLists, IncomeListDetectedFirstOnEqualAmountsAndCountsStreamsOnly) {
  // The smaller stream comes first, so the expected order can only come from sorting.
  const std::vector<IncomeStream> streams = {stream("ZQX SMALL", 500), stream("ZQX BIG", 3000)};
  // Alpha ties with ZQX SMALL at 500 and comes after it, although it is first by name: on equal
  // amounts, detected items go before manual ones. Gamma's amount is text, counts as 0 and goes
  // last, but is not dropped.
  const std::vector<Value> rows = {manual(500, "monthly", "Alpha"), manual(4000, "monthly", "Beta"),
                                   manual("x", "monthly", "Gamma")};
  const IncomeSources sources = merge_income_sources(streams, rows, Value::object());
  // The three manual rows are in the list but not in this count.
  EXPECT_EQ(sources.stream_count, 2u);
  EXPECT_EQ(names_of(sources.items),
            (std::vector<std::string>{"Beta", "Zqx Big", "Zqx Small", "Alpha", "Gamma"}));

  const auto detected = build_income_source_list(streams, Value::object());
  EXPECT_EQ(names_of(detected), (std::vector<std::string>{"Zqx Big", "Zqx Small"}));
  EXPECT_TRUE(merge_income_sources({}, {}, Value::object()).items.empty());
}

TEST_F(PlannerLists, IncomeStepAppendsTheStoredManualRows) {
  // The row goes through the store because the step under test is given no manual rows and has to
  // read them itself.
  ASSERT_TRUE(store::upsert_manual_income_source({{"source_id", "s1"}, {"name", "Rent from lodger"}, {"amount", 600},
                                                {"frequency", "monthly"}}));
  const IncomeSources sources = collect_income_sources({}, Value::object());
  EXPECT_EQ(sources.stream_count, 0u);
  ASSERT_EQ(sources.items.size(), 1u);
  EXPECT_EQ(sources.items[0]["name"], "Rent from lodger");
  EXPECT_EQ(sources.items[0]["amount"], 600.0);
}

TEST_F(PlannerLists, RecurringChargeReadsAmountTextsAndFrequencies) {
  struct Case {
    Value amount;
    Value frequency;
    // An empty optional means that the charge gives no item at all, unlike a manual income row,
    // which stays in the list with 0.
    std::optional<double> base;  // none: no item
    double monthly;
  };
  // Leading dollar signs are removed and the rest must be a plain number, so a sign before the
  // dollar, a trailing unit, a leading space or a thousands comma all give no item, and neither
  // does zero. Annual 49.99 over 12 rounds to 4.17. Frequencies match by exact case: "Weekly" is
  // not "weekly", so 12 counts as a monthly amount.
  const std::vector<Case> cases = {
      {"$$49.99", "annual", 49.99, 4.17},
      {-20, "weekly", 20, 86.67},
      {"$14.95", "monthly", 14.95, 14.95},
      {"$12.00", "Weekly", 12, 12},
      {"-$5", "monthly", std::nullopt, 0},
      {"12 USD", "monthly", std::nullopt, 0},
      {"", "monthly", std::nullopt, 0},
      {" 12", "monthly", std::nullopt, 0},
      {"1,234.00", "monthly", std::nullopt, 0},
      {nullptr, "monthly", std::nullopt, 0},
      {"$0.00", "monthly", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::dump(c.amount) + " " + json::dump(c.frequency));
    const Value charge = {{"merchant", "ACME GYM"}, {"amount", c.amount}, {"frequency", c.frequency}};
    const auto item = recurring_charge_to_item(charge, Value::object());
    // The assertion comes before the skip, so a charge that is wrongly dropped fails here rather
    // than being passed over.
    ASSERT_EQ(item.has_value(), c.base.has_value());
    if (!item) continue;
    EXPECT_DOUBLE_EQ((*item)["base_amount"].get<double>(), *c.base);
    EXPECT_EQ((*item)["amount"].get<double>(), c.monthly);
    EXPECT_EQ((*item)["amount"], (*item)["monthly_amount"]);
    // The frequency is handed on as written, even where it was not recognised and the amount was
    // taken as monthly.
    EXPECT_EQ((*item)["frequency"], c.frequency);
  }
  // A charge needs a merchant: a missing one and a null one both give no item, even with a valid
  // amount.
  EXPECT_FALSE(recurring_charge_to_item({{"amount", 10}}, Value::object()));
  EXPECT_FALSE(recurring_charge_to_item({{"merchant", nullptr}, {"amount", 10}}, Value::object()));

  const auto item = recurring_charge_to_item(
      {{"merchant", "NETFLIX"}, {"amount", 15.49}, {"category", "Entertainment"},
       {"is_essential", "yes"}, {"cancellable", false}, {"last_charged", "2026-01-03"}},
      Value::object());
  ASSERT_TRUE(item);
  // The exact size makes a field added to or lost from the item show up here.
  EXPECT_EQ(item->size(), 14u);
  EXPECT_EQ((*item)["name"], "Netflix");
  EXPECT_EQ((*item)["frequency"], "monthly");
  // The text "yes" is not a boolean, so the flag falls back to false.
  EXPECT_EQ((*item)["is_essential"], false);
  EXPECT_EQ((*item)["cancellable"], false);
  EXPECT_EQ((*item)["is_active"], true);
  EXPECT_EQ((*item)["last_charged"], "2026-01-03");
  EXPECT_EQ((*item)["next_expected"], "");
  EXPECT_EQ((*item)["source"], "detected");
}

TEST_F(PlannerLists, ActiveListDropsOnlyBooleanFalseAndSortsStably) {
  // A is dropped for its boolean false, while B's text "false" does not count as one. E goes
  // because its amount cannot be read. C leads with 30, and B and D, equal at 10, keep their input
  // order.
  const Value report = {{"recurring_charges",
                         {{{"merchant", "A"}, {"amount", 10}, {"is_active", false}},
                          {{"merchant", "B"}, {"amount", 10}, {"is_active", "false"}},
                          {{"merchant", "C"}, {"amount", 30}},
                          {{"merchant", "D"}, {"amount", 10}, {"is_active", true}},
                          {{"merchant", "E"}, {"amount", "abc"}}}}};
  const auto items = build_active_recurring_list(report, Value::object());
  EXPECT_EQ(names_of(items), (std::vector<std::string>{"C", "B", "D"}));
  // B's text is not passed on: the item carries a real boolean, true.
  EXPECT_EQ(items[1]["is_active"], true);
  EXPECT_TRUE(build_active_recurring_list(Value::object(), Value::object()).empty());
  // A recurring_charges that is not a list is treated like a missing one and gives an empty list.
  EXPECT_TRUE(build_active_recurring_list({{"recurring_charges", "x"}}, Value::object()).empty());
}

}  // namespace
}  // namespace kiru::analysis
