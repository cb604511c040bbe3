/*
 * Checks the orderings used for report lists: money, percentages, dates, suspicion levels, plain
 * numbers and findings. Each sort works in place and keeps the input order of equal elements, so
 * most tests give their items a tag or label and compare the resulting sequence. Values that can't
 * be read, are missing or are not-a-number get a fixed key, 0 for amounts and empty text for
 * dates. This matters because comparing a raw NaN would break the consistent order that sorting
 * algorithms require.
 */
#include "analytics/orderings.h"
#include "analytics/orderings_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analytics/anomaly_rules.h"

namespace kiru::analytics {
namespace {

using json::Value;

// The `member` of each item, written as JSON ("missing" for an absent member).
std::vector<std::string> column(const ReportItems& items, const char* member) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    // Dumped strings keep their quotes, so the text "7" and the number 7 stay distinguishable in
    // the expected lists.
    out.push_back(item.contains(member) ? json::dump(item[member]) : "missing");
  }
  return out;
}

// The tag is the item's position in the input. After a sort it shows where each item came from,
// which is how ties are checked.
ReportItems items_of(const char* member, const std::vector<Value>& values) {
  ReportItems items;
  int tag = 0;
  for (const auto& v : values) {
    Value item = {{"tag", tag++}};
    // A discarded value leaves the member out altogether and the item has its tag alone.
    if (!v.is_discarded()) item[member] = v;
    items.push_back(std::move(item));
  }
  return items;
}

// Marks an absent member in the tables. Null would not do, since it is a value that a member can
// really hold.
const Value MISSING = Value::value_t::discarded;

// The expected tags are input positions in sorted order: {1, 2, 0} means that the second key comes
// first.
struct MoneyOrderCase {
  const char* name;
  std::vector<Value> keys;
  std::vector<int> expected_tags;
};

// In the second case the keys read as 0, -12, 0.01, 0 and 40, which gives 4, 2, then the tied 0
// and 3, then 1. Compared as texts, "$95.50" would beat "$120.00" in the first case.
TEST(MoneyOrderings, LargestFirstByTheTextsAsNumbers) {
  const MoneyOrderCase cases[] = {
      {"numbers, not texts", {"$12.00", "$120.00", "$95.50"}, {1, 2, 0}},
      {"a JSON number and a missing key count as 0",
       {500, "$-12.00", "$0.01", MISSING, "$$40.00"},
       {4, 2, 0, 3, 1}},
      {"equal to the cent keep their order", {"$100.00", "$100.00", "$1200.00"}, {2, 0, 1}},
      {"nan counts as 0, inf first, -inf last",
       {"$nan", "$-inf", "$1.00", "$inf", MISSING, "$-1.00"},
       {3, 2, 0, 4, 5, 1}},
      {"unreadable texts count as 0", {"$1,200.00", "$ 5", "-$3.00", "$2"}, {3, 0, 1, 2}},
      {"empty", {}, {}},
      {"one", {"$1"}, {0}},
  };
  for (const auto* member : {"annual_cost", "annual_total", "potential_savings", "amount"}) {
    for (const auto& c : cases) {
      auto items = items_of(member, c.keys);
      // Comparing two const char* would compare addresses, so the name is made a string before it
      // selects the one sort to run.
      const std::string m = member;
      if (m == "annual_cost") sort_by_annual_cost_desc(items);
      if (m == "annual_total") sort_by_annual_total_desc(items);
      if (m == "potential_savings") sort_by_potential_savings_desc(items);
      if (m == "amount") sort_by_amount_desc(items);
      std::vector<int> tags;
      for (const auto& item : items) tags.push_back(item["tag"].get<int>());
      EXPECT_EQ(tags, c.expected_tags) << member << ": " << c.name;
    }
  }
}

// An unstable sort may still keep ties in order on a short list, because common implementations
// use insertion sort there. With 45 items and seven different amounts, each amount occurs six or
// seven times and lost ties would show.
TEST(MoneyOrderings, LongListsFollowTheSameRule) {
  ReportItems items;
  for (int i = 0; i < 45; ++i) items.push_back({{"amount", format_dollars(i % 7)}, {"tag", i}});
  sort_by_amount_desc(items);
  for (size_t i = 1; i < items.size(); ++i) {
    const double prev = money_sort_key(items[i - 1], "amount");
    const double cur = money_sort_key(items[i], "amount");
    ASSERT_GE(prev, cur);
    if (prev == cur) {
      EXPECT_LT(items[i - 1]["tag"].get<int>(), items[i]["tag"].get<int>());
    }
  }
}

// The keys are 9, 12, 15, 7, 0, 0 and -2. The blank in "3 %" makes it unreadable, so it ties with
// "nan%" at 0 and both stay ahead of the negative one.
TEST(PercentOrdering, TwelveBeforeNine) {
  auto items = items_of("increase_pct", {"9%", "12%", "15%%", "+7%", "3 %", "nan%", "-2%"});
  sort_by_increase_pct_desc(items);
  EXPECT_EQ(column(items, "increase_pct"),
            (std::vector<std::string>{"\"15%%\"", "\"12%\"", "\"9%\"", "\"+7%\"", "\"3 %\"",
                                      "\"nan%\"", "\"-2%\""}));
}

TEST(DateOrderings, ByTextNewestOrEarliestFirst) {
  // The number 7 is no text and counts as an empty date, so it ties with "" and stays behind it.
  auto fees = items_of("date", {"2024-05-02", "2024-05-10", "", "2024-04-30", "2024-05-02", 7});
  sort_by_date_desc(fees);
  EXPECT_EQ(column(fees, "date"),
            (std::vector<std::string>{"\"2024-05-10\"", "\"2024-05-02\"", "\"2024-05-02\"",
                                      "\"2024-04-30\"", "\"\"", "7"}));
  EXPECT_EQ(column(fees, "tag")[1], "0");  // same date: input order
  EXPECT_EQ(column(fees, "tag")[2], "4");

  // Dates are compared byte by byte and not as calendar days. At the first difference "5" is
  // greater than "0", so 9 May passes for newer than 10 May. Callers need zero-padded dates for a
  // true order.
  auto odd = items_of("date", {"2024-05-10", "2024-5-9"});
  sort_by_date_desc(odd);
  EXPECT_EQ(column(odd, "date")[0], "\"2024-5-9\"");

  auto flagged = items_of("date", {"2024-02-10", "2024-01-05", MISSING});
  // An absent date counts as empty text, which is smaller than any date and so comes first in
  // ascending order.
  sort_by_date_asc(flagged);
  EXPECT_EQ(column(flagged, "date"),
            (std::vector<std::string>{"missing", "\"2024-01-05\"", "\"2024-02-10\""}));
}

TEST(TextOrderings, UnsignedBytesShorterFirst) {
  std::vector<std::string> texts = {"2024-03-15", "2024-01-02", " 2024-09-01",
                                    "2024-02-20", "\xc3\xa9",   "2024-02"};
  // A blank sorts before digits, and a text sorts before its own extensions, as "2024-02" before
  // "2024-02-20". Bytes above 127 must be compared as unsigned; as signed characters they would be
  // negative and "\xc3\xa9" would move to the front.
  sort_texts_asc(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{" 2024-09-01", "2024-01-02", "2024-02", "2024-02-20",
                                             "2024-03-15", "\xc3\xa9"}));

  // A type local to this test is accepted, so the sort works on element types other than the
  // program's own and reads their date member.
  struct Charge {
    std::string date;
    int tag;
  };
  std::vector<Charge> charges = {{"2024-03-15", 0}, {"2024-03-05", 1}, {"2024-02-28", 2},
                                 {"2024-03-05", 3}, {"2024-3-5", 4},   {"2024-12-01", 5}};
  sort_charges_by_date(charges);
  std::vector<int> tags;
  for (const auto& c : charges) tags.push_back(c.tag);
  EXPECT_EQ(tags, (std::vector<int>{2, 1, 3, 0, 5, 4}));
}

// HIGH comes first and MEDIUM second. All the rest share one rank: LOW, the lower-case "high", the
// number 0 and the missing level. Within it the total alone decides, so 1000 goes before 900, 120,
// 95 and 50.
TEST(ClusterOrdering, LevelThenTotal) {
  ReportItems items = {
      {{"suspicion", "MEDIUM"}, {"total_amount", "$500.00"}},
      {{"suspicion", "HIGH"}, {"total_amount", "$20.00"}},
      {{"suspicion", "LOW"}, {"total_amount", "$900.00"}},
      {{"suspicion", "high"}, {"total_amount", "$1000.00"}},
      {{"total_amount", "$50.00"}},
      {{"suspicion", 0}, {"total_amount", "$95.00"}},
      {{"suspicion", "LOW"}, {"total_amount", "$120.00"}},
  };
  sort_clusters_by_suspicion(items);
  EXPECT_EQ(column(items, "total_amount"),
            (std::vector<std::string>{"\"$20.00\"", "\"$500.00\"", "\"$1000.00\"", "\"$900.00\"",
                                      "\"$120.00\"", "\"$95.00\"", "\"$50.00\""}));
}

TEST(NumberOrderings, LargestFirstNanAsZero) {
  // NaN is treated as 0 for the comparison alone; the element itself stays NaN in the sorted list.
  std::vector<double> numbers = {180, std::nan(""), -1, 120, -0.0, 60};
  sort_numbers_desc(numbers);
  EXPECT_EQ(numbers[0], 180);
  EXPECT_EQ(numbers[1], 120);
  EXPECT_EQ(numbers[2], 60);
  EXPECT_TRUE(std::isnan(numbers[3]));  // as 0, and before -0 by input order
  EXPECT_EQ(numbers[4], 0);
  EXPECT_EQ(numbers[5], -1);

  // The unrounded totals decide, so Shops with 120.004 precedes Dining with 120.001. Rent counts
  // as 0 and ties with Zero.
  std::vector<TotalPair> pairs = {
      {"Dining", 120.001}, {"Rent", std::nan("")}, {"Shops", 120.004}, {"Gas", -3}, {"Zero", 0}};
  sort_pairs_by_total_desc(pairs);
  std::vector<std::string> labels;
  for (const auto& p : pairs) labels.push_back(p.first);
  EXPECT_EQ(labels, (std::vector<std::string>{"Shops", "Dining", "Rent", "Zero", "Gas"}));
}

// Equal confidence is settled by the larger amount: b with 300 goes before a with 40. In "d" both
// numbers are NaN and count as 0, so it ties with e on confidence and loses on amount, 0 against
// 5.
TEST(FindingOrdering, ConfidenceThenAmount) {
  std::vector<Anomaly> findings = {
      {"a", "", "top_visits", 40, 0.9},
      {"b", "", "mom_spike", 300, 0.9},
      {"c", "", "dormant_return", 10, 0.95},
      {"d", "", "biggest_charge", std::nan(""), std::nan("")},
      {"e", "", "biggest_charge", 5, 0.0},
  };
  sort_findings_by_confidence(findings);
  std::vector<std::string> titles;
  for (const auto& f : findings) titles.push_back(f.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"c", "b", "a", "e", "d"}));
}

// Takes the list by value, so the sort works on a copy and the caller's list keeps its order.
std::vector<std::string> labels_after_total_sort(std::vector<TotalPair> pairs) {
  sort_pairs_by_total_desc(pairs);
  std::vector<std::string> labels;
  for (const auto& p : pairs) labels.push_back(p.first);
  return labels;
}

TEST(SortTotalsDesc, LargestFirstEqualTotalsInListOrder) {
  using Labels = std::vector<std::string>;
  constexpr double INF = std::numeric_limits<double>::infinity();
  EXPECT_EQ(labels_after_total_sort({{"A", 5}, {"B", 10}, {"C", 5}}), (Labels{"B", "A", "C"}));
  EXPECT_EQ(labels_after_total_sort({{"X", -3}, {"Y", 0}}), (Labels{"Y", "X"}));
  EXPECT_EQ(labels_after_total_sort({}), Labels{});
  EXPECT_EQ(labels_after_total_sort({{"only", 1}}), Labels{"only"});
  EXPECT_EQ(labels_after_total_sort({{"nan", std::nan("")},
                               {"neg", -1},
                               {"inf", INF},
                               {"zero", -0.0},
                               {"-inf", -INF},
                               {"pos", 1}}),
            (Labels{"inf", "pos", "nan", "zero", "neg", "-inf"}));
  // The totals repeat 0, 1, 2. Those with 2 lead in input order, 2, 5, 8 and so on, and the last
  // with 0 is 27.
  std::vector<TotalPair> many;
  for (int i = 0; i < 30; ++i) many.push_back({std::to_string(i), static_cast<double>(i % 3)});
  const auto labels = labels_after_total_sort(many);
  EXPECT_EQ(labels.front(), "2");
  EXPECT_EQ(labels[1], "5");
  EXPECT_EQ(labels.back(), "27");
}

// In descending order the full dates of March come before the bare "2026-03", which is their
// beginning and therefore smaller. The equal labels keep their input order, 3 before 5.
TEST(LabelAndMerchantOrderings, LabelsDescendingAndMerchantTotals) {
  std::vector<LabelValue> days{{"2026-02-28", 1}, {"2026-03-10", 2}, {"2026-03-02", 3}, {"2026-03", 4}, {"2026-03-02", 5}};
  sort_pairs_by_label_desc(days);
  std::vector<double> values;
  for (const auto& d : days) values.push_back(d.second);
  EXPECT_EQ(values, (std::vector<double>{2, 3, 5, 4, 1}));

  std::vector<MerchantTotal> merchants{{"M1", 20.0, 3}, {"M2", 20.0, 9}, {"M3", 45.5, 1}, {"M4", std::nan(""), 2},
                                       {"M5", -1.0, 1}};
  // M1 and M2 have equal totals and stay as given although M2 has the larger third member, so that
  // member does not break ties. M4 counts as 0 and stays above the negative M5.
  sort_merchant_totals_desc(merchants);
  std::vector<std::string> names;
  for (const auto& m : merchants) names.push_back(m.merchant);
  EXPECT_EQ(names, (std::vector<std::string>{"M3", "M1", "M2", "M4", "M5"}));
}

}  // namespace
}  // namespace kiru::analytics
