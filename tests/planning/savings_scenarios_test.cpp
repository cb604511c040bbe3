/*
 * Feeds small hand-written reports to the savings report and compares the suggestions, their order
 * and the lists that come back. Helper functions build single entries, SavingsParts gathers them,
 * and savings_report wraps them in the source reports that assemble_savings_report reads. Amounts
 * go in as dollar text; the annual impacts come out as numbers, and the suggestions are sorted by
 * them, largest first. The last test leaves the report aside and checks the date filter for
 * category spending under a fixed clock.
 */
#include "planning/savings/savings_scenarios.h"
#include "planning/savings/savings_scenarios_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/time.h"
#include "support/env.h"
#include "support/clock.h"

namespace kiru::planning {
namespace {

using json::Value;

// The yearly cost is given apart from the amount and need not be twelve times it. Suggestions take
// their saving from the yearly cost, so tests vary that and leave the amount at its default.
Value charge(std::string merchant, std::string annual_cost, std::string amount = "$15.99", bool cancellable = true) {
  return Value{{"merchant", merchant},
               {"amount", amount},
               {"annual_cost", annual_cost},
               {"frequency", "monthly"},
               {"cancellable", cancellable},
               {"is_active", true}};
}
Value drip(std::string merchant, std::string annual, std::string monthly) {
  return Value{{"merchant", merchant}, {"annual_total", annual}, {"monthly_total", monthly}, {"frequency_per_month", 8}};
}
Value category_entry(std::string name, std::string amount) { return Value{{"category", name}, {"amount", amount}}; }

// The empty defaults let a test name just the lists it needs.
struct SavingsParts {
  std::vector<Value> charges = {};
  std::vector<Value> drips = {};
  std::vector<Value> groups = {};
  std::vector<Value> categories = {};
};

// Each source report is present even when its list is empty, so a test changes the entries and
// never the shape of the input.
Value savings_report(const SavingsParts& p, const analysis::MerchantProfileLookup& lookup = {}) {
  SavingsSources s;
  s.recurring_report = Value{{"recurring_charges", p.charges}};
  s.drip_report = Value{{"drip_charges", p.drips}};
  s.duplicate_report = Value{{"duplicate_groups", p.groups}};
  s.category_report = Value{{"spending_by_category", p.categories}};
  return assemble_savings_report(s, lookup);
}

// Keeps the order of the report, so comparing these texts also checks the sorting.
std::vector<std::string> details(const Value& report) {
  std::vector<std::string> out;
  for (const auto& s : report["suggested_scenarios"]) out.push_back(s["detail"].get<std::string>());
  return out;
}

TEST(SavingsScenarios, ImpactsAreWrittenToTheCent) {
  // 30 % of $954.73 a month over a year is 3437.028.
  Value r = savings_report({.categories = {category_entry("Dining", "$954.73")}});
  ASSERT_EQ(r["suggested_scenarios"].size(), 1u);
  // The dump shows the number as it is written out, so leftover digits would be seen. Rounding has
  // to come last: a monthly cut rounded first to 286.42 would give 3437.04 a year.
  EXPECT_EQ(json::dump(r["suggested_scenarios"][0]["annual_impact"]), "3437.03");
}

TEST(SavingsScenarios, EachKindWithItsThreshold) {
  Value group{{"functional_group", "streaming"},
              {"potential_savings", "$180.00"},
              // The dearest first, as the recurring report orders them: the cheaper
              // one is dropped, and the saving is what it costs.
              {"services", Value::array({Value{{"merchant", "HULU"}, {"annual_cost", "$215.88"}},
                                         Value{{"merchant", "NETFLIX"}, {"annual_cost", "$180.00"}}})},
              {"category", "Entertainment"},
              {"count", 2}};
  // A group with one service has nothing to drop, so it brings no suggestion however large its
  // stated savings are.
  Value lone{{"functional_group", "music"}, {"potential_savings", "$500.00"}, {"services", Value::array({Value{}})}};
  // The lists pair an entry that qualifies with one that does not: $200.00 against $199.99 for
  // habits and $100.00 against $99.99 for categories. Among the charges $49.99 a year is too
  // little.
  Value r = savings_report({.charges = {charge("GYM", "$191.88"), charge("APP", "$49.99", "$4.17")},
                            .drips = {drip("CAFE", "$200.00", "$16.67"), drip("BAKERY", "$199.99", "$16.67")},
                            .groups = {group, lone},
                            .categories = {category_entry("Dining", "$100.00"), category_entry("Shopping", "$99.99")}});
  using Texts = std::vector<std::string>;
  // 30% of $100 is $30 a month or $360 a year, $191.88 is shown as $192, and $210 is the habit's
  // $200 with 5% added.
  EXPECT_EQ(details(r), (Texts{"Currently $100.00/mo — save $360/yr", "$16.67/mo — $210/yr if invested",
                               "$15.99 monthly — save $192/yr", "2 overlapping services — save $180/yr"}));
  const Value& s = r["suggested_scenarios"];
  EXPECT_EQ(s[0]["annual_impact"], 360.0);
  EXPECT_EQ(s[0]["scenario"], (Value{{"direction", "Forward"}, {"scenario_type", "ReduceSpending"},
                                     {"category", "Dining"}, {"amount", 30.0}}));
  EXPECT_EQ(s[0]["label"], "Cut Dining by 30%");
  // The impact used for sorting is the plain yearly total of 200; the invested figure of 210 stays
  // in the text.
  EXPECT_EQ(s[1]["annual_impact"], 200.0);
  EXPECT_EQ(s[1]["scenario"]["scenario_type"], "InvestInstead");
  EXPECT_EQ(s[2]["label"], "Cancel GYM");
  EXPECT_EQ(s[3]["annual_impact"], 180.0);
  EXPECT_EQ(s[3]["label"], "Drop duplicate streaming service");
  EXPECT_EQ(s[3]["scenario"]["merchant"], "NETFLIX");
  // Every list is still there in full, without the dropped keys.
  EXPECT_EQ(r["cancellable_subscriptions"].size(), 2u);
  EXPECT_EQ(r["drip_habits"].size(), 2u);
  EXPECT_FALSE(r["duplicate_services"][0].contains("count"));
  // The entry keeps the amount as text and adds the parsed number beside it.
  EXPECT_EQ(r["top_spending_categories"][0],
            (Value{{"category", "Dining"}, {"monthly_amount", "$100.00"}, {"monthly_amount_raw", 100.0}}));
  EXPECT_EQ(r["income_sources"], Value::array());
}

TEST(SavingsScenarios, MerchantsSuggestedOnceAndTheTwelveLargestKept) {
  // CAFE is both a charge and a habit, and the habit takes the suggestion although the charge
  // costs more. The second GYM charge is dropped as a repeat, and OLD cannot be cancelled.
  Value r = savings_report({.charges = {charge("CAFE", "$500.00"), charge("GYM", "$300.00"), charge("GYM", "$300.00"),
                                        charge("OLD", "$900.00", "$75.00", false)},
                            .drips = {drip("CAFE", "$250.00", "$20.83")}});
  using Texts = std::vector<std::string>;
  // 5% on top of 250 is 262.5, and the text shows 262.
  EXPECT_EQ(details(r), (Texts{"$15.99 monthly — save $300/yr", "$20.83/mo — $262/yr if invested"}));
  // Repeats are removed from the suggestions but not from this list: CAFE and both GYM charges
  // remain, without OLD.
  EXPECT_EQ(r["cancellable_subscriptions"].size(), 3u);

  SavingsParts many;
  // Three entries tie at 600, the habit, M0 and M1, and the rest tie at 100. Ties keep the order
  // in which suggestions are made, habits before charges, so the twelve places go to the habit and
  // M0 to M10.
  for (int i = 0; i < 15; ++i) many.charges.push_back(charge("M" + std::to_string(i), i < 2 ? "$600.00" : "$100.00"));
  many.drips = {drip("DRIP", "$600.00", "$50.00")};
  Value big = savings_report(many);
  const Value& s = big["suggested_scenarios"];
  ASSERT_EQ(s.size(), 12u);
  EXPECT_EQ(s[0]["source"], "drip_spending");
  EXPECT_EQ(s[1]["scenario"]["merchant"], "M0");
  EXPECT_EQ(s[2]["scenario"]["merchant"], "M1");
  EXPECT_EQ(s[11]["scenario"]["merchant"], "M10");
}

TEST(SavingsScenarios, CategoryListLeavesOutExactNamesAndStopsAtEight) {
  SavingsParts p;
  p.categories = {category_entry("Housing", "$2000.00"), category_entry("housing", "$1500.00")};
  // The excluded name has to go before the list is cut to eight. Cutting first would let Housing
  // use up a place and leave seven entries; this way housing is followed by C0 to C6.
  for (int i = 0; i < 9; ++i) p.categories.push_back(category_entry("C" + std::to_string(i), "$10.00"));
  Value r = savings_report(p);
  const Value& listed = r["top_spending_categories"];
  ASSERT_EQ(listed.size(), 8u);
  EXPECT_EQ(listed[0]["category"], "housing");
  EXPECT_EQ(listed[7]["category"], "C6");

  // The lookup is asked with the raw merchant name, and an empty answer means that no profile is
  // known.
  analysis::MerchantProfileLookup names = [](std::string_view m) -> std::optional<merchants::MerchantProfile> {
    if (m != "NFLX") return std::nullopt;
    merchants::MerchantProfile p;
    p.display_name = "Netflix";
    return p;
  };
  Value named = savings_report({.charges = {charge("NFLX", "$191.88")}}, names);
  EXPECT_EQ(named["suggested_scenarios"][0]["label"], "Cancel Netflix");
  EXPECT_EQ(named["cancellable_subscriptions"][0]["display_name"], "Netflix");
}

// Both ends count: 2024-05-16 is exactly 30 days before 2024-06-15 and stays, the day before it
// goes, and today is included. The kept rows stay in their input order.
TEST(SavingsScenarios, CategoriesCoverTheLastThirtyDays) {
  test::FixedClock clock(test::day_at(19889, std::chrono::hours(9)));
  test::EnvVar tz{"TZ", "UTC"};
  const std::vector<Value> txs = {Value{{"date", "2024-05-16"}, {"id", "30 days"}},
                                  Value{{"date", "2024-05-15"}, {"id", "31 days"}},
                                  Value{{"date", "2024-06-15"}, {"id", "today"}}};
  auto kept = transactions_of_last_30_days(txs);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["id"], "30 days");
  EXPECT_EQ(kept[1]["id"], "today");
}

}  // namespace
}  // namespace kiru::planning
