/*
 * Exercises the detection of recurring charges and duplicate services on small hand-built JSON
 * transactions. Helpers turn a description and a list of dates into posted card charges; the
 * detector groups them by merchant, judges rhythm and price, may ask a lookup for a merchant
 * profile, and returns entries with a summary. The duplicate-service tests start from such a
 * report or from transactions. Whether a charge is active depends on today's date, so clock and
 * time zone are fixed before detection runs. Table tests cover the smaller helpers for keys,
 * dates, bank entry words and bills.
 */
#include "analytics/recurring_charges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "analytics/duplicate_services.h"
#include "common/time.h"
#include "support/env.h"
#include "support/clock.h"

namespace kiru::analytics {
namespace {

using json::Value;

// A posted card charge on a checking account.
Value charge(std::string description, std::string date, std::string amount = "-15.99",
             std::string category = "Entertainment") {
  // Amounts are signed text, with money going out below zero. The defaults here pass the selection
  // rules, so a test can change one member and see the effect of that change alone.
  return {{"account_type", "checking"}, {"amount", std::move(amount)},   {"category", std::move(category)},
          {"date", std::move(date)},    {"description", std::move(description)}, {"status", "posted"},
          {"tx_type", "card_payment"}};
}

// `count` dates from `first`, `step` days apart.
std::vector<std::string> every(const char* first, int step, int count) {
  // Counting in day numbers carries steps over month ends and leap days: 2024-01-05 with step 30
  // gives 2024-02-04 and 2024-03-05. The parsed date is dereferenced unchecked, so first has to be
  // a valid date.
  std::vector<std::string> out;
  const int64_t start = time::days_from_civil(*time::parse_ymd(first));
  for (int i = 0; i < count; ++i) out.push_back(time::format_ymd(time::civil_from_days(start + i * step)));
  return out;
}

std::vector<Value> charges(const std::string& description, const std::vector<std::string>& dates,
                           const std::string& amount = "-15.99", const std::string& category = "Entertainment") {
  std::vector<Value> out;
  for (const auto& d : dates) out.push_back(charge(description, d, amount, category));
  return out;
}

// Gaps of 31, 29 and 31 days, a mean of about 30.3, read as monthly. The active window is measured
// from the last date, 2024-04-05.
const std::vector<std::string> MONTHLY = {"2024-01-05", "2024-02-05", "2024-03-05", "2024-04-05"};

RecurringProfile profile(std::string name, std::string category = "", std::string group = "", bool essential = false,
                          bool recurring_product = false, std::optional<bool> cancellable = std::nullopt) {
  return {std::move(name), std::move(category), std::move(group), essential, recurring_product, cancellable, ""};
}

// Fixed profiles by merchant key.
struct FixedProfiles {
  std::map<std::string, RecurringProfile, std::less<>> profiles;
  RecurringProfileLookup lookup() const {
    // Captures this rather than a copy: the FixedProfiles object must outlive the returned
    // function, and profiles added later are still found.
    return [this](std::string_view key) -> std::optional<RecurringProfile> {
      auto it = profiles.find(key);
      if (it == profiles.end()) return std::nullopt;
      return it->second;
    };
  }
};

class RecurringCharges : public ::testing::Test {
 protected:
  void today(const char* ymd) { clock_.set(test::day_at(ymd)); }
  // This default day is 45 days after 2024-04-05, the last date in MONTHLY: the latest day on
  // which that monthly charge still counts as active.
  test::FixedClock clock_{test::day_at("2024-05-20")};
  Value detect(const std::vector<Value>& txs) const { return detect_recurring_charges(txs, fixed.lookup()); }
  size_t count(const std::vector<Value>& txs) const { return detect(txs)["recurring_charges"].size(); }

  test::EnvVar tz{"TZ", "UTC"};
  FixedProfiles fixed;
};

TEST_F(RecurringCharges, WorkedExampleAndItsActiveWindow) {
  // Four charges of 15.99 make a yearly cost of 12 x 15.99 = 191.88, and the next date is the same
  // day one month after the last charge. No profile or category marks HULU as a subscription, so
  // it is not cancellable.
  const Value report = detect(charges("HULU", MONTHLY));
  ASSERT_EQ(report["recurring_charges"].size(), 1u);
  EXPECT_EQ(report["recurring_charges"][0],
            Value::parse(R"({"ach_des":"","amount":"$15.99","annual_cost":"$191.88","cancellable":false,)"
                         R"("category":"Entertainment","frequency":"monthly","functional_group":"",)"
                         R"("is_active":true,"is_essential":false,"last_charged":"2024-04-05",)"
                         R"("merchant":"HULU","next_expected":"2024-05-05","occurrences":4})"));
  EXPECT_EQ(report["summary"], Value::parse(R"({"count":1,"total_active":1,"total_all":1,)"
                                            R"("total_annual_cost":"$191.88","total_monthly_cost":"$15.99"})"));

  // One day further, 46 days after the last charge, the entry is still listed and counted in
  // total_all, but it leaves the active counts and both cost totals.
  today("2024-05-21");
  const Value late = detect(charges("HULU", MONTHLY));
  EXPECT_EQ(late["recurring_charges"][0]["is_active"], false);
  EXPECT_EQ(late["summary"], Value::parse(R"({"count":0,"total_active":0,"total_all":1,)"
                                          R"("total_annual_cost":"$0.00","total_monthly_cost":"$0.00"})"));

  today("2024-01-01");  // every charge still lies ahead
  EXPECT_EQ(detect(charges("HULU", MONTHLY))["recurring_charges"][0]["is_active"], true);
}

TEST_F(RecurringCharges, EmptyInputGivesTheEmptyReport) {
  EXPECT_EQ(json::dump(detect({})),
            R"({"recurring_charges":[],"summary":{"count":0,"total_active":0,"total_all":0,)"
            R"("total_annual_cost":"$0.00","total_monthly_cost":"$0.00"}})");
}

TEST_F(RecurringCharges, SelectionRules) {
  struct Case {
    const char* name;
    const char* key;
    Value value;
    size_t expected;
  };
  // The transaction type is matched in any case, while a category has to match exactly: DEPOSIT is
  // dropped but income in lower case is kept. Thank-you texts for card payments are dropped as
  // they name no payee; the GEICO and STATE FARM lines survive because they do. An amount that
  // cannot be read as a number drops the charge.
  const Case cases[] = {
      {"posted", "status", "posted", 1},
      {"pending", "status", "pending", 0},
      {"transfer type", "tx_type", "transfer", 0},
      {"deposit type, any case", "tx_type", "DEPOSIT", 0},
      {"atm", "tx_type", "atm", 0},
      {"income category", "category", "Income", 0},
      {"fees category", "category", "Transfers & Fees", 0},
      {"category case counts", "category", "income", 1},
      {"no date", "date", "", 0},
      {"payroll", "description", "ACME PAYROLL", 0},
      {"irs with blank", "description", "IRS USATAXPYMT", 0},
      {"card payment confirmation", "description", "AUTOPAY PAYMENT - THANK YOU", 0},
      {"online card payment", "description", "ONLINE CREDIT CARD PAYMENT - THANK YOU", 0},
      {"confirmation naming a payee", "description", "GEICO AUTOPAY PAYMENT", 1},
      {"insurer autopay", "description", "STATE FARM INSURANCE AUTOPAY PAYMENT", 1},
      {"no merchant name", "description", "", 0},
      {"unreadable amount", "amount", "$15.99", 0},
      {"inflow", "amount", "15.99", 0},
  };
  for (const auto& c : cases) {
    auto txs = charges("HULU", MONTHLY);
    // All four charges get the value. Three monthly charges already suffice, so changing a single
    // one could leave the merchant recurring.
    for (auto& tx : txs) tx[c.key] = c.value;
    EXPECT_EQ(count(txs), c.expected) << c.name;
  }
}

TEST_F(RecurringCharges, OccurrenceCountsAndCadenceBands) {
  // A recurring product in the profile lowers the number of charges needed: two monthly instead of
  // three, five weekly instead of six.
  fixed.profiles["ACMEPLAY"] = profile("Acmeplay", "", "", false, true);
  struct Case {
    const char* name;
    const char* merchant;
    std::vector<std::string> dates;
    const char* frequency;  // nullptr: not recurring
  };
  std::vector<std::string> mean_45_9;  // nine gaps of 46 days and one of 45
  {
    int64_t day = time::days_from_civil(*time::parse_ymd("2023-01-01"));
    // Eleven dates make ten gaps: (45 + 9 x 46) / 10 = 45.9. The step added after the last date is
    // not used. A median would give 46, which the table refuses, so this row holds the rule to the
    // unrounded mean.
    for (int i = 0; i < 11; ++i) {
      mean_45_9.push_back(time::format_ymd(time::civil_from_days(day)));
      day += i == 0 ? 45 : 46;
    }
  }
  // Between the cadence bands lie holes where nothing is reported: 11 days is refused and 12 is
  // biweekly, 45.9 is monthly and 46 is refused. The irregular row has gaps of 10 and 50 days;
  // their mean of 30 looks monthly, so it is the spread that rules it out. Three charges on one
  // day leave no gap to measure.
  const Case cases[] = {
      {"three monthly", "HULU", every("2024-01-05", 30, 3), "monthly"},
      {"two monthly", "HULU", every("2024-01-05", 30, 2), nullptr},
      {"two monthly, recurring product", "ACMEPLAY", every("2024-01-05", 30, 2), "monthly"},
      {"one, recurring product", "ACMEPLAY", every("2024-01-05", 30, 1), nullptr},
      {"five weekly", "HULU", every("2024-03-01", 7, 5), nullptr},
      {"six weekly", "HULU", every("2024-03-01", 7, 6), "weekly"},
      {"five weekly, recurring product", "ACMEPLAY", every("2024-03-01", 7, 5), "weekly"},
      {"gap 10", "HULU", every("2024-01-01", 10, 8), nullptr},
      {"gap 11", "HULU", every("2024-01-01", 11, 8), nullptr},
      {"gap 12", "HULU", every("2024-01-01", 12, 8), "biweekly"},
      {"mean gap 45.9", "HULU", mean_45_9, "monthly"},
      {"gap 46", "HULU", every("2023-01-01", 46, 6), nullptr},
      {"gap 79", "HULU", every("2022-01-01", 79, 5), nullptr},
      {"gap 91", "HULU", every("2022-01-01", 91, 4), "quarterly"},
      {"gap 182", "HULU", every("2021-01-01", 182, 4), "semiannual"},
      {"gap 365", "HULU", every("2021-01-01", 365, 3), "annual"},
      {"gap 381", "HULU", every("2021-01-01", 381, 3), nullptr},
      {"one date only", "HULU", {"2024-01-05", "2024-01-05", "2024-01-05"}, nullptr},
      {"irregular", "HULU", {"2024-01-01", "2024-01-11", "2024-03-01"}, nullptr},
      {"unsorted input", "HULU", {"2024-03-05", "2024-01-05", "2024-02-05"}, "monthly"},
  };
  for (const auto& c : cases) {
    const Value report = detect(charges(c.merchant, c.dates));
    const auto& items = report["recurring_charges"];
    if (c.frequency == nullptr) {
      EXPECT_TRUE(items.empty()) << c.name;
    } else {
      ASSERT_EQ(items.size(), 1u) << c.name;
      EXPECT_EQ(items[0]["frequency"], c.frequency) << c.name;
      EXPECT_EQ(items[0]["occurrences"], c.dates.size()) << c.name;
    }
  }
}

// Most merchants of a long history are seen once or at no steady rhythm; no
// profile can make them recurring, so none is looked up for them.
TEST_F(RecurringCharges, ProfilesAreLookedUpOnlyForSteadyCharges) {
  std::vector<std::string> asked;
  const RecurringProfileLookup counting = [&](std::string_view key) -> std::optional<RecurringProfile> {
    asked.emplace_back(key);
    return profile(std::string(key), "", "", false, true);
  };
  // Two charges recur only if the profile has a recurring product, so this merchant has to be
  // looked up.
  std::vector<Value> txs = charges("ACMEPLAY", every("2024-01-05", 30, 2));
  txs.push_back(charge("CORNER CAFE", "2024-02-11"));
  // Steady in price, but no other group charges that price: no spelling to join.
  for (const char* d : {"2024-01-01", "2024-01-11", "2024-03-01"}) txs.push_back(charge("HARBOR BOOKS", d, "-42.00"));
  const std::vector<std::string> monthly = every("2024-01-03", 30, 3);
  // The rhythm is monthly, but the prices 5, 60 and 14 have a mean of 26.33 and a standard
  // deviation near 24.1, a ratio of about 0.91, too much to be steady.
  const char* unsteady[] = {"-5.00", "-60.00", "-14.00"};
  for (size_t i = 0; i < monthly.size(); ++i) txs.push_back(charge("FRESH MARKET", monthly[i], unsteady[i]));
  const Value report = detect_recurring_charges(txs, counting);
  ASSERT_EQ(report["recurring_charges"].size(), 1u);
  EXPECT_EQ(report["recurring_charges"][0]["merchant"], "ACMEPLAY");
  EXPECT_EQ(asked, std::vector<std::string>{"ACMEPLAY"});
}

// A merchant that the bank writes with a new reference on each charge, or in two
// ways, is one recurring charge, found once.
TEST_F(RecurringCharges, OneMerchantWrittenSeveralWaysIsOneCharge) {
  // Answers by prefix, so several spellings lead to one profile name. The name Netflix does not
  // fit the SAFEWELL key and must not pull the pharmacy into the Netflix group.
  const RecurringProfileLookup names = [](std::string_view key) -> std::optional<RecurringProfile> {
    // A sure match for every Netflix spelling, and a wrong one that names no merchant.
    if (key.starts_with("NETFLIX") || key.starts_with("SAFEWELL")) {
      return profile("Netflix", "Entertainment", "Video Streaming", false, true, true);
    }
    // A statement code that names no merchant by itself.
    if (key.starts_with("VERIZON") || key.starts_with("VZWRLSS")) return profile("Verizon", "Utilities & Phone");
    return std::nullopt;
  };
  std::vector<Value> txs;
  const std::vector<std::string> months = every("2024-01-04", 30, 8);
  // Each spelling alone falls between the cadence bands.
  for (size_t i : {0, 1, 4, 5, 7}) txs.push_back(charge("NETFLIX INC LOS GATOS CA", months[i], "-15.49"));
  // With dates 30 days apart, the first spelling has gaps of 30, 90, 30 and 60 days, a mean of
  // 52.5, and this one 30 and 90, a mean of 60. Both lie between the monthly and quarterly bands;
  // joined, the eight charges are 30 days apart.
  for (size_t i : {2, 3, 6}) txs.push_back(charge("NETFLIX.COM NETFLIX.COM CA", months[i], "-15.49"));
  for (size_t i : {2, 3, 6}) txs.push_back(charge("SAFEWELL PHARMACY", months[i], "-15.99", "Health & Medical"));
  for (size_t i : {0, 1, 4, 5, 7}) txs.push_back(charge("VZWRLSS*APOCC VISB", months[i], "-85.00", "Utilities & Phone"));
  for (size_t i : {2, 3, 6}) txs.push_back(charge("VERIZON WIRELESS PAYMENTS", months[i], "-85.00", "Utilities & Phone"));
  // Each reference has a digit or lacks a vowel, which lets the merchant key drop it. Kept, they
  // would split the gym into five merchants with one charge each.
  const char* references[] = {"8BPQ48", "LV8QV4", "DKFBKT", "3ZY023", "GGTTKR"};
  for (size_t i = 0; i < 5; ++i) {
    txs.push_back(charge(std::string("HARBOR GYM ") + references[i] + " PORTLAND OR", months[i], "-29.99",
                         "Health & Medical"));
  }
  today("2024-08-20");
  const Value report = detect_recurring_charges(txs, names);
  std::map<std::string, Value> by_merchant;
  for (const auto& item : report["recurring_charges"]) by_merchant[item["merchant"].get<std::string>()] = item;
  ASSERT_EQ(by_merchant.size(), 3u) << report.dump();
  const auto phone = std::find_if(by_merchant.begin(), by_merchant.end(),
                                  [](const auto& m) { return m.first.starts_with("VERIZON"); });
  ASSERT_NE(phone, by_merchant.end()) << report.dump();
  EXPECT_EQ(phone->second["occurrences"], 8);
  const auto netflix = std::find_if(by_merchant.begin(), by_merchant.end(),
                                    [](const auto& m) { return m.first.starts_with("NETFLIX INC"); });
  ASSERT_NE(netflix, by_merchant.end()) << report.dump();
  // Eight is 5 + 3 from the two Netflix spellings; eleven would mean that the pharmacy charges
  // were joined too.
  EXPECT_EQ(netflix->second["occurrences"], 8);
  EXPECT_EQ(netflix->second["frequency"], "monthly");
  EXPECT_EQ(netflix->second["cancellable"], true);
  const auto gym = std::find_if(by_merchant.begin(), by_merchant.end(),
                                [](const auto& m) { return m.first.starts_with("HARBOR GYM"); });
  ASSERT_NE(gym, by_merchant.end()) << report.dump();
  EXPECT_EQ(gym->second["occurrences"], 5);
  EXPECT_EQ(gym->second["amount"], "$29.99");
}

TEST_F(RecurringCharges, AmountsMustBeSteady) {
  // The ratio is the standard deviation over the mean: 10, 10, 30 give 9.43 / 16.67 = 0.57, and
  // 10, 10, 20 give 4.71 / 13.33 = 0.35. The limit lies between the two.
  auto txs = charges("HULU", {"2024-01-05", "2024-02-05"}, "-10.00");
  txs.push_back(charge("HULU", "2024-03-05", "-30.00"));
  EXPECT_EQ(count(txs), 0u);  // deviation ratio 0.57
  txs.back()["amount"] = "-20.00";  // ratio 0.35
  const Value report = detect(txs);
  ASSERT_EQ(report["recurring_charges"].size(), 1u);
  // The reported amount is the mean, (10 + 10 + 20) / 3 = 13.33, not the latest charge.
  EXPECT_EQ(report["recurring_charges"][0]["amount"], "$13.33");
}

TEST_F(RecurringCharges, CategoryEssentialAndCancellableFromTheProfile) {
  fixed.profiles["HULU"] = profile("Hulu", "Software & Subscriptions", "Video Streaming", false, false, false);
  fixed.profiles["GRID"] = profile("Grid", "Utilities & Phone", "", true);
  fixed.profiles["CITY"] = profile("City Power", "Housing");
  fixed.profiles["ZUNO SAVINGS"] = profile("Other Bank", "Banking");
  struct Case {
    const char* name;
    const char* merchant;
    const char* first_category;
    const char* category;
    bool essential;
    bool cancellable;
    const char* functional_group;
  };
  // The profile's category replaces Shopping, but a bill category on the charge holds against a
  // profile category that is not a bill. Where both are bills, as for CITY, the profile wins and
  // Housing is reported.
  const Case cases[] = {
      {"profile category after Shopping", "HULU", "Shopping", "Software & Subscriptions", false, false,
       "Video Streaming"},
      {"a bill category wins", "HULU", "Utilities & Phone", "Utilities & Phone", true, false, "Video Streaming"},
      {"no products: cancellable is not essential", "GRID", "Shopping", "Utilities & Phone", true, false, ""},
      {"bill profile after a bill category", "CITY", "Utilities & Phone", "Housing", true, false, ""},
      // Nothing says these are subscriptions: a merchant nothing knows is not one.
      {"a name that does not fit is no profile", "ZUNO SAVINGS", "", "Uncategorized", false, false, ""},
      {"no profile, no bill words", "NETFLIX", "Entertainment", "Entertainment", false, false, ""},
      {"no profile, a subscription category", "NETFLIX", "Software & Subscriptions", "Software & Subscriptions",
       false, true, ""},
  };
  for (const auto& c : cases) {
    auto txs = charges(c.merchant, MONTHLY, "-15.99", "Entertainment");
    // Just the earliest charge is changed; the other three stay Entertainment. An empty category
    // here still yields Uncategorized, so the group takes its category from this charge and not
    // from the majority.
    txs.front()["category"] = c.first_category;
    const Value report = detect(txs);
    ASSERT_EQ(report["recurring_charges"].size(), 1u) << c.name;
    const Value& item = report["recurring_charges"][0];
    EXPECT_EQ(item["category"], c.category) << c.name;
    EXPECT_EQ(item["is_essential"], c.essential) << c.name;
    EXPECT_EQ(item["cancellable"], c.cancellable) << c.name;
    EXPECT_EQ(item["functional_group"], c.functional_group) << c.name;
  }
}

TEST_F(RecurringCharges, BillWordsWithoutAProfileMakeItEssential) {
  const auto item = detect(charges("VERIZON WIRELESS", MONTHLY))["recurring_charges"][0];
  EXPECT_EQ(item["is_essential"], true);
  EXPECT_EQ(item["cancellable"], false);
  auto loan = charges("SALLIE MAE", MONTHLY);
  for (auto& tx : loan) tx["tx_type"] = "Loan_Payment";
  EXPECT_EQ(detect(loan)["recurring_charges"][0]["is_essential"], true);
}

TEST_F(RecurringCharges, ProfileNameTest) {
  struct Case {
    const char* display_name;
    bool accepted;
  };
  // The key is ten letters long. Seven letters in common are enough and six are not, while ABC
  // passes with three because the whole name is a prefix of the key. An empty name is a prefix
  // too, yet it is refused.
  const Case cases[] = {
      {"ABCDEFGHIJ", true},      // equal
      {"abcdefghij", true},      // compared upper-cased
      {"Abcdefghij Inc", true},  // the key is a prefix
      {"ABC", true},             // a prefix of the key
      {"ABCDEFGXYZ", true},      // 7 of 10
      {"ABCDEFXYZW", false},     // 6 of 10
      {"", false},
  };
  for (const auto& c : cases) {
    const RecurringProfile found = profile(c.display_name, "", "", false, true);
    const RecurringProfileLookup any_key = [&found](std::string_view) { return std::optional(found); };
    // Two charges recur only with the profile's recurring product.
    const Value report = detect_recurring_charges(charges("ABCDEFGHIJ", every("2024-01-05", 30, 2)), any_key);
    EXPECT_EQ(report["recurring_charges"].size(), c.accepted ? 1u : 0u) << c.display_name;
  }
}

TEST_F(RecurringCharges, OrderAchKeywordAndSummary) {
  auto txs = charges("HULU", MONTHLY, "-5.00");
  for (auto& tx : charges("GYM DES:PAYMENT ID:4", MONTHLY, "-40.00")) txs.push_back(tx);
  for (auto& tx : charges("OLD CLUB", every("2023-01-05", 30, 3), "-100.00")) txs.push_back(tx);
  const Value report = detect(txs);
  const auto& items = report["recurring_charges"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["annual_cost"], "$1200.00");
  // The last charge is from 2023-03-06, long inactive. Its yearly cost of 12 x 100 still puts it
  // first, but the summary adds just the other two: 480 + 60 = 540 a year and 40 + 5 = 45 a month.
  EXPECT_EQ(items[0]["is_active"], false);
  EXPECT_EQ(items[1]["annual_cost"], "$480.00");
  EXPECT_EQ(items[1]["ach_des"], "PAYMENT");
  EXPECT_EQ(items[2]["annual_cost"], "$60.00");
  EXPECT_EQ(report["summary"], Value::parse(R"({"count":2,"total_active":2,"total_all":3,)"
                                            R"("total_annual_cost":"$540.00","total_monthly_cost":"$45.00"})"));
}

// Only what something says is a subscription is offered for cancelling; rent,
// transfers, bills and pay never are.
TEST_F(RecurringCharges, CancellableOnlyWhatIsASubscription) {
  RecurringProfile streaming = profile("Netflix", "Entertainment");
  streaming.merchant_type = "subscription";
  fixed.profiles["NETFLIX COM"] = streaming;
  fixed.profiles["NETFLIX"] = streaming;
  RecurringProfile phone = profile("Verizon", "Utilities & Phone", "", true, true, true);
  // The phone, insurance and peer payment profiles say cancellable, and the report must still say
  // no: the flag alone does not make a bill or a transfer a subscription.
  phone.merchant_type = "utility";
  fixed.profiles["VZ WIRELESS"] = phone;
  RecurringProfile insurer = profile("Geico", "Insurance", "", true, true, true);
  insurer.merchant_type = "insurance";
  fixed.profiles["GEICO AUTO"] = insurer;
  RecurringProfile peer = profile("Venmo", "Financial", "peer payments", false, false, true);
  peer.merchant_type = "transfer";
  fixed.profiles["VENMO"] = peer;
  // A known shop's one product is cancellable by default, but nothing says it
  // recurs: a monthly stay is no subscription.
  RecurringProfile lodging = profile("Airbnb", "Travel", "lodging", false, false, true);
  lodging.merchant_type = "retail";
  fixed.profiles["AIRBNB"] = lodging;
  // Same type and cancellable flag as the lodging profile; the recurring product makes the
  // difference between no and yes.
  RecurringProfile gym = profile("Planet Fitness", "Health", "gym membership", false, true, true);
  gym.merchant_type = "retail";
  fixed.profiles["PLANET FIT"] = gym;
  struct Case {
    const char* description;
    const char* category;
    bool cancellable;
  };
  // Rent in the description outweighs a subscription category. The word has to stand by itself:
  // PARENTS contains the letters RENT and must still be cancellable.
  const Case cases[] = {
      {"NETFLIX COM", "Entertainment", true},
      {"OAKRIDGE PROPERTY MGMT WEB", "Uncategorized", false},
      {"OAKRIDGE PROPERTY MGMT WEB", "Housing", false},
      {"MONTHLY RENT", "Software & Subscriptions", false},
      {"ONLINE TRANSFER TO SAV XXXXXX8812", "Uncategorized", false},
      {"VZ WIRELESS", "Shopping", false},
      {"GEICO AUTO", "Shopping", false},
      {"VENMO", "Shopping", false},
      {"PARENTS MAGAZINE", "Software & Subscriptions", true},
      {"AIRBNB", "Travel", false},
      {"PLANET FIT", "Health", true},
  };
  for (const auto& c : cases) {
    const Value report = detect(charges(c.description, MONTHLY, "-15.99", c.category));
    ASSERT_EQ(report["recurring_charges"].size(), 1u) << c.description << " " << c.category;
    EXPECT_EQ(report["recurring_charges"][0]["cancellable"], c.cancellable) << c.description << " " << c.category;
  }
}

// Pay on the 15th and the last day, moved back from weekends, against pay every
// second Friday.
TEST(RecurringMerchantKey, Table) {
  struct Case {
    const char* cleaned;
    const char* key;
  };
  // Words that look like references are dropped so that the rest can group the charges. Length
  // counts: 1234 goes and 12 stays, and STRNGTH goes for want of a vowel while NH, just as
  // vowelless, is short enough to stay.
  const Case cases[] = {
      {"HULU 8BPQ48 HULU.COM/BILLCA", "HULU HULU.COM/BILLCA"},  // a reference with digits
      {"DUOLINGO DKFBKT PITTSBURGH PA", "DUOLINGO PITTSBURGH PA"},  // five letters, no vowel
      {"PLANET FITNESS 844-880-7180 NH", "PLANET FITNESS NH"},    // a phone number
      {"WALGREENS 1234", "WALGREENS"},                            // a store number
      {"SHOP 12", "SHOP 12"},                                     // short words stay
      {"GYM STRNGTH", "GYM"},
      {"24HOUR FITNESS", "24HOUR FITNESS"},                       // the first word always stays
      {"NETFLIX", "NETFLIX"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(recurring_merchant_key(c.cleaned), c.key) << c.cleaned;
}

TEST(FallsTwiceAMonth, Table) {
  struct Case {
    const char* name;
    std::vector<std::string_view> dates;
    bool twice;
  };
  // The table holds views into this vector and into shifted, so both must stay alive and unchanged
  // until the loop below is done.
  const std::vector<std::string> biweekly = every("2026-01-02", 14, 20);
  std::vector<std::string_view> biweekly_views(biweekly.begin(), biweekly.end());
  std::vector<std::string> shifted = every("2026-01-02", 14, 20);
  shifted[5] = "2026-03-12";  // a holiday moves one pay a day early
  std::vector<std::string_view> shifted_views(shifted.begin(), shifted.end());
  // Counting dates per calendar month is not enough: in the second row February has one date and
  // May three, and the answer is still yes. In the last row, leaving out the unreadable entry
  // leaves the same three dates as the row above, which are too few.
  const Case cases[] = {
      {"15th and last working day",
       {"2026-01-15", "2026-01-30", "2026-02-13", "2026-02-27", "2026-03-13", "2026-03-31", "2026-04-15",
        "2026-04-30", "2026-05-15", "2026-05-29", "2026-06-15", "2026-06-30"},
       true},
      {"1st and 15th, the 1st moved back into the month before",
       {"2026-01-15", "2026-01-30", "2026-02-13", "2026-03-02", "2026-03-13", "2026-04-01", "2026-04-15",
        "2026-05-01", "2026-05-15", "2026-05-29"},
       true},
      {"every second Friday", biweekly_views, false},
      {"every second Friday with a holiday", shifted_views, false},
      {"three dates", {"2026-01-15", "2026-01-30", "2026-02-13"}, false},
      {"unreadable dates are left out", {"2026-01-15", "soon", "2026-01-30", "2026-02-13"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(falls_twice_a_month(c.dates), c.twice) << c.name;
}

TEST(NextOccurrenceDate, Table) {
  struct Case {
    const char* date;
    const char* frequency;
    const char* expected;
  };
  // Monthly and annual steps keep the day and cut it to the month's length: 2024-01-31 becomes
  // 2024-02-29. Semiannual adds 183 days, hence 2024-07-02 and not 07-01. Names it does not know,
  // such as daily or Monthly with a capital, fall back to 30 days. A date in another layout, or
  // one that does not exist, gives an empty text.
  const Case cases[] = {
      {"2024-12-15", "monthly", "2025-01-15"}, {"2024-01-31", "monthly", "2024-02-29"},
      {"2023-01-31", "monthly", "2023-02-28"}, {"2024-02-29", "annual", "2025-02-28"},
      {"2024-03-01", "annual", "2025-03-01"},  {"2024-03-01", "daily", "2024-03-31"},
      {"2024-12-30", "weekly", "2025-01-06"},  {"2024-01-01", "biweekly", "2024-01-15"}, {"2026-01-15", "semimonthly", "2026-01-30"},
      {"2024-01-01", "quarterly", "2024-04-01"}, {"2024-01-01", "semiannual", "2024-07-02"},
      {"2024-01-01", "Monthly", "2024-01-31"}, {"03/01/2024", "weekly", ""},
      {"2024-02-30", "monthly", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(next_occurrence_date(c.date, c.frequency), c.expected) << c.date << " " << c.frequency;
}

TEST(AchEntryKeyword, Table) {
  struct Case {
    const char* description;
    const char* expected;  // nullptr: none
  };
  // The colon after DES is optional, but the word has to follow directly: a blank yields nothing.
  // PAYMENTS is reduced to PAYMENT, while EPAYMENT is returned whole. An unknown word does not end
  // the search, so DESAUTOPAY after DES:XYZ is still found.
  const Case cases[] = {
      {"ACME CORP DES:PAYROLL ID:123", "PAYROLL"},
      {"ACME DES:ACH PMT ID:9", nullptr},  // the word ends at the blank
      {"ACME DESPAYMENT", "PAYMENT"},
      {"acme des:payments id:1", "PAYMENT"},
      {"ACME DES:EPAYMENT", "EPAYMENT"},
      {"ACME DES: PAYROLL", nullptr},
      {"ACME DES:XYZ DESAUTOPAY", "AUTOPAY"},
      {"NETFLIX.COM", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = ach_entry_keyword(c.description);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.description;
    } else {
      EXPECT_EQ(got.value_or("<none>"), c.expected) << c.description;
    }
  }
}

// ---- duplicate services

Value service(const char* merchant, const char* group, const char* annual_cost) {
  // Has the shape of a recurring_charges entry, active and cancellable, so two with the same group
  // form a duplicate unless a test alters them.
  return {{"amount", "$1.00"},        {"annual_cost", annual_cost}, {"cancellable", true},
          {"category", "Entertainment"}, {"frequency", "monthly"},   {"functional_group", group},
          {"is_active", true},        {"merchant", merchant}};
}

Value report_of(std::vector<Value> charges) { return {{"recurring_charges", std::move(charges)}}; }

size_t group_count(const Value& report) {
  return detect_duplicate_services({}, &report, {})["duplicate_groups"].size();
}

TEST(DuplicateServices, SelectionAndGrouping) {
  // The savings are what is no longer paid if the dearest service is kept: 120 + 60 - 120 = 60.
  const Value two = report_of({service("HULU", "Video Streaming", "$120.00"),
                               service("NETFLIX", "Video Streaming", "$60.00")});
  EXPECT_EQ(detect_duplicate_services({}, &two, {}),
            Value::parse(R"({"count":1,"duplicate_groups":[{"category":"Entertainment",)"
                         R"("functional_group":"Video Streaming","potential_savings":"$60.00","services":[)"
                         R"({"amount":"$1.00","annual_cost":"$120.00","frequency":"monthly","merchant":"HULU"},)"
                         R"({"amount":"$1.00","annual_cost":"$60.00","frequency":"monthly","merchant":"NETFLIX"}]}]})"));

  struct Case {
    const char* name;
    const char* key;
    Value value;
    size_t expected;
  };
  // Changing the second of two services leaves a group of one, which is not reported. The flags
  // differ in their defaults: is_active excludes when it is the boolean false, so a missing member
  // or a text passes, while cancellable has to be the boolean true.
  const Case cases[] = {
      {"inactive", "is_active", false, 0},
      {"is_active missing", "is_active", Value::value_t::discarded, 1},
      {"is_active a text", "is_active", "false", 1},
      {"cancellable missing", "cancellable", Value::value_t::discarded, 0},
      {"cancellable a text", "cancellable", "true", 0},
      {"empty group", "functional_group", "", 0},
      {"group case counts", "functional_group", "video streaming", 0},
  };
  for (const auto& c : cases) {
    Value changed = two;
    auto& second = changed["recurring_charges"][1];
    if (c.value.is_discarded()) {
      second.erase(c.key);
    } else {
      second[c.key] = c.value;
    }
    EXPECT_EQ(group_count(changed), c.expected) << c.name;
  }
}

TEST(DuplicateServices, SavingsOrderAndMissingMembers) {
  // Music saves 120 + 100 + 50 - 120 = 150 and Storage 500 + 400 - 500 = 400, so Storage comes
  // first although Music is listed earlier and has more services.
  Value charges = report_of({service("A", "Music", "$120.00"), service("B", "Music", "$100.00"),
                             service("C", "Music", "$50.00"), service("D", "Storage", "$500.00"),
                             service("E", "Storage", "$400.00")});
  charges["recurring_charges"][0].erase("category");
  charges["recurring_charges"][1].erase("frequency");
  const Value result = detect_duplicate_services({}, &charges, {});
  ASSERT_EQ(result["count"], 2);
  EXPECT_EQ(result["duplicate_groups"][0]["potential_savings"], "$400.00");
  const Value& music = result["duplicate_groups"][1];
  EXPECT_EQ(music["potential_savings"], "$150.00");
  // Service A, the first of the group, lost its category; B and C still say Entertainment and do
  // not fill in for it.
  EXPECT_EQ(music["category"], "Uncategorized");
  EXPECT_TRUE(music["services"][1]["frequency"].is_null());
  EXPECT_EQ(music["services"].size(), 3u);
}

TEST(DuplicateServices, AGivenReportIgnoresTheTransactions) {
  const std::vector<Value> txs = [] {
    std::vector<Value> out;
    for (const char* name : {"HULU", "NETFLIX"}) {
      for (const auto& d : MONTHLY) out.push_back(charge(name, d));
    }
    return out;
  }();
  // Subscriptions by their type: only those are offered for cancelling.
  RecurringProfile hulu = profile("Hulu", "", "Video Streaming");
  hulu.merchant_type = "subscription";
  RecurringProfile netflix = profile("Netflix", "", "Video Streaming");
  netflix.merchant_type = "subscription";
  const FixedProfiles fixed{{{"HULU", hulu}, {"NETFLIX", netflix}}};
  test::EnvVar tz{"TZ", "UTC"};
  // Set here because this test has no fixture. The day is 26 days after the last charge, so both
  // merchants are active and can form a group.
  test::FixedClock clock(test::day_at("2024-05-01", std::chrono::hours(0)));
  EXPECT_EQ(detect_duplicate_services(txs, nullptr, fixed.lookup())["count"], 1);
  // An empty list, and below a report with no list at all, both count as given: the transactions,
  // which yield one group above, are not used.
  const Value empty = report_of({});
  EXPECT_EQ(json::dump(detect_duplicate_services(txs, &empty, fixed.lookup())), R"({"count":0,"duplicate_groups":[]})");
  const Value no_list = Value::object();
  EXPECT_EQ(detect_duplicate_services(txs, &no_list, fixed.lookup())["count"], 0);
}

// What makes a recurring charge a bill: what it is, not how often it comes back.
// An essential merchant one shops at every month (groceries, fuel) is no bill.
TEST(BillCharge, WhatIsABill) {
  struct Case {
    const char* merchant;
    const char* category;
    bool cancellable;
    bool essential;
    bool bill;
  };
  // Netflix is a bill by being cancellable, the property manager and the insurer by their names,
  // since their category and flags say nothing. Being essential is not enough for groceries or
  // fuel, and a transfer is refused even with the category Housing.
  const std::vector<Case> cases = {
      {"NETFLIX.COM", "Entertainment", true, false, true},
      {"WHOLE FOODS MARKET", "Groceries", false, true, false},
      {"SHELL OIL", "Transportation", false, true, false},
      {"CITY POWER & LIGHT", "Utilities & Phone", false, true, true},
      {"OAKRIDGE PROPERTY MGMT", "Uncategorized", false, false, true},
      {"STATE FARM INSURANCE", "Uncategorized", false, false, true},
      {"ONLINE TRANSFER TO SAV", "Housing", false, false, false},
      {"BLUE BOTTLE COFFEE", "Food & Dining", false, false, false},
  };
  for (const Case& c : cases) {
    const Value charge{{"merchant", c.merchant},
                       {"category", c.category},
                       {"cancellable", c.cancellable},
                       {"is_essential", c.essential}};
    EXPECT_EQ(is_bill_charge(charge), c.bill) << c.merchant;
  }
}

}  // namespace
}  // namespace kiru::analytics
