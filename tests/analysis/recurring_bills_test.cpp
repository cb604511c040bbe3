// Recurring-bill detection over a scratch store, and its small steps.
#include "analysis/recurring_bills.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <unordered_map>
#include <string>
#include <vector>

#include "common/time.h"
#include "merchants/merchant_store.h"
#include "store/cached_results.h"
#include "store/cached_results_testing.h"
#include "store/accounts.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "support/env.h"
#include "support/scratch_home.h"
#include "support/clock.h"

namespace kiru::analysis {
namespace {

// Checks which charges are reported as repeating bills, and what a reported bill says, by
// comparing the detector's answers with literal values. Most cases take one path: `monthly` turns
// dates into rows, and `detect` stores accounts and rows, pins the clock, runs detection with
// profiles from a map instead of the merchant store, and hands back candidates by merchant key.
// The prefetch test passes rows and day in directly. The store-form test keeps one store and one
// clock across calls, so an answer remembered too long would show. The step tests call the gap,
// median, amount and title functions on their own.
date::sys_days ymd(std::string_view text) { return date::sys_days(*time::parse_ymd(text)); }

// Works on a day count, so month lengths and leap days need no care, and a negative `days` goes
// back: 2025-06-30 shifted by -400 is 2024-05-26. The text must be a valid date, because `ymd`
// dereferences the parse result without checking it.
std::string shifted(std::string_view text, int days) {
  return time::format_ymd(date::year_month_day(ymd(text) + date::days(days)));
}

// The defaults describe a charge that counts as a bill: posted, negative on the deposit account,
// and in a bill category. A case therefore changes just the field it is about. The date has no
// default and must be set.
struct BillTx {
  std::string date;
  std::string amount = "-20.00";
  std::string description = "GRIDCO POWER";
  std::string category = "Software & Subscriptions";
  std::string status = "posted";
  std::string tx_type = "card_payment";
  std::string account = "chk";
};

merchants::MerchantProfile profile(float confidence, bool recurring,
                                   std::optional<merchants::BillingFrequency> frequency,
                                   std::string display_name = "") {
  merchants::MerchantProfile p;
  p.confidence = confidence;
  p.billing_frequency = frequency;
  p.display_name = std::move(display_name);
  // Indexing creates the product even when `recurring` is false, so such a profile has a product
  // that is marked as not recurring rather than no product.
  p.products["plan"].is_recurring = recurring;
  return p;
}

// Stores the transactions with their categories, ids counting on from `first_id`.
void store_bill_txs(const std::vector<BillTx>& txs, size_t first_id = 0) {
  std::vector<store::CachedTransaction> rows;
  std::vector<store::TxIntelligence> intel;
  for (size_t i = 0; i < txs.size(); ++i) {
    store::CachedTransaction t;
    // The id has to differ between calls that share a store, since the rows are upserted: a second
    // batch starting at 0 would land on the first batch's ids.
    t.id = "t" + std::to_string(first_id + i);
    t.account_id = txs[i].account;
    t.date = txs[i].date;
    t.amount = txs[i].amount;
    t.description = txs[i].description;
    t.status = txs[i].status;
    t.tx_type = txs[i].tx_type;
    rows.push_back(t);
    // The category is not put on the row here. It goes into a separate intelligence record that
    // carries the same transaction id.
    intel.push_back({t.id.str(), "expense", "", txs[i].category, ""});
  }
  store::upsert_transactions(rows);
  store::save_tx_intelligence(intel);
}

// Stores the transactions with their accounts and categories, then detects as of
// `today`; candidates keyed by merchant key.
std::map<std::string, json::Value> detect(const std::vector<BillTx>& txs, std::string_view today,
                                          const std::map<std::string, merchants::MerchantProfile>& profiles = {},
                                          int* lookups = nullptr) {
  // Each call gets its own scratch store, so a test can call `detect` repeatedly with the same row
  // ids without seeing earlier rows.
  test::ScratchHome home;
  // One account of each type, because the sign that means spending depends on it: negative on the
  // depository account, positive on the credit one.
  store::save_cached_accounts({json::Value{{"id", "chk"}, {"type", "depository"}},
                               json::Value{{"id", "card"}, {"type", "credit"}}});
  store_bill_txs(txs);
  const auto found = [&] {
    // The clock is held inside the lambda, so the pinned day covers the detection and nothing
    // after it.
    test::FixedClock clock(test::day_at(today));
    return detect_recurring_bills([&](std::string_view key) {
      // Counts calls whether or not a profile is found, so repeated misses would show up too.
      if (lookups) ++*lookups;
      const auto it = profiles.find(std::string(key));
      return it == profiles.end() ? std::nullopt : std::optional(it->second);
    });
  }();
  std::map<std::string, json::Value> out;
  // Two candidates with the same merchant key would collapse into one entry here, so the map's
  // size is a count of distinct keys.
  for (const auto& c : found) out[json::get_string(c, "merchant_key")] = c;
  return out;
}

// The dates may have any spacing despite the name. Each row is a copy of `base` with its date
// replaced.
std::vector<BillTx> monthly(std::vector<std::string> dates, BillTx base = {}) {
  std::vector<BillTx> out;
  for (auto& d : dates) {
    BillTx t = base;
    t.date = std::move(d);
    out.push_back(t);
  }
  return out;
}

class RecurringBills : public ::testing::Test {
 protected:
  // Pins the time zone, so that the calendar day taken from the clock does not vary with the
  // machine running the test.
  test::EnvVar tz_{"TZ", "UTC"};
};

// The gaps are 31 days (January to February) and 28 days (February to March). With two gaps the
// median is the larger one, hence a period of 31. No profile is given, so the title comes from the
// merchant key.
TEST_F(RecurringBills, ThreeMonthlyChargesMakeOneCandidate) {
  const auto found = detect(monthly({"2025-01-05", "2025-02-05", "2025-03-05"}), "2025-03-20");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.begin()->second,
            (json::Value{{"confidence", 0.75},
                         {"expected_amount", 20.0},
                         {"frequency_days", 31},
                         {"last_date", "2025-03-05"},
                         {"merchant_key", "GRIDCO POWER"},
                         {"title", "Gridco Power"}}));
}

// The mean of the last three charges is money: to the cent, not 7.989999999999999.
TEST_F(RecurringBills, TheExpectedAmountIsToTheCent) {
  std::vector<BillTx> txs = monthly({"2025-01-05", "2025-02-05", "2025-03-05"});
  txs[0].amount = "-7.99";
  txs[1].amount = "-7.99";
  txs[2].amount = "-7.99";
  const auto found = detect(txs, "2025-03-20");
  ASSERT_EQ(found.size(), 1u);
  // Compares the printed number, because stray digits from the division would be visible there.
  // With the last charge at 8.00 the mean is 23.98 / 3 = 7.9933, which still prints as 7.99.
  EXPECT_EQ(json::dump(found.begin()->second["expected_amount"]), "7.99");
  txs[2].amount = "-8.00";
  EXPECT_EQ(json::dump(detect(txs, "2025-03-20").begin()->second["expected_amount"]), "7.99");
}

TEST_F(RecurringBills, WhichChargesAndGroupsCount) {
  using BF = merchants::BillingFrequency;
  const std::vector<std::string> three = {"2025-01-05", "2025-02-05", "2025-03-05"};
  const std::vector<std::string> four = {"2024-12-05", "2025-01-05", "2025-02-05", "2025-03-05"};
  // Takes the rows by value, so the caller's list stays as it was and can serve as the base of
  // other cases.
  auto with = [](std::vector<BillTx> txs, auto change) {
    for (auto& t : txs) change(t);
    return txs;
  };
  // `a` must have at least one amount per row, as it is indexed without a check.
  auto amounts = [](std::vector<BillTx> txs, std::vector<std::string> a) {
    for (size_t i = 0; i < txs.size(); ++i) txs[i].amount = a[i];
    return txs;
  };
  std::vector<BillTx> pending = monthly(three);
  // Leaves two charges 28 days apart, which are expected to be too few, although two charges a
  // year apart do pass in the 400-day case.
  pending[0].status = "pending";
  std::vector<BillTx> pending_case = monthly(three);
  // Differs from the case above in one capital letter: the status is matched case-sensitively, so
  // this row still counts and three charges remain.
  pending_case[0].status = "Pending";
  const std::string today = "2025-03-20";
  const std::string far = "2025-06-30";

  struct Case {
    const char* name;
    std::vector<BillTx> txs;
    std::string today;
    std::map<std::string, merchants::MerchantProfile> profiles;
    bool found;
  };
  // Cases come in pairs on either side of a limit. From 2025-05-01 to 2025-06-30 is 60 days, to
  // 07-01 is 61. Both window cases space their two charges 365 days apart; at 401 days the older
  // one drops out and a single charge has no gap. In the first case the gaps are 31, 15 and 13
  // days, median 15, which does not fit a monthly profile. Four charges on one day give no gap at
  // all, so even a daily profile finds nothing.
  const std::vector<Case> cases = {
      {"monthly profile, two February charges",
       monthly({"2025-01-05", "2025-02-05", "2025-02-20", "2025-03-05"}), today,
       {{"GRIDCO POWER", profile(0.5f, false, BF::Monthly)}}, false},
      {"10 10 30 10 under subscriptions", amounts(monthly(four), {"-10", "-10", "-30", "-10"}), today, {}, true},
      {"10 10 30 10 under shopping",
       with(amounts(monthly(four), {"-10", "-10", "-30", "-10"}),
            [](BillTx& t) { t.category = "Shopping"; t.description = "GRIDCO POWER AUTOPAY"; }),
       today, {}, false},
      {"last charge 60 days old", monthly({"2025-03-02", "2025-04-01", "2025-05-01"}), "2025-06-30", {}, true},
      {"last charge 61 days old", monthly({"2025-03-02", "2025-04-01", "2025-05-01"}), "2025-07-01", {}, false},
      {"oldest charge 400 days back", monthly({shifted(far, -400), shifted(far, -35)}), far, {}, true},
      {"oldest charge 401 days back", monthly({shifted(far, -401), shifted(far, -36)}), far, {}, false},
      {"pending is skipped", pending, today, {}, false},
      {"Pending is kept", pending_case, today, {}, true},
      {"UTILITIES & PHONE is a bill category",
       with(monthly(three), [](BillTx& t) { t.category = "UTILITIES & PHONE"; }), today, {}, true},
      {"Utilities is not", with(monthly(three), [](BillTx& t) { t.category = "Utilities"; }), today, {}, false},
      {"Annually in the description",
       with(monthly(three), [](BillTx& t) { t.category = "Entertainment"; t.description = "GRIDCO POWER Annually"; }),
       today, {}, true},
      {"AUTO-PAY is no keyword",
       with(monthly(three), [](BillTx& t) { t.category = "Entertainment"; t.description = "GRIDCO POWER AUTO-PAY"; }),
       today, {}, false},
      {"transfer with CRCARDPMT",
       with(monthly(three), [](BillTx& t) { t.tx_type = "transfer"; t.description = "GRIDCO CRCARDPMT"; }), today, {}, false},
      {"fee with CRCARDPMT",
       with(monthly(three), [](BillTx& t) { t.tx_type = "fee"; t.description = "GRIDCO CRCARDPMT"; }), today, {}, false},
      {"positive on a credit account",
       with(monthly(three), [](BillTx& t) { t.amount = "20.00"; t.account = "card"; }), today, {}, true},
      {"positive on a deposit account", with(monthly(three), [](BillTx& t) { t.amount = "20.00"; }), today, {}, false},
      {"negative on a credit account", with(monthly(three), [](BillTx& t) { t.account = "card"; }), today, {}, false},
      {"recurring profile at 0.9 in Shopping",
       with(monthly(three), [](BillTx& t) { t.category = "Shopping"; }), today,
       {{"GRIDCO POWER", profile(0.9f, true, std::nullopt)}}, true},
      {"recurring profile at 0.8 in Shopping",
       with(monthly(three), [](BillTx& t) { t.category = "Shopping"; }), today,
       {{"GRIDCO POWER", profile(0.8f, true, std::nullopt)}}, false},
      {"recurring profile at 0.8 in Entertainment",
       with(monthly(three), [](BillTx& t) { t.category = "Entertainment"; }), today,
       {{"GRIDCO POWER", profile(0.8f, true, std::nullopt)}}, true},
      {"profile without a recurring product",
       with(monthly(three), [](BillTx& t) { t.category = "Entertainment"; }), today,
       {{"GRIDCO POWER", profile(0.95f, false, std::nullopt)}}, false},
      {"daily profile, four charges on one day",
       monthly({"2025-03-05", "2025-03-05", "2025-03-05", "2025-03-05"}), today,
       {{"GRIDCO POWER", profile(0.5f, false, BF::Daily)}}, false},
  };
  for (const auto& c : cases) {
    // Each case holds one merchant, so the answer is one candidate or none. The name is printed on
    // failure, and the remaining cases still run.
    EXPECT_EQ(detect(c.txs, c.today, c.profiles).size(), c.found ? 1u : 0u) << c.name;
  }
}

TEST_F(RecurringBills, ProfileGivesPeriodTitleAndConfidence) {
  using BF = merchants::BillingFrequency;
  BillTx base;
  base.category = "Entertainment";
  // From 2025-01-10 to 2025-04-11 is 91 days: 21 left in January, then 28, 31 and 11. Two charges
  // are enough with this quarterly profile.
  const auto quarterly = monthly({"2025-01-10", "2025-04-11"}, base);
  struct Case {
    float confidence;
    std::string display_name;
    double expected_confidence;
    std::string expected_title;
  };
  // The first confidence is 0.8f widened to double, which is why the expected value is not plain
  // 0.8. A confidence of 0 comes out as 0.7, and 1.2 is capped at 1.0. A blank or empty display
  // name falls back to the title made from the merchant key.
  const Case cases[] = {{0.8f, "Gridco Energy", 0.800000011920929, "Gridco Energy"},
                        {0.0f, "   ", 0.7, "Gridco Power"},
                        {1.2f, "", 1.0, "Gridco Power"}};
  for (const auto& c : cases) {
    const auto found =
        detect(quarterly, "2025-05-01", {{"GRIDCO POWER", profile(c.confidence, true, BF::Quarterly, c.display_name)}});
    ASSERT_EQ(found.size(), 1u) << c.confidence;
    const json::Value& bill = found.begin()->second;
    EXPECT_EQ(bill["frequency_days"], 91);
    EXPECT_EQ(bill["last_date"], "2025-04-11");
    EXPECT_DOUBLE_EQ(bill["confidence"].get<double>(), c.expected_confidence);
    EXPECT_EQ(bill["title"], c.expected_title);
  }
}

TEST_F(RecurringBills, EachMerchantIsLookedUpOncePerRun) {
  std::vector<BillTx> txs = monthly({"2025-01-05", "2025-02-05", "2025-03-05"});
  // Entertainment is not enough to make a bill by itself, so the detector has to ask for the
  // merchant's profile.
  for (auto& t : txs) t.category = "Entertainment";
  BillTx other;
  other.description = "OTHER STREAM";
  other.category = "Entertainment";
  for (auto& t : monthly({"2025-01-07", "2025-02-07"}, other)) txs.push_back(t);
  int lookups = 0;
  const auto found = detect(txs, "2025-03-20", {}, &lookups);
  EXPECT_TRUE(found.empty());
  // Five rows but two merchants. Neither has a profile, so an empty answer must be remembered
  // within the run just as a found one would be.
  EXPECT_EQ(lookups, 2);
}

TEST(RecurringBillSteps, GapsMedianAndRecentAmounts) {
  auto dates = [](std::vector<std::string> texts) {
    std::vector<date::sys_days> out;
    for (const auto& t : texts) out.push_back(ymd(t));
    return out;
  };
  struct GapCase {
    std::vector<std::string> dates;
    std::vector<int64_t> gaps;
    std::optional<int64_t> median;
  };
  // Repeated dates add no zero gap: the doubled 2024-03-01 leaves {30, 30}. An even number of gaps
  // takes the upper middle value, so {10, 20} gives 20 and not 15. One date or none leaves no gap
  // and therefore no median.
  const GapCase gap_cases[] = {
      {{"2024-03-01", "2024-03-01", "2024-03-31", "2024-04-30"}, {30, 30}, 30},
      {{"2024-03-01", "2024-03-08", "2024-03-15", "2024-04-01"}, {7, 7, 17}, 7},
      {{"2024-03-01", "2024-03-11", "2024-03-31"}, {10, 20}, 20},
      {{"2024-03-01"}, {}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const auto& c : gap_cases) {
    const auto d = dates(c.dates);
    EXPECT_EQ(consecutive_day_gaps(d), c.gaps);
    EXPECT_EQ(median_day_gap(d), c.median);
  }

  std::vector<BillCharge> charges;
  const double amounts[] = {-12, 0, -12.5, -13, -11};
  for (size_t i = 0; i < 5; ++i) charges.push_back({ymd("2024-01-01") + date::days(i), amounts[i]});
  // Newest first, as absolute values, and at most three: -11, -13 and -12.5 fill the list before
  // the zero or the oldest charge is reached.
  EXPECT_EQ(recent_nonzero_amounts(charges), (std::vector<double>{11, 13, 12.5}));
  // With the first two charges alone the newest is 0, which is skipped rather than returned,
  // leaving 12.
  EXPECT_EQ(recent_nonzero_amounts(std::span(charges).first(2)), (std::vector<double>{12}));
}

TEST(RecurringBillSteps, TitleCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"  WHOLE   FOODS mkt  ", "Whole Foods Mkt"},
      {"\u00c9COLE", "\u00c9cole"},
      {"\u00dfen", "SSen"},
      {" \t\u3000 ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(title_case(in), out) << in;
  // The first letter is raised and the rest lowered, beyond ASCII as well; an empty word stays
  // empty.
  EXPECT_EQ(capitalize_word("\u00e9COLE"), "\u00c9cole");
  EXPECT_EQ(capitalize_word(""), "");
}

TEST_F(RecurringBills, PrefetchGetsEachKeyOfTheRowsReadOnceAndChangesNoCandidate) {
  std::vector<store::CachedTransaction> rows;
  // Builds rows in memory for the form that takes them as an argument. The category sits on the
  // row itself, since no intelligence record is stored in this test.
  const auto add = [&rows](std::string date, std::string description, std::string status = "posted") {
    store::CachedTransaction t;
    t.id = "t" + std::to_string(rows.size());
    t.account_id = "chk";
    t.date = std::move(date);
    t.amount = "-20.00";
    t.description = std::move(description);
    t.status = std::move(status);
    t.tx_type = "card_payment";
    t.category = "Utilities & Phone";
    rows.push_back(t);
  };
  for (const char* date : {"2025-03-05", "2025-02-05", "2025-01-05"}) add(date, "GRIDCO POWER");
  add("2025-03-01", "gridco power");  // another description, the same key
  add("2025-03-02", "AQUAFLOW WATER", "pending");
  add("2023-01-01", "OLDCO GAS");  // before the window
  add("2025-03-03", "#### 1234");   // cleans to nothing
  const std::unordered_map<std::string, std::string> types = {{"chk", "depository"}};
  // Finds no profile for any key, so the candidates depend on the rows alone and the two runs can
  // be compared directly.
  const BillProfileLookup lookup = [](std::string_view) { return std::optional<merchants::MerchantProfile>(); };
  const date::sys_days today = ymd("2025-03-20");

  // Holds owned strings, because the callback is given views and the keys are examined after the
  // call has returned.
  std::vector<std::string> prefetched;
  const auto with = detect_recurring_bills_in(
      rows, types, lookup,
      [&](std::span<const std::string_view> keys) { prefetched.assign(keys.begin(), keys.end()); }, today);
  EXPECT_EQ(prefetched, (std::vector<std::string>{"GRIDCO POWER"}));
  // The prefetch argument may be left out. Comparing the whole answers covers the candidates'
  // order as well as their fields.
  EXPECT_EQ(json::Value(with), json::Value(detect_recurring_bills_in(rows, types, lookup, today)));
  // The four posted GRIDCO rows, in both spellings, lie 31, 24 and 4 days apart and make one
  // candidate together.
  EXPECT_EQ(with.size(), 1u);
}

// The process-wide form is kept between calls in a long-lived process: each
// thing it reads besides the rows moves it as well.
TEST_F(RecurringBills, StoreFormFollowsRowsAccountsMerchantStoreAndDay) {
  test::ScratchHome home;
  test::FixedClock clock(test::day_at("2025-03-20"));
  store::save_cached_accounts({json::Value{{"id", "chk"}, {"type", "depository"}}});
  // Rows stored so far, used as the next batch's first id: the second merchant gets t3 to t5 and
  // leaves t0 to t2 in place.
  size_t stored = 0;
  const auto store_monthly = [&stored](std::string description) {
    BillTx base;
    base.description = std::move(description);
    base.category = "Utilities & Phone";
    const auto txs = monthly({"2025-01-05", "2025-02-05", "2025-03-05"}, base);
    store_bill_txs(txs, stored);
    stored += txs.size();
  };
  // Runs detection afresh on each call and sorts the titles, so these checks do not depend on the
  // order of candidates.
  const auto titles = [] {
    std::vector<std::string> out;
    for (const auto& c : detect_recurring_bills()) out.push_back(json::get_string(c, "title"));
    std::sort(out.begin(), out.end());
    return out;
  };

  store_monthly("GRIDCO POWER");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Gridco Power"}));
  // A saved result leaves the rows as they were; the answer is the same.
  ASSERT_TRUE(store::save_cached_analysis("key", json::Value::object()));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Gridco Power"}));

  store_monthly("AQUAFLOW WATER");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Aquaflow Water", "Gridco Power"}));

  merchants::MerchantProfile p;
  p.display_name = "Gridco Energy";
  merchants::append_merchant_profiles({{"GRIDCO POWER", p}});
  // No row changed since the last call. An answer remembered by the rows alone would still say
  // "Gridco Power".
  EXPECT_EQ(titles(), (std::vector<std::string>{"Aquaflow Water", "Gridco Energy"}));

  // Spending on a card is a positive amount: these rows are no bills there.
  store::save_cached_accounts({json::Value{{"id", "chk"}, {"type", "credit"}}});
  EXPECT_EQ(titles(), std::vector<std::string>{});
  store::save_cached_accounts({json::Value{{"id", "chk"}, {"type", "depository"}}});
  // Restoring the account type brings both bills back, so the empty answer is not kept either.
  EXPECT_EQ(titles().size(), 2u);

  clock.set(test::day_at("2026-03-20"));  // long past every last charge
  EXPECT_EQ(titles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kiru::analysis
