/*
 * Checks the anomaly detectors on short charge lists held in memory, without a store or a clock.
 * Each list becomes transactions plus an intelligence map joined by id, goes through
 * detect_anomalies, and the ranked findings are then searched by kind or compared in order. The
 * months come from the rows themselves, so the newest usable row decides which month is current.
 * Later tests require the same findings from the overload that reads only row categories and from
 * the one that reuses a kept pass over the rows. The last tests cover name shortening, month
 * parsing and the JSON form of a finding.
 */
#include "analytics/anomalies.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiru::analytics {
namespace {

// One transaction of an anomaly fixture; rows are listed newest first.
struct Charge {
  // Written as YYYY-MM-DD; the detectors compare months, and the cluster rule compares whole days.
  std::string date;
  // Signed decimal text: a negative amount is money spent. It stays text so that tests can pass
  // unreadable values.
  std::string amount;
  // Empty means that the row gets no intelligence entry at all, which differs from an entry with
  // an empty category.
  std::string category;
  std::string merchant;  // the counterparty
};

// The two halves belong together: a transaction finds its intelligence through its id, so both
// must come from the same build.
struct AnomalyFixture {
  std::vector<store::CachedTransaction> txs;
  store::TxIntelligenceMap intel;
};

// Ids follow the position in the list (t0, t1 and so on), so identical charges remain separate
// rows and a test can address one row's intelligence by its index.
AnomalyFixture anomaly_fixture(const std::vector<Charge>& charges) {
  AnomalyFixture f;
  for (const auto& c : charges) {
    store::CachedTransaction t;
    // The size is read before the push below, which makes the first id t0.
    t.id = "t" + std::to_string(f.txs.size());
    t.amount = c.amount;
    t.date = c.date;
    t.counterparty = c.merchant;
    t.description = "CARD PURCHASE";
    if (!c.category.empty()) f.intel[t.id.str()] = {"expense", "", c.category, ""};
    f.txs.push_back(std::move(t));
  }
  return f;
}

// The default limit of 8 is also the number of items the command answers at most.
std::vector<Anomaly> detect(const std::vector<Charge>& charges, size_t limit = 8) {
  const AnomalyFixture f = anomaly_fixture(charges);
  return detect_anomalies(f.txs, f.intel, limit);
}

// Returns a copy because callers pass the temporary result of detect(), and a pointer or reference
// into it would dangle. With several findings of a kind the highest ranked one is returned.
std::optional<Anomaly> find_kind(const std::vector<Anomaly>& findings, std::string_view kind) {
  for (const auto& f : findings) {
    if (f.kind == kind) return f;
  }
  return std::nullopt;
}

// Keeps the order of the findings, so comparing the result also checks their ranking.
std::vector<std::string> kinds(const std::vector<Anomaly>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.kind);
  return out;
}

// April holds 100 + 80 = 180 against an average of 100 for January to March, a ratio of exactly
// 1.8, so the limit itself counts as a spike.
TEST(DetectAnomalies, MonthOverMonthSpikeNeedsTwoPriorMonthsAndRatioOneEight) {
  const std::vector<Charge> spike = {
      {"2024-04-10", "-100.00", "Food & Dining", "Cafe"},
      {"2024-04-09", "-80.00", "Food & Dining", "Bistro"},
      {"2024-03-10", "-100.00", "Food & Dining", "Cafe"},
      {"2024-02-10", "-100.00", "Food & Dining", "Cafe"},
      {"2024-01-10", "-100.00", "Food & Dining", "Cafe"},
  };
  const auto found = find_kind(detect(spike), "mom_spike");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "Dining up 1.8\u00d7 vs 3-mo avg");
  EXPECT_EQ(found->detail,
            "Food & Dining hit $180 this month, vs $100 average over the prior 3 months \u2014 "
            "Cafe, Bistro.");
  EXPECT_DOUBLE_EQ(found->score, 0.55);
  EXPECT_DOUBLE_EQ(found->amount, 180.0);

  // The ratio here is 5, far above the limit, but a single prior month gives no average to trust,
  // so nothing is reported.
  const std::vector<Charge> one_prior = {{"2024-04-10", "-500.00", "Food & Dining", "Cafe"},
                                         {"2024-03-10", "-100.00", "Food & Dining", "Cafe"}};
  EXPECT_FALSE(find_kind(detect(one_prior), "mom_spike"));
}

// Dining trails Groceries 100 to 200 in January and February and leads 300 to 200 in March. The
// lead of 100 and the two prior months both appear in the text.
TEST(DetectAnomalies, CategoryFlipReportsTheFirstTimeTheRiserLeads) {
  const std::vector<Charge> flip = {
      {"2024-03-05", "-300.00", "Food & Dining", "Cafe"},
      {"2024-03-04", "-200.00", "Groceries", "Market"},
      {"2024-02-05", "-100.00", "Food & Dining", "Cafe"},
      {"2024-02-04", "-200.00", "Groceries", "Market"},
      {"2024-01-05", "-100.00", "Food & Dining", "Cafe"},
      {"2024-01-04", "-200.00", "Groceries", "Market"},
  };
  // Dining has also tripled, so other kinds may be found beside the flip; searching by kind keeps
  // them out of this check.
  const auto found = find_kind(detect(flip), "category_flip");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "Dining overtook Groceries");
  EXPECT_EQ(found->detail,
            "Food & Dining hit $300 this month \u2014 $100 more than Groceries ($200). First time "
            "in 2 months.");
  EXPECT_DOUBLE_EQ(found->score, 0.79);

  // Ahead in one prior month already: no news.
  std::vector<Charge> led_before = flip;
  // Index 4 is the January Dining row: 250 against 200 puts Dining ahead there, although it still
  // trails in February.
  led_before[4].amount = "-250.00";
  EXPECT_FALSE(find_kind(detect(led_before), "category_flip"));
}

// Only whole months between the two charges count. From January to May these are February, March
// and April, which is enough; from January to April there are only two.
TEST(DetectAnomalies, DormantMerchantIsBackAfterThreeEmptyMonths) {
  struct Case {
    std::string back_on;
    // Without a value the case expects no finding.
    std::optional<double> score;
  };
  // The two spellings differ only in case and must still match as one merchant, otherwise the
  // older charge would not count as its history.
  for (const Case& c : {Case{"2024-05-02", 0.69}, Case{"2024-04-02", std::nullopt}}) {
    const auto found = find_kind(detect({{c.back_on, "-12.00", "Shopping", "Gym Co"},
                                         {"2024-01-02", "-12.00", "Shopping", "gym co"}}),
                                 "dormant_return");
    // This must stop the test on a mismatch, because both optionals are dereferenced below once a
    // finding is present.
    ASSERT_EQ(found.has_value(), c.score.has_value()) << c.back_on;
    if (!found) continue;
    EXPECT_EQ(found->title, "Gym Co is back");  // the first record's spelling
    EXPECT_EQ(found->detail,
              "$12.00 charge this month after 3 months of no activity. Check if this was an "
              "annual renewal or a re-enabled subscription.");
    EXPECT_DOUBLE_EQ(found->score, *c.score);
  }
}

TEST(DetectAnomalies, LargeFirstChargeFromAThresholdOf150) {
  // The April row matters: without an earlier month in the data no merchant can count as new. The
  // amount sits exactly on the threshold, which is included.
  const auto found = find_kind(detect({{"2024-05-02", "-150.00", "Shopping", "New Shop"},
                                       {"2024-05-01", "-20.00", "Shopping", "Old Shop"},
                                       {"2024-04-01", "-20.00", "Shopping", "Old Shop"}}),
                               "first_time_large");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "First charge: New Shop");
  EXPECT_EQ(found->detail,
            "$150.00 on 2024-05-02 \u2014 first time this merchant appears and the largest single "
            "charge this month (Shopping).");
  EXPECT_DOUBLE_EQ(found->score, 0.725);

  // One cent below the threshold is not reported.
  EXPECT_FALSE(find_kind(detect({{"2024-05-02", "-149.99", "Shopping", "New Shop"}}),
                         "first_time_large"));
  // Seen in an earlier month: not a first charge.
  EXPECT_FALSE(find_kind(detect({{"2024-05-02", "-400.00", "Shopping", "New Shop"},
                                 {"2024-03-02", "-1.00", "Shopping", "New Shop"}}),
                         "first_time_large"));
}

// A bill the bank writes with a new reference each month has been seen before;
// in the first month of the data nothing can be a first charge.
TEST(DetectAnomalies, NoFirstChargeForAMonthlyBillOrInTheFirstMonth) {
  // All three names differ in the reference near the end, so comparing them whole would make May's
  // bill look new. At 167.80 it is above the threshold, and only its history keeps it quiet.
  EXPECT_FALSE(find_kind(detect({{"2024-05-12", "-167.80", "Utilities & Phone", "PGANDE WEB ONLINE XVB1F2 CA"},
                                 {"2024-04-12", "-169.44", "Utilities & Phone", "PGANDE WEB ONLINE 8WJB4M CA"},
                                 {"2024-03-12", "-103.50", "Utilities & Phone", "PGANDE WEB ONLINE DMWC8S CA"}}),
                         "first_time_large"));
  // The data begins in May, so the rent of 1650.00 could be an old payment whose earlier charges
  // are simply not in the list.
  EXPECT_FALSE(find_kind(detect({{"2024-05-01", "-1650.00", "Housing", "OAKRIDGE PROPERTY MGMT"},
                                 {"2024-05-03", "-20.00", "Shopping", "Old Shop"}}),
                         "first_time_large"));
  // A new merchant after a month of other charges still is one.
  EXPECT_TRUE(find_kind(detect({{"2024-05-01", "-1650.00", "Housing", "OAKRIDGE PROPERTY MGMT"},
                                {"2024-04-03", "-20.00", "Shopping", "Old Shop"}}),
                        "first_time_large"));
}

// Only the third amount varies: 20 + 20 + 19.99 = 59.99 stays quiet, and 60.00 is reported.
TEST(DetectAnomalies, SameDayClusterFromThreeChargesTotalling60) {
  const auto cluster = [](const char* third) {
    return detect({{"2024-05-03", "-20.00", "Shopping", "Kiosk"},
                   {"2024-05-03", "-20.00", "Shopping", "Kiosk"},
                   {"2024-05-03", third, "Shopping", "Kiosk"}});
  };
  EXPECT_FALSE(find_kind(cluster("-19.99"), "same_day_cluster"));
  const auto found = find_kind(cluster("-20.00"), "same_day_cluster");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "3 charges in one day: Kiosk");
  EXPECT_EQ(found->detail,
            "3 separate charges on 2024-05-03 totalling $60.00. Worth double-checking for splits "
            "or duplicates.");
  // A small tolerance is used because the score is a computed sum whose last binary digits need
  // not match the literal.
  EXPECT_NEAR(found->score, 0.73, 1e-12);
}

// Fillers are plain facts about the current month, added when the detectors find little.
TEST(DetectAnomalies, FillersOnlyBelowThreeFindings) {
  // One spike: the three facts of the month are added.
  const std::vector<Charge> few = {
      {"2024-04-10", "-180.00", "Food & Dining", "Cafe"},
      {"2024-03-10", "-100.00", "Food & Dining", "Cafe"},
      {"2024-02-10", "-100.00", "Food & Dining", "Cafe"},
  };
  // 180 against an average of 100 is again a ratio of 1.8, this time with the minimum of two prior
  // months.
  const auto filled = detect(few);
  // The spike is the only detected anomaly here; the biggest charge and the top category fill the
  // list up to three.
  EXPECT_EQ(kinds(filled), (std::vector<std::string>{"mom_spike", "biggest_charge", "top_category"}));
  EXPECT_EQ(find_kind(filled, "top_category")->detail,
            "Food & Dining hit $180 this month, led by Cafe \u2014 your largest category.");

  // A spike, a flip and a cluster: no filler, though all three would qualify.
  const std::vector<Charge> three = {
      {"2024-04-10", "-150.00", "Food & Dining", "Cafe"},
      {"2024-04-10", "-150.00", "Food & Dining", "Cafe"},
      {"2024-04-10", "-150.00", "Food & Dining", "Cafe"},
      {"2024-04-10", "-150.00", "Food & Dining", "Cafe"},
      {"2024-04-09", "-100.00", "Groceries", "Market"},
      {"2024-03-10", "-100.00", "Food & Dining", "Cafe"},
      {"2024-03-09", "-200.00", "Groceries", "Market"},
      {"2024-02-10", "-100.00", "Food & Dining", "Cafe"},
      {"2024-02-09", "-200.00", "Groceries", "Market"},
  };
  // Dining reaches 4 x 150 = 600 in April against an average of 100, with all four charges on one
  // day, and passes Groceries for the first time. That makes exactly three findings, so the count
  // is no longer below three.
  EXPECT_EQ(kinds(detect(three)),
            (std::vector<std::string>{"mom_spike", "same_day_cluster", "category_flip"}));
}

// The paycheck makes June the current month even though nothing was spent in it. If income were
// ignored here, May would be current and its 400.00 charges would be reported as news.
TEST(DetectAnomalies, MonthWithOnlyAPaycheckIsCurrentAndQuiet) {
  EXPECT_TRUE(detect({{"2024-06-01", "2500.00", "Income", "Employer"},
                      {"2024-05-10", "-400.00", "Shopping", "Store"},
                      {"2024-05-09", "-400.00", "Shopping", "Store"}})
                  .empty());
  EXPECT_TRUE(detect({}).empty());
  // Transfers and unclassified rows produce nothing, not even a filler.
  EXPECT_TRUE(detect({{"2024-05-01", "-90.00", "Transfers & Fees", "Bank"},
                      {"2024-05-01", "-90.00", "", "Unclassified"}})
                  .empty());
}

// The totals run from 60 for Shop 0 to 84 for Shop 8, and the extra Shop 8 burst adds another 60
// under an existing title.
TEST(DetectAnomalies, RankedOnePerTitleAndCutToTheLimit) {
  std::vector<Charge> charges;
  for (int m = 0; m < 9; ++m) {
    for (int i = 0; i < 3; ++i) {
      charges.push_back({"2024-05-03", "-" + std::to_string(20 + m) + ".00", "Shopping",
                         "Shop " + std::to_string(m)});
    }
  }
  // The same title again on another day, lower in rank.
  for (int i = 0; i < 3; ++i) charges.push_back({"2024-05-01", "-20.00", "Shopping", "Shop 8"});
  const auto ranked = detect(charges);
  ASSERT_EQ(ranked.size(), 8u);
  EXPECT_EQ(ranked.front().title, "3 charges in one day: Shop 8");
  // Of the two Shop 8 bursts the larger one stands for the title: 3 x 28 = 84, not 60.
  EXPECT_DOUBLE_EQ(ranked.front().amount, 84.0);
  // Shop 8 down to Shop 1 fill the eight places, and Shop 0 with the smallest total is cut.
  EXPECT_EQ(ranked.back().title, "3 charges in one day: Shop 1");
  EXPECT_EQ(detect(charges, 3).size(), 3u);
}

// Covers text that is no number, numbers too large for a double, and a readable zero, which is
// dropped as well.
TEST(DetectAnomalies, UnreadableAndNonFiniteAmountsAreDropped) {
  const std::vector<Charge> base = {{"2024-05-10", "-60.00", "Shopping", "Store"}};
  const auto expected = detect(base);
  // The baseline must be exactly one finding, since the loop compares the first element only.
  ASSERT_EQ(kinds(expected), std::vector<std::string>{"biggest_charge"});
  for (const char* amount : {"nan", "-inf", "1e400", "-1e400", "abc", "", "0.00"}) {
    std::vector<Charge> with = base;
    // In a later month, which would otherwise become the current month.
    with.insert(with.begin(), {"2024-06-01", amount, "Shopping", "Huge"});
    const auto found = detect(with);
    // The June row must be gone before the current month is chosen; otherwise May's charge of 60
    // would fall into a past month and the result would change.
    ASSERT_EQ(found.size(), 1u) << amount;
    EXPECT_EQ(found[0].title, expected[0].title) << amount;
    EXPECT_DOUBLE_EQ(found[0].amount, 60.0) << amount;
  }
}

// The command reads only the transactions, whose category the loader has already
// taken from the intelligence ("Uncategorized" for none or empty); that must find
// what the intelligence map finds, including rows left out as transfers.
TEST(DetectAnomalies, RowCategoriesFindWhatTheIntelligenceMapFinds) {
  // The Kiosk charges total 75 and the transfer is the largest amount of the month, so a
  // difference in how the two routes treat such rows could alter the findings.
  AnomalyFixture f = anomaly_fixture({
      {"2024-04-10", "-300.00", "Food & Dining", "Cafe"},
      {"2024-04-10", "-25.00", "", "Kiosk"},
      {"2024-04-10", "-25.00", "", "Kiosk"},
      {"2024-04-10", "-25.00", "", "Kiosk"},
      {"2024-04-09", "-900.00", "Transfers & Fees", "Bank"},
      {"2024-04-08", "-200.00", "Groceries", "Market"},
      {"2024-03-10", "-100.00", "Food & Dining", "Cafe"},
      {"2024-03-09", "-250.00", "Groceries", "Market"},
      {"2024-02-10", "-100.00", "Food & Dining", "Cafe"},
      {"2024-02-09", "-250.00", "Groceries", "Market"},
      {"2024-01-10", "-100.00", "Food & Dining", "Cafe"},
  });
  // Row t1 now has an entry with an empty category while t2 and t3 have no entry, so both forms of
  // a missing category are covered.
  f.intel["t1"].category = "";  // a row with an empty category
  for (auto& t : f.txs) {
    const auto it = f.intel.find(t.id.str());
    // The end test comes first and short-circuits, so the iterator is dereferenced only when an
    // entry exists.
    t.category = it == f.intel.end() || it->second.category.empty() ? "Uncategorized" : it->second.category;
  }
  const std::vector<Anomaly> by_map = detect_anomalies(f.txs, f.intel, 8);
  const std::vector<Anomaly> by_rows = detect_anomalies(f.txs, 8);
  // A minimum number of findings keeps the comparison from passing on two nearly empty lists.
  ASSERT_GE(by_map.size(), 3u);
  // Must stop on a mismatch, because the loop indexes both lists with one counter.
  ASSERT_EQ(by_rows.size(), by_map.size());
  for (size_t i = 0; i < by_map.size(); ++i) {
    EXPECT_EQ(by_rows[i].title, by_map[i].title);
    EXPECT_EQ(by_rows[i].detail, by_map[i].detail);
    EXPECT_EQ(by_rows[i].kind, by_map[i].kind);
    EXPECT_DOUBLE_EQ(by_rows[i].amount, by_map[i].amount);
    EXPECT_DOUBLE_EQ(by_rows[i].score, by_map[i].score);
  }
}

// The pass over the rows, kept with a list, answers every later call as a fresh
// pass does; another list gets a pass of its own.
TEST(DetectAnomalies, KeptRowPassAnswersLikeAFreshOne) {
  AnomalyFixture f = anomaly_fixture({
      {"2024-04-09", "-300.00", "Shopping", "Gadget Hut"},
      {"2024-04-08", "-40.00", "Food & Dining", "Cafe"},
      {"2024-04-07", "-35.00", "Food & Dining", "Cafe"},
      {"2024-04-06", "-20.00", "Groceries", "Market"},
      {"2024-03-10", "-100.00", "Food & Dining", "Cafe"},
      {"2024-03-09", "-250.00", "Groceries", "Market"},
      {"2024-02-10", "-100.00", "Food & Dining", "Cafe"},
      {"2024-02-09", "-250.00", "Groceries", "Market"},
      {"2023-09-01", "-80.00", "Entertainment", "Gadget Hut"},
  });
  // Every charge in this fixture has a category, so at() finds an entry for each id; a row without
  // one would throw.
  for (auto& t : f.txs) t.category = f.intel.at(t.id.str()).category;
  // The pass belongs to this shared list, whose elements are const, so the rows cannot change
  // underneath it.
  const auto list = std::make_shared<const std::vector<store::CachedTransaction>>(f.txs);
  const auto kept = kept_spend_rows(list);
  // Comparing addresses shows that the second call hands back the same pass instead of building an
  // equal one.
  EXPECT_EQ(kept_spend_rows(list).get(), kept.get());
  // Flattens the findings in ranked order, so one string comparison covers their kind, title,
  // detail, amount and position; the score is left out.
  const auto text_of = [](const std::vector<Anomaly>& findings) {
    std::string out;
    for (const auto& a : findings) out += a.kind + "|" + a.title + "|" + a.detail + "|" + std::to_string(a.amount) + "\n";
    return out;
  };
  const std::string fresh = text_of(detect_anomalies(f.txs, 8));
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(text_of(detect_anomalies(kept, 8)), fresh);
  EXPECT_EQ(text_of(detect_anomalies(kept_spend_rows(list), 8)), fresh);  // a call leaves the pass as it was

  // Leaves out the first row, the largest April charge. The first list stays alive meanwhile, so
  // the new one cannot be placed at its address and be mistaken for it.
  auto fewer = std::make_shared<const std::vector<store::CachedTransaction>>(f.txs.begin() + 1, f.txs.end());
  const auto other = kept_spend_rows(fewer);
  EXPECT_NE(other.get(), kept.get());
  EXPECT_EQ(text_of(detect_anomalies(other, 8)), text_of(detect_anomalies(*fewer, 8)));
}

TEST(AnomalyHelpers, ShortNamesAndYearMonths) {
  // The part after the ampersand is what titles use, as in "Dining overtook Groceries"; a name
  // without one is unchanged.
  EXPECT_EQ(short_category_name("Food & Dining"), "Dining");
  EXPECT_EQ(short_category_name("Software & Subscriptions"), "Subscriptions");
  EXPECT_EQ(short_category_name("Groceries"), "Groceries");

  using YearMonth = std::optional<std::pair<int32_t, int32_t>>;
  struct Case {
    const char* text;
    YearMonth expected;
  };
  // A day part is ignored and a plus sign is accepted in either number. A leading dash leaves no
  // year in front of it, and 99999999999 does not fit into 32 bits.
  for (const Case& c : {Case{"2024-05", std::pair{2024, 5}}, Case{"2024-05-31", std::pair{2024, 5}},
                        Case{"+2024-+5", std::pair{2024, 5}}, Case{"2024", std::nullopt},
                        Case{"2024-", std::nullopt}, Case{"2024-x5", std::nullopt},
                        Case{"-2024-05", std::nullopt}, Case{"99999999999-01", std::nullopt}}) {
    EXPECT_EQ(parse_year_month(c.text), c.expected) << c.text;
  }
}

TEST(AnomalyHelpers, InsightItemsCarryTheFindingInTenKeys) {
  // The scores lie on either side of the confidence limit: 0.75 itself is high and 0.74 is medium.
  std::vector<Anomaly> findings = {
      {"A", "detail a", "category_flip", 12.5, 0.75},
      {"B", "detail b", "top_category", std::numeric_limits<double>::infinity(), 0.74},
  };
  const json::Value items = anomaly_to_insight_items(std::move(findings));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(json::dump(items[0]),
            R"({"amount_involved":12.5,"category":"","confidence":"high","description":"detail a",)"
            R"("detail":"detail a","potential_savings_annual":0,"potential_savings_monthly":0,)"
            R"("severity":0.75,"title":"A","type":"category_flip"})");
  EXPECT_EQ(items[1]["confidence"], "medium");
  // JSON has no infinity, so the amount becomes null while the item itself is kept.
  EXPECT_TRUE(items[1]["amount_involved"].is_null());
  // Money to the cent.
  EXPECT_EQ(json::dump(anomaly_to_insight_items({{"C", "c", "top_category", 729.1299999999999, 0.5}})[0]["amount_involved"]),
            "729.13");
}

}  // namespace
}  // namespace kiru::analytics
