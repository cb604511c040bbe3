/*
 * Checks the search for suspicious charges in two stages. The first tests feed raw transactions to
 * detect_suspicious_charges and read back the reported items, their reasons and their order; the
 * cluster tests skip that stage and hand ready-made report items to cluster_suspicious_items or
 * build_suspicious_cluster. Small builders make a plain charge or item, and a test then changes
 * the members it is about. Means and merchant counts are taken over the list given to one call, so
 * adding a transaction to a test can change the reasons of the others.
 */
#include "analytics/suspicious_charges.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kiru::analytics {
namespace {

using json::Value;

// A posted card purchase on a checking account.
Value outflow(std::string id, std::string description, std::string amount, std::string date = "2024-03-05") {
  // The amount is a signed text, negative for money going out. Because the date has a default, two
  // calls with the same description and amount make a same-day duplicate unless one of them passes
  // another date.
  return {{"account_id", "acc1"},
          {"account_last_four", "1234"},
          {"account_name", "Checking"},
          {"account_type", "checking"},
          {"amount", std::move(amount)},
          {"category", "Shopping"},
          {"counterparty_name", "Cp"},
          {"date", std::move(date)},
          {"description", std::move(description)},
          {"id", std::move(id)},
          {"institution", "Bank"},
          {"status", "posted"},
          {"tx_type", "card_payment"}};
}

// Keeps the report's order, so comparing with a list checks which charges were reported and their
// sequence at once.
std::vector<std::string> ids_of(const Value& result) {
  std::vector<std::string> ids;
  for (const auto& item : result["suspicious_transactions"]) ids.push_back(item["id"]);
  return ids;
}

// One entry per reported charge, in report order; each entry is itself a list, since a charge can
// carry several reasons.
std::vector<Value> reasons_of(const Value& result) {
  std::vector<Value> out;
  for (const auto& item : result["suspicious_transactions"]) out.push_back(item["reasons"]);
  return out;
}

// Nineteen outflows of 10 at one merchant and `big` at another, on one account.
std::vector<Value> typical_and(const char* big) {
  std::vector<Value> txs;
  // Each small charge gets its own day, 2024-02-01 to 2024-02-19. On a shared day the equal
  // amounts at one merchant would be reported as duplicates and spoil the counts.
  for (int i = 1; i <= 19; ++i) {
    txs.push_back(outflow("s" + std::to_string(i), "CORNER CAFE", "-10.00", fmt::format("2024-02-{:02}", i)));
  }
  txs.push_back(outflow("big", "BEST BUY 0042", big));
  // The new-merchant rule does not apply to this type, so a big charge above 500 at a merchant
  // seen once gets no second reason from it.
  txs.back()["tx_type"] = "pos";
  return txs;
}

TEST(SuspiciousCharges, EmptyInput) {
  // Comparing the dumped text shows that an empty list still yields all four members, with zeros
  // and empty arrays rather than nulls.
  EXPECT_EQ(json::dump(detect_suspicious_charges({})),
            R"({"cluster_count":0,"clusters":[],"count":0,"suspicious_transactions":[]})");
}

TEST(SuspiciousCharges, UnusuallyLargeAgainstTheAccountMean) {
  const Value result = detect_suspicious_charges(typical_and("-150.00"));
  // Stops the test here on a wrong count, because the next line indexes the first item. The big
  // charge is part of its own mean: (19 * 10 + 150) / 20 = 17.00, the figure in the reason.
  ASSERT_EQ(result["count"], 1);
  const Value& item = result["suspicious_transactions"][0];
  EXPECT_EQ(item["reasons"], Value::parse(R"(["Unusually large -- $150.00 vs your typical $17.00"])"));
  EXPECT_EQ(item["account"], "Checking ...1234");
  EXPECT_EQ(item["amount"], "$150.00");
  EXPECT_EQ(item["parsed_merchant"], "BEST BUY");
  EXPECT_EQ(item["description"], "BEST BUY 0042");
  EXPECT_EQ(item["counterparty_name"], "Cp");
  // Pins the number of members, so one added to or dropped from the report item fails here even if
  // it is not read above.
  EXPECT_EQ(item.size(), 13u);

  // The mean is now (190 + 100) / 20 = 14.50. The charge is nearly seven times that and is still
  // left out.
  EXPECT_EQ(detect_suspicious_charges(typical_and("-100.00"))["count"], 0);  // not above 100
}

TEST(SuspiciousCharges, LargeChargeAtANewMerchant) {
  const Value reason = Value::parse(R"(["Large charge ($750.00) from a merchant not seen before"])");
  struct Case {
    const char* name;
    const char* amount;
    const char* tx_type;
    bool pending_twin_elsewhere;
    bool flagged;
  };
  const Case cases[] = {
      {"card payment of 750", "-750.00", "card_payment", false, true},
      {"digital payment", "-750.00", "digital_payment", false, true},
      {"exactly 500", "-500.00", "card_payment", false, false},
      {"another type", "-750.00", "ach", false, false},
      {"a pending charge at the merchant too", "-750.00", "card_payment", true, false},
  };
  for (const auto& c : cases) {
    // A lone charge is its own mean, 750 against 750, so it is not large by that rule and the
    // new-merchant reason stands alone. The row with exactly 500 shows that the amount must be
    // above that limit.
    std::vector<Value> txs{outflow("n1", "FANCY WATCHES LTD", c.amount)};
    txs[0]["tx_type"] = c.tx_type;
    if (c.pending_twin_elsewhere) {
      // The second charge differs in amount, day and status, and still makes the merchant a known
      // one: pending charges count when merchants are counted, though they are not reported
      // themselves.
      txs.push_back(outflow("n2", "FANCY WATCHES LTD", "-20.00", "2024-01-01"));
      txs.back()["status"] = "pending";
    }
    const Value result = detect_suspicious_charges(txs);
    EXPECT_EQ(result["count"], c.flagged ? 1 : 0) << c.name;
    // The count check above does not stop the loop, so this guards the index into a list that may
    // be empty.
    if (c.flagged && result["count"] == 1) {
      EXPECT_EQ(result["suspicious_transactions"][0]["reasons"], reason) << c.name;
    }
  }
}

TEST(SuspiciousCharges, SameChargeTwiceOnADay) {
  const Value duplicate = Value::parse(R"(["Possible duplicate -- same amount ($42.00) same day"])");
  std::vector<Value> pending_twin{outflow("p", "CORNER CAFE", "-42.00"), outflow("q", "CORNER CAFE", "-42.00")};
  // The pending charge serves as the other half of the pair but is not reported, so only q comes
  // back.
  pending_twin[0]["status"] = "pending";
  Value result = detect_suspicious_charges(pending_twin);
  EXPECT_EQ(ids_of(result), std::vector<std::string>{"q"});
  EXPECT_EQ(result["suspicious_transactions"][0]["reasons"], duplicate);

  result = detect_suspicious_charges(std::vector<Value>{outflow("a", "CORNER CAFE", "-42.00"),
                                                       outflow("b", "CORNER CAFE", "-42.00"),
                                                       outflow("c", "CORNER CAFE", "-42.00", "2024-03-06")});
  // The third charge matches in merchant and amount but falls on the next day, so it neither joins
  // the pair nor is reported.
  EXPECT_EQ(ids_of(result), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reasons_of(result), (std::vector<Value>{duplicate, duplicate}));
}

TEST(SuspiciousCharges, OneChargeIsTheSameCentsTextNameAndDay) {
  struct Case {
    const char* name;
    const char* second_description;
    const char* first_amount;
    const char* second_amount;
    const char* second_date;
    bool duplicated;
  };
  // Amounts are compared by their text in cents: -42.004 and -42.001 both become 42.00 and match.
  // Near 2e15 neighbouring doubles lie 0.25 apart, so .5 and .25 remain different values and give
  // different texts.
  const Case cases[] = {
      {"the same", "CORNER CAFE", "-42.00", "-42.00", "2024-03-05", true},
      {"the same cents text", "CORNER CAFE", "-42.004", "-42.001", "2024-03-05", true},
      {"a cent apart", "CORNER CAFE", "-42.00", "-42.01", "2024-03-05", false},
      {"another day", "CORNER CAFE", "-42.00", "-42.00", "2024-03-06", false},
      {"another text of the same name", "corner cafe", "-42.00", "-42.00", "2024-03-05", true},
      {"another name", "CORNER BAKERY", "-42.00", "-42.00", "2024-03-05", false},
      {"no name at all", "12345", "-42.00", "-42.00", "2024-03-05", false},
      {"very large and equal", "CORNER CAFE", "-2000000000000000.5", "-2000000000000000.5", "2024-03-05", true},
      {"very large, one step apart", "CORNER CAFE", "-2000000000000000.5", "-2000000000000000.25", "2024-03-05",
       false},
  };
  for (const auto& c : cases) {
    std::vector<Value> txs{outflow("a", "CORNER CAFE", c.first_amount),
                           outflow("b", c.second_description, c.second_amount, c.second_date)};
    // Takes the new-merchant rule out of play, which the very large rows would otherwise meet.
    for (auto& tx : txs) tx["tx_type"] = "pos";
    int duplicates = 0;
    for (const Value& reasons : reasons_of(detect_suspicious_charges(txs))) {
      // Counts by the start of the text, because the amount inside the reason changes from row to
      // row. Other reasons add nothing.
      for (const Value& reason : reasons) duplicates += reason.get<std::string>().starts_with("Possible duplicate");
    }
    // Both halves of a pair carry the reason, so one duplicate counts as two.
    EXPECT_EQ(duplicates, c.duplicated ? 2 : 0) << c.name;
  }
  // Two empty names are one name: a twin of a nameless charge is its duplicate.
  const Value result = detect_suspicious_charges(
      std::vector<Value>{outflow("a", "12345", "-42.00"), outflow("b", "12345", "-42.00")});
  EXPECT_EQ(ids_of(result), (std::vector<std::string>{"a", "b"}));
}

TEST(SuspiciousCharges, ExclusionsTypesAndIds) {
  struct Case {
    const char* name;
    const char* key;
    const char* value;
    bool flagged;
  };
  // Each case changes a new-merchant charge of 750.
  const Case cases[] = {
      {"purchase contains chase", "description", "ONLINE PURCHASE GADGETS", false},
      {"irs at the end", "description", "REFUND OFFICE IRS", true},
      {"irs with a blank", "description", "IRS TREAS 310", false},
      {"atm is never reported", "tx_type", "atm", false},
      {"type case counts", "tx_type", "Wire", false},  // no new-merchant type either
      {"pending", "status", "pending", false},
      {"unreadable amount", "amount", "-750.00 USD", false},
  };
  for (const auto& c : cases) {
    // Unchanged, this charge would be reported, so a count of 0 comes from the one member replaced
    // below. The match is on substrings: PURCHASE contains CHASE and is excluded, while IRS at the
    // very end lacks the blank its keyword needs.
    Value tx = outflow("x", "GADGET STORE", "-750.00");
    tx[c.key] = c.value;
    EXPECT_EQ(detect_suspicious_charges(std::vector<Value>{tx})["count"], c.flagged ? 1 : 0) << c.name;
  }

  // A repeated id is reported once; transactions without an id share the empty one.
  std::vector<Value> txs{outflow("same", "GADGET STORE", "-750.00"), outflow("same", "WATCH SHOP", "-800.00"),
                         outflow("", "TOY SHOP", "-900.00"), outflow("", "BIKE SHOP", "-950.00")};
  // One charge now has no id member and the next has an empty one; they fall together under the
  // empty id, so four charges give two items.
  txs[2].erase("id");
  EXPECT_EQ(ids_of(detect_suspicious_charges(txs)), (std::vector<std::string>{"same", ""}));
}

TEST(SuspiciousCharges, ThreeReasonsInRuleOrderAndNewestFirst) {
  auto txs = typical_and("-600.00");
  txs.push_back(outflow("big2", "BEST BUY 0042", "-600.00"));  // the merchant count is now 2
  Value result = detect_suspicious_charges(txs);
  ASSERT_EQ(result["count"], 2);
  // The mean is (190 + 1200) / 21 = 66.19, so both charges are large, and they are duplicates of
  // each other. The new-merchant reason is missing because the merchant now occurs twice.
  EXPECT_EQ(result["suspicious_transactions"][0]["reasons"].size(), 2u);

  std::vector<Value> three{outflow("t", "GEMS INC", "-900.00", "2024-03-01")};
  for (int i = 0; i < 20; ++i) three.push_back(outflow("f" + std::to_string(i), "BAKERY", "-1.00", fmt::format("2024-01-{:02}", i + 1)));
  // Pushed twice below, copied each time, with the same text, amount and day as t. The pending
  // status keeps both copies out of the report, so they can only influence the reasons of t.
  Value twin = outflow("t2", "GEMS INC", "-900.00", "2024-03-01");
  twin["status"] = "pending";  // counts towards the duplicate key only
  twin["tx_type"] = "fee";     // ... and not even that: fees are no outflows
  three.push_back(twin);
  twin["tx_type"] = "interest";  // a statistics-excluded outflow: duplicate key only
  three.push_back(twin);
  three.push_back(outflow("late", "BAKERY", "-500.00", "2024-04-01"));
  three.push_back(outflow("undated", "SHOE BARN", "-700.00", ""));
  result = detect_suspicious_charges(three);
  // The order is by date, newest first, and an empty date sorts last. The small charges are
  // absent: each has its own day and 1.00 is far below the limits.
  EXPECT_EQ(ids_of(result), (std::vector<std::string>{"late", "t", "undated"}));
  // The mean is (900 + 20 * 1 + 500 + 700) / 23 = 92.17. Had the interest twin counted, it would
  // be 3020 / 24 = 125.83, and the merchant would no longer be new.
  EXPECT_EQ(result["suspicious_transactions"][1]["reasons"],
            Value::parse(R"(["Unusually large -- $900.00 vs your typical $92.17",)"
                         R"("Large charge ($900.00) from a merchant not seen before",)"
                         R"("Possible duplicate -- same amount ($900.00) same day"])"));
  EXPECT_EQ(result["cluster_count"], result["clusters"].size());
}

// ---- clusters

Value flagged(std::string merchant, std::string date, std::string amount, std::string category, std::string reason,
              std::string description = "") {
  // Holds the members of a report item that the cluster tests need. Unlike the raw input, the
  // amount is an unsigned text with a dollar sign, and reasons is a list, here of one text.
  return {{"account", "Checking ...1234"},
          {"account_id", "acc1"},
          {"amount", std::move(amount)},
          {"category", std::move(category)},
          {"date", std::move(date)},
          {"description", std::move(description)},
          {"parsed_merchant", std::move(merchant)},
          {"reasons", Value::array({std::move(reason)})}};
}

// The $1.00 in these texts is a filler and need not agree with the item's amount: cluster totals
// are summed from the items' own amounts.
const char* const LARGE = "Unusually large -- $1.00 vs your typical $1.00";
const char* const NEW = "Large charge ($1.00) from a merchant not seen before";
const char* const DUP = "Possible duplicate -- same amount ($1.00) same day";

TEST(SuspiciousClusters, ScoresAndNarratives) {
  struct Case {
    const char* name;
    std::vector<Value> items;
    const char* suspicion;
    const char* narrative;
  };
  // The closing sentence follows the suspicion level, except that the travel row gets its own. Its
  // two dates are 35 days apart and still form one cluster, whereas a gap of 50 days splits one in
  // RunsLabelsAndOrder. A single day reads "on", two days read "between ... and".
  const Case cases[] = {
      {"one large meal",
       {flagged("Cafe", "2024-03-05", "$300.00", "Food & Dining", LARGE)},
       "LOW",
       "1 transaction at Cafe on 2024-03-05, totaling $300.00. This looks like a normal spending pattern."},
      {"new merchant, uncategorized",
       {flagged("Gems", "2024-03-05", "$750.00", "Uncategorized", NEW)},
       "MEDIUM",
       "1 transaction at Gems on 2024-03-05, totaling $750.00. Worth reviewing for accuracy."},
      {"very large",
       {flagged("Gems", "2024-03-05", "$12000.00", "Uncategorized", NEW)},
       "HIGH",
       "1 transaction at Gems on 2024-03-05, totaling $12000.00. This is genuinely unusual for your spending "
       "patterns."},
      {"two copies",
       {flagged("Cafe", "2024-03-05", "$42.00", "Food & Dining", DUP),
        flagged("Cafe", "2024-03-05", "$42.00", "Food & Dining", DUP)},
       "LOW",
       "2 transactions at Cafe on 2024-03-05, totaling $84.00. This looks like a normal spending pattern."},
      {"travel over five weeks",
       {flagged("Air", "2024-03-01", "$400.00", "Travel", NEW), flagged("Inn", "2024-04-05", "$300.00", "Travel", NEW)},
       "LOW",
       "2 transactions at Air, Inn between 2024-03-01 and 2024-04-05, totaling $700.00. This appears to be "
       "travel-related spending."},
  };
  for (const auto& c : cases) {
    const ReportItems clusters = cluster_suspicious_items(c.items);
    ASSERT_EQ(clusters.size(), 1u) << c.name;
    EXPECT_EQ(clusters[0]["suspicion"], c.suspicion) << c.name;
    EXPECT_EQ(clusters[0]["narrative"], c.narrative) << c.name;
    // The cluster carries the full items, not just their ids, in the date order in which these
    // rows list them.
    EXPECT_EQ(clusters[0]["transactions"], Value(c.items)) << c.name;
  }
}

TEST(SuspiciousClusters, DuplicateClusterShape) {
  const std::vector<Value> items{flagged("Cafe", "2024-03-05", "$42.00", "Food & Dining", DUP),
                                 flagged("Cafe", "2024-03-05", "$42.00", "Food & Dining", DUP)};
  const ReportItems clusters = cluster_suspicious_items(items);
  ASSERT_EQ(clusters.size(), 1u);
  Value shape = clusters[0];
  // The items are dropped so that the rest can be compared as one object, where a missing or
  // additional member fails as well as a wrong value.
  shape.erase("transactions");
  EXPECT_EQ(shape, Value::parse(R"({"account":"Checking ...1234","date_range":{"from":"2024-03-05","to":"2024-03-05"},)"
                                R"("id":"cluster_0","label":"Duplicate Cafe","narrative":"2 transactions at Cafe on )"
                                R"(2024-03-05, totaling $84.00. This looks like a normal spending pattern.",)"
                                R"("suspicion":"LOW","total_amount":"$84.00","transaction_count":2})"));
}

TEST(SuspiciousClusters, RunsLabelsAndOrder) {
  // Days 1, 20 and 70 of a year: the third is 50 days after the second.
  ReportItems clusters = cluster_suspicious_items(std::vector<Value>{
      flagged("A", "2024-03-10", "$20.00", "Uncategorized", NEW), flagged("B", "2024-01-20", "$30.00", "Uncategorized", NEW),
      flagged("C", "2024-01-01", "$40.00", "Uncategorized", NEW)});
  // The input runs from newest to oldest, so the items have to be put in date order before gaps
  // are measured. The gap of 19 days joins C and B; the 50 days after B start a new run.
  ASSERT_EQ(clusters.size(), 2u);
  // Both MEDIUM; the run of two has the larger total.
  EXPECT_EQ(clusters[0]["transaction_count"], 2);
  // The range runs from the earliest to the latest date, although the later item came first in the
  // input.
  EXPECT_EQ(clusters[0]["date_range"], Value::parse(R"({"from":"2024-01-01","to":"2024-01-20"})"));
  EXPECT_EQ(clusters[1]["transaction_count"], 1);
  EXPECT_EQ(clusters[1]["date_range"]["from"], "2024-03-10");
  EXPECT_EQ(clusters[1]["suspicion"], "MEDIUM");

  // Returns a marker instead of a label unless exactly one cluster comes out, so an unexpected
  // split shows up as a readable mismatch.
  const auto label_of = [](std::vector<Value> items) {
    const ReportItems out = cluster_suspicious_items(items);
    return out.size() == 1 ? out[0]["label"].get<std::string>() : std::string("<several>");
  };
  // The keywords are found in the descriptions; the merchant names H1 to H3 give no hint. Three
  // hits among four items are enough for the special label.
  EXPECT_EQ(label_of({flagged("H1", "2024-01-01", "$1.00", "Shopping", NEW, "HOME DEPOT #1"),
                      flagged("H2", "2024-01-02", "$1.00", "Shopping", NEW, "Floor & Tile Co"),
                      flagged("H3", "2024-01-03", "$1.00", "Shopping", NEW, "SHERWIN WILLIAMS"),
                      flagged("G", "2024-01-04", "$1.00", "Shopping", NEW, "KROGER")}),
            "Home Improvement");
  // One hit among two items is not enough, so the label falls back to the category. With two hits
  // out of two, the next check gets Moving.
  EXPECT_EQ(label_of({flagged("U", "2024-01-01", "$1.00", "Uncategorized", NEW, "U-HAUL 12"),
                      flagged("X", "2024-01-02", "$1.00", "Uncategorized", NEW, "SOMETHING")}),
            "Uncategorized");
  EXPECT_EQ(label_of({flagged("U", "2024-01-01", "$1.00", "Uncategorized", NEW, "U-HAUL 12"),
                      flagged("P", "2024-01-02", "$1.00", "Uncategorized", NEW, "PODS MOVING")}),
            "Moving");
  // Two hits out of two, yet the category stays the label: home improvement keywords do not
  // override Food & Dining.
  EXPECT_EQ(label_of({flagged("H1", "2024-01-01", "$1.00", "Food & Dining", NEW, "HOME DEPOT"),
                      flagged("H2", "2024-01-02", "$1.00", "Food & Dining", NEW, "LOWES")}),
            "Food & Dining");

  std::vector<Value> five;
  for (const char* m : {"E", "D", "C", "B", "A"}) five.push_back(flagged(m, "2024-01-01", "$1.00", "Shopping", NEW));
  clusters = cluster_suspicious_items(five);
  ASSERT_EQ(clusters.size(), 1u);
  // With five merchants the narrative gives their number and the category in lower case instead of
  // names; the two merchants of the travel row were still named.
  EXPECT_EQ(clusters[0]["narrative"],
            "5 transactions at 5 shopping merchants on 2024-01-01, totaling $5.00. This looks like a normal spending "
            "pattern.");
}

TEST(SuspiciousClusters, AccountsIdsAndSuspicionOrder) {
  std::vector<Value> items{flagged("Cafe", "2024-03-05", "$30.00", "Food & Dining", LARGE),
                           flagged("Gems", "2024-03-05", "$750.00", "Uncategorized", NEW),
                           flagged("Cafe", "2024-03-05", "$90.00", "Food & Dining", LARGE),
                           flagged("Bank", "2024-03-05", "$15000.00", "Uncategorized", NEW)};
  // Three of the charges are now set apart by account, and the two left in acc1 by category, so
  // four items on one day give four clusters.
  items[2]["account_id"] = "acc2";
  items[3].erase("account_id");  // groups under "unknown"
  items[3]["reasons"] = Value::array({LARGE, 7});  // a reason that is no text is no unusually-large reason
  const ReportItems clusters = cluster_suspicious_items(items);
  ASSERT_EQ(clusters.size(), 4u);
  std::vector<std::string> order;
  for (const auto& c : clusters) order.push_back(c["suspicion"].get<std::string>() + " " + c["total_amount"].get<std::string>());
  // Suspicion comes first, and within one level the larger total: 90 before 30. The ids are
  // checked separately because their order in the result is not fixed here.
  EXPECT_EQ(order, (std::vector<std::string>{"HIGH $15000.00", "MEDIUM $750.00", "LOW $90.00", "LOW $30.00"}));
  std::vector<std::string> ids;
  for (const auto& c : clusters) ids.push_back(c["id"]);
  // Sorted as text, which matches the numeric order only while the numbers have one digit.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"cluster_0", "cluster_1", "cluster_2", "cluster_3"}));
}

TEST(SuspiciousClusters, BuildWithMissingMembers) {
  const Value bare = Value::object();
  // The builder takes pointers to items, so bare has to outlive the call.
  const Value* objects[] = {&bare};
  const Value cluster = build_suspicious_cluster("cluster_9", "Travel", "Travel", objects);
  EXPECT_EQ(cluster["date_range"], Value::parse(R"({"from":"","to":""})"));
  EXPECT_EQ(cluster["account"], "");
  EXPECT_EQ(cluster["total_amount"], "$0.00");
  EXPECT_EQ(cluster["suspicion"], "LOW");  // 0 - 2 (settled) - 1 (no reasons) + 1 (single)
  // The merchant list and the date are empty, which leaves the blanks around "on". The travel
  // sentence appears although the item itself has no category, because the category is passed as
  // an argument.
  EXPECT_EQ(cluster["narrative"], "1 transaction at  on , totaling $0.00. This appears to be travel-related spending.");
}

}  // namespace
}  // namespace kiru::analytics
