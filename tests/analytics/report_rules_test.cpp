/*
 * Runs the small helpers behind the analytics reports on fixed inputs and compares their exact
 * results, from month windows and merchant visits to the money and percent texts of report items.
 * Each test builds its own data and shares no state with the others, so they can run in any order.
 * Several JSON inputs leave a field out or give it the wrong type, because the helpers are
 * expected to pass over such a value or count it as zero, not to fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/anomaly_rules.h"
#include "analytics/anomaly_rules_testing.h"
#include "analytics/cluster_rules.h"
#include "analytics/name_cleaning.h"
#include "analytics/name_cleaning_testing.h"
#include "analytics/report_helpers.h"
#include "analytics/report_items.h"

namespace kiru::analytics {
namespace {

using json::Value;
using Texts = std::vector<std::string>;

TEST(MonthWindows, PreviousMonthsLatestFirst) {
  Texts months = {"2024-01", "2023-11", "2024-03", "2023-12"};
  // Year-month text with zero padding sorts in calendar order, so a plain text sort is enough to
  // put 2023-12 before 2024-01.
  sort_texts_asc(months);
  EXPECT_EQ(months, (Texts{"2023-11", "2023-12", "2024-01", "2024-03"}));
  EXPECT_EQ(previous_months(months, "2024-03", 3), (Texts{"2024-01", "2023-12", "2023-11"}));
  // Asking for six months when three come earlier gives just those three, with no padding, and the
  // named month itself is left out.
  EXPECT_EQ(previous_months(months, "2024-03", 6), (Texts{"2024-01", "2023-12", "2023-11"}));
  EXPECT_EQ(previous_months(months, "2024-01", 1), (Texts{"2023-12"}));
  EXPECT_TRUE(previous_months(months, "2024-03", 0).empty());
  EXPECT_TRUE(previous_months({}, "2024-03", 3).empty());
}

TEST(MerchantVisits, DateOrderAndMonthSplit) {
  std::vector<MerchantVisit> visits = {{"2024-05", 1, "2024-05-20"},
                                       {"2024-03", 2, "2024-03-02"},
                                       {"2024-05", 3, "2024-05-01"},
                                       {"2024-03", 4, "2024-03-02"}};
  sort_visits_by_date(visits);
  std::vector<double> amounts;
  for (const auto& v : visits) amounts.push_back(v.amount);
  // The amounts serve as row labels. Visits 2 and 4 share a date and must stay in input order, so
  // the sort has to be stable.
  EXPECT_EQ(amounts, (std::vector<double>{2, 4, 3, 1}));
  EXPECT_EQ(visits_in_month(visits, "2024-05").size(), 2u);
  // Relies on the sort above: the first visit outside May is the earlier of the two tied March
  // rows.
  EXPECT_EQ(visits_not_in_month(visits, "2024-05").front().amount, 2);
  EXPECT_TRUE(visits_not_in_month({{"2024-05", 1, "2024-05-20"}}, "2024-05").empty());
}

TEST(KeepFirstPerTitle, DropsLaterRepeatsExactly) {
  std::vector<Anomaly> findings = {{"Dining up", "", "", 1, 0.9},
                                   {"Cafe is back", "", "", 2, 0.8},
                                   {"Dining up", "", "", 3, 0.7},
                                   {"dining up", "", "", 4, 0.6}};
  // Titles are compared byte for byte, so the lower-case "dining up" survives while the third
  // finding goes.
  keep_first_per_title(findings);
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[0].amount, 1);
  EXPECT_EQ(findings[2].title, "dining up");
}

TEST(TopMerchantNames, LargestTotalsFirst) {
  const std::vector<TotalPair> entries = {{"Cafe", 12}, {"Grocer", 80}, {"Deli", 30}};
  EXPECT_EQ(top_merchant_names(entries, 2), (Texts{"Grocer", "Deli"}));
  EXPECT_EQ(top_merchant_names(entries, 5), (Texts{"Grocer", "Deli", "Cafe"}));
  EXPECT_TRUE(top_merchant_names({}, 2).empty());
}

TEST(CapitalizeWords, KeepsTheRestOfEachWord) {
  // Runs of blanks, including the wide space U+3000, shrink to one and vanish at both ends. Just
  // the first character of a word changes, and it may grow, as ß becomes SS.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"  corner's   PIZZA ", "Corner's PIZZA"},
      {"ßeta", "SSeta"},
      {"école mIXed", "École MIXed"},
      {"7-eleven", "7-eleven"},
      {" \t\u3000", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(capitalize_words(c.input), c.expected) << c.input;
}

TEST(ClusterRules, TextsTakenFromTheObjects) {
  const ReportItems cluster = {
      {{"parsed_merchant", "Corner Cafe"},
       {"description", "FLOOR & TILE CO #12"},
       {"date", "2024-06-03"}},
      {{"parsed_merchant", "Book Shop"}, {"description", 12}, {"date", "2024-05-28"}},
      {{"parsed_merchant", "Corner Cafe"}, {"date", 20240601}},
      {{"description", "ÉCOLE Fee"}},
  };
  // Names come back distinct and in ascending order, since the first object holds Corner Cafe.
  EXPECT_EQ(cluster_merchant_names(cluster), (Texts{"Book Shop", "Corner Cafe"}));
  // Lowering touches ASCII letters alone, so É stays a capital. The numeric description and the
  // missing one yield no entry.
  EXPECT_EQ(lowercase_descriptions(cluster), (Texts{"floor & tile co #12", "École fee"}));
  // Dates keep the order of the objects, and the number 20240601 is skipped because it is not
  // text.
  EXPECT_EQ(cluster_dates(cluster), (Texts{"2024-06-03", "2024-05-28"}));
  EXPECT_TRUE(cluster_merchant_names({}).empty());
}

TEST(ReportHelpers, MaxTextCloneAndLowercase) {
  EXPECT_EQ(max_text("2024-02", Texts{"2023-12", "2024-05", "2024-01"}), "2024-05");
  EXPECT_EQ(max_text("2024-02", Texts{}), "2024-02");

  const Value a = {{"x", Value::array({1, 2})}};
  const Value b = "text";
  // The same pointer appears twice to show that repeats are copied again, not merged.
  const std::vector<const Value*> refs = {&a, &b, &a};
  const auto copies = clone_json_values(refs);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0], a);
  EXPECT_EQ(copies[1], b);

  // Starts with text in the buffer to prove that the helper appends and does not overwrite.
  std::string out = "pre:";
  push_ascii_lowercase("ABC É z", out);
  EXPECT_EQ(out, "pre:abc É z");
}

TEST(RecurringSummary, CountsOnlyBooleanTrueAsActive) {
  const ReportItems charges = {
      {{"annual_cost", "$120.00"}, {"is_active", true}},
      {{"annual_cost", "$60.00"}, {"is_active", "true"}},
      {{"annual_cost", "$600.00"}, {"is_active", 1}},
      {{"annual_cost", "$50.00"}},
      {{"annual_cost", 30}, {"is_active", true}},
      {{"annual_cost", "$-12.00"}, {"is_active", false}},
      {{"annual_cost", "$nan"}, {"is_active", true}},
  };
  // Rows one, five and seven are active. The numeric cost 30 and "$nan" both add zero, leaving
  // 120.00 a year, or 120 / 12 = 10.00 a month.
  EXPECT_EQ(recurring_charge_summary(charges),
            Value::parse(R"({"count":3,"total_active":3,"total_all":7,)"
                         R"("total_annual_cost":"$120.00","total_monthly_cost":"$10.00"})"));
  EXPECT_EQ(recurring_charge_summary({}),
            Value::parse(R"({"count":0,"total_active":0,"total_all":0,)"
                         R"("total_annual_cost":"$0.00","total_monthly_cost":"$0.00"})"));
}

TEST(CategorySpendingItem, MoneyAndPercentTexts) {
  EXPECT_EQ(category_spending_item("Food & Dining", 90, 2, 90),
            Value::parse(R"({"amount":"$90.00","category":"Food & Dining",)"
                         R"("percentage":"100.0%","transaction_count":2})"));
  EXPECT_EQ(category_spending_item("A", 1, 1, 3)["percentage"], "33.3%");
  // A total of zero or less gives 0.0%, which avoids dividing by zero and a share with a flipped
  // sign.
  EXPECT_EQ(category_spending_item("A", 1, 1, 0)["percentage"], "0.0%");
  EXPECT_EQ(category_spending_item("A", 1, 1, -5)["percentage"], "0.0%");
  EXPECT_EQ(category_spending_item("A", -1, 1, 4)["percentage"], "-25.0%");
}

TEST(DuplicateGroupSavings, AllButTheDearest) {
  const auto group = [](std::vector<Value> costs) {
    ReportItems charges;
    for (auto& c : costs) {
      Value charge = Value::object();
      // A null cost leaves the key out, so the charge has no annual_cost at all.
      if (!c.is_null()) charge["annual_cost"] = c;
      charges.push_back(std::move(charge));
    }
    return charges;
  };
  // Savings are the sum less the largest cost: 120 + 60 + 180 - 180 = 180.
  EXPECT_EQ(duplicate_group_savings(group({"$120.00", "$60.00", "$180.00"})), "$180.00");
  EXPECT_EQ(duplicate_group_savings(group({"$50.00", "$50.00"})), "$50.00");
  // The missing cost counts as zero, so 30 + 0 - 30 leaves nothing to save.
  EXPECT_EQ(duplicate_group_savings(group({"$30.00", nullptr})), "$0.00");
  EXPECT_EQ(duplicate_group_savings(group({"$120.00", "$100.00", "$50.00"})), "$150.00");
  // Repeated dollar signs are skipped, but a number that is not text and an amount with a
  // thousands comma both read as zero.
  EXPECT_EQ(annual_costs_of_services(group({"$$7", 45, "$1,200.00"})),
            (std::vector<double>{7, 0, 0}));
}

}  // namespace
}  // namespace kiru::analytics
