/*
 * Checks the table that recurring_subscriptions_report writes from bank transactions: which groups
 * of charges earn a row, how the rows are named, priced and ordered, and how they add up. Each
 * test builds its transactions with tx and passes them through report, which supplies a fixed
 * profile lookup. The whole text is then compared with one put together from NONE or HEAD, so a
 * changed space or dash in the table fails a test as surely as a wrong amount.
 */
#include "analysis/subscriptions_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::analysis {
namespace {

// Charges carry a minus sign and income has none. The other members keep their defaults, so a test
// that depends on one of them, such as tx_type, sets it on the result.
store::CachedTransaction tx(std::string description, std::string amount, std::string category) {
  store::CachedTransaction t;
  t.description = std::move(description);
  t.amount = std::move(amount);
  t.category = std::move(category);
  return t;
}

// Profiles of merchant type "subscription" for the names these tests bill.
std::optional<analytics::RecurringProfile> subscription_profiles(std::string_view key) {
  // Matching is by prefix and is case sensitive: NETFLIX.COM and NETFLIX INC both find NETFLIX.
  // GRID, ADOBE and DUOLINGO find nothing, which lets the tests show rows earned without a
  // profile.
  for (std::string_view name : {"NETFLIX", "SPOTIFY", "GYM", "HALF"}) {
    if (key.starts_with(name)) {
      analytics::RecurringProfile p;
      p.display_name = std::string(name);
      p.merchant_type = "subscription";
      return p;
    }
  }
  return std::nullopt;
}

std::string report(const std::vector<store::CachedTransaction>& txs) {
  return recurring_subscriptions_report(txs, subscription_profiles);
}

const std::string NONE = "No recurring subscriptions detected in your transaction history.";
// Ends in a newline, so a test can append its first row directly.
const std::string HEAD =
    "**Recurring Subscriptions**\n\n| Service | Monthly Cost | Annual Cost | Category |\n"
    "|---------|-------------|-------------|----------|\n";

TEST(SubscriptionsReport, WhichGroupsAreKept) {
  struct Case {
    const char* name;
    std::vector<store::CachedTransaction> txs;
    std::string expected;
  };
  // The spread in the case names is the gap between the largest and smallest charge over the
  // largest: 10 and 20 give 10/20 = 0.5, 100 and 65 give 35/100 = 0.35. GYM is refused at 0.35
  // although it has a profile, so the limit itself is already too wide. GRID at 0.5 is kept under
  // the software category, priced at the mean: (10 + 20) / 2 = 15.00 a month, 180.00 a year. The
  // first charge's category counts, and an amount that is not a number stays out of the mean.
  const Case cases[] = {
      {"empty", {}, NONE},
      {"positive amounts only", {tx("NETFLIX", "15.00", "Entertainment"), tx("NETFLIX", "15.00", "Entertainment")}, NONE},
      {"single charges", {tx("NETFLIX", "-15.00", "Entertainment"), tx("HULU", "-8.00", "Entertainment")}, NONE},
      {"same key, case differs",
       {tx("Netflix.com", "-15.00", "Entertainment"), tx("NETFLIX.COM", "-15.00", "Entertainment")},
       HEAD + "| Netflix.com | $15.00 | $180.00 | Entertainment |\n\n**Total:** $15.00/mo \u00b7 $180.00/yr (1 subscriptions)"},
      {"spread 0.5, other category", {tx("GRID", "-10.00", "Food & Dining"), tx("GRID", "-20.00", "Food & Dining")}, NONE},
      {"spread 0.5, lower-case category", {tx("GRID", "-10.00", "utilities"), tx("GRID", "-20.00", "Utilities")}, NONE},
      // A utility bill is no subscription, whatever its category test says.
      {"spread 0.5, subscription category", {tx("GRID", "-10.00", "Utilities"), tx("GRID", "-20.00", "Food & Dining")},
       NONE},
      {"spread 0.5, software category",
       {tx("GRID", "-10.00", "Software & Subscriptions"), tx("GRID", "-20.00", "Food & Dining")},
       HEAD + "| GRID | $15.00 | $180.00 | Software & Subscriptions |\n\n**Total:** $15.00/mo \u00b7 $180.00/yr (1 subscriptions)"},
      {"spread exactly 0.35", {tx("GYM", "-100.00", "Shopping"), tx("GYM", "-65.00", "Shopping")}, NONE},
      {"empty category",
       {tx("GYM", "-30.00", ""), tx("GYM", "-30.00", "Shopping"), tx("GYM", "not a number", "")},
       HEAD + "| GYM | $30.00 | $360.00 | \u2014 |\n\n**Total:** $30.00/mo \u00b7 $360.00/yr (1 subscriptions)"},
  };
  for (const auto& c : cases) EXPECT_EQ(report(c.txs), c.expected) << c.name;
}

// SPOTIFY and DROPBOX tie at 9.99 and keep the order in which they first appear, not the
// alphabetical one. HALF shows that rounding happens only on printing: 0.125 prints as 0.12, yet
// its year is 0.125 × 12 = 1.50, and the yearly total is 78.085 × 12 = 937.02, where the printed
// 78.08 would give 936.96.
TEST(SubscriptionsReport, RowsLargestFirstAndTotals) {
  const std::vector<store::CachedTransaction> txs{
      tx("SPOTIFY", "-9.99", "Entertainment"), tx("ICLOUD", "-2.99", "Software & Subscriptions"),
      tx("SPOTIFY", "-9.99", "Entertainment"), tx("ADOBE", "-54.99", "Software & Subscriptions"),
      tx("ICLOUD", "-2.99", "Software & Subscriptions"), tx("ADOBE", "-54.99", "Software & Subscriptions"),
      tx("DROPBOX", "-9.99", "Software & Subscriptions"), tx("DROPBOX", "-9.99", "Software & Subscriptions"),
      tx("PAYCHECK", "2000.00", "Income"), tx("HALF", "-0.125", "Shopping"), tx("HALF", "-0.125", "Shopping")};
  EXPECT_EQ(report(txs),
            HEAD +
                "| ADOBE | $54.99 | $659.88 | Software & Subscriptions |\n"
                "| SPOTIFY | $9.99 | $119.88 | Entertainment |\n"
                "| DROPBOX | $9.99 | $119.88 | Software & Subscriptions |\n"
                "| ICLOUD | $2.99 | $35.88 | Software & Subscriptions |\n"
                "| HALF | $0.12 | $1.50 | Shopping |\n"
                "\n**Total:** $78.08/mo \u00b7 $937.02/yr (5 subscriptions)");
}

// Steady charges that nothing calls a subscription are left out: rent, a transfer
// to savings, a merchant nothing knows; and money between the user's own accounts.
TEST(SubscriptionsReport, OnlySubscriptions) {
  auto own = tx("NETFLIX.COM", "-500.00", "Entertainment");
  // Same description as the real charges, so only the type sets it apart. Were it counted, the
  // mean would be (15.49 + 15.49 + 500) / 3 = 176.99 instead of 15.49.
  own.tx_type = "transfer";
  const std::vector<store::CachedTransaction> txs{
      tx("OAKRIDGE PROPERTY MGMT WEB", "-1650.00", "Uncategorized"),
      tx("OAKRIDGE PROPERTY MGMT WEB", "-1650.00", "Uncategorized"),
      tx("ONLINE TRANSFER TO SAV XXXXXX8812", "-500.00", "Uncategorized"),
      tx("ONLINE TRANSFER TO SAV XXXXXX8812", "-500.00", "Uncategorized"),
      tx("CORNER CAFE", "-4.50", "Food & Dining"),
      tx("CORNER CAFE", "-4.50", "Food & Dining"),
      tx("NETFLIX.COM", "-15.49", "Entertainment"),
      tx("NETFLIX.COM", "-15.49", "Entertainment"),
      own,
  };
  EXPECT_EQ(report(txs), HEAD + "| NETFLIX.COM | $15.49 | $185.88 | Entertainment |\n\n**Total:** $15.49/mo \u00b7 "
                                "$185.88/yr (1 subscriptions)");
}

// One row per subscription: a merchant written in two ways is one row named as
// its profile names it, and one whose bank writes a new reference on each charge
// is one row too.
TEST(SubscriptionsReport, OneRowPerMerchant) {
  const std::vector<store::CachedTransaction> txs{
      tx("NETFLIX INC LOS GATOS CA", "-15.49", "Entertainment"),
      tx("DUOLINGO 75W5F7 PITTSBURGH PA", "-12.99", "Software & Subscriptions"),
      tx("NETFLIX.COM NETFLIX.COM CA", "-15.49", "Entertainment"),
      tx("DUOLINGO DKFBKT PITTSBURGH PA", "-12.99", "Software & Subscriptions"),
      tx("NETFLIX INC LOS GATOS CA", "-15.49", "Entertainment"),
      tx("DUOLINGO K4C081 PITTSBURGH PA", "-12.99", "Software & Subscriptions"),
      tx("NETFLIX.COM NETFLIX.COM CA", "-15.49", "Entertainment"),
  };
  // DUOLINGO has no profile here, so its row takes the description of its first charge, reference
  // included. The two NETFLIX spellings are joined through their shared profile, whose
  // display_name becomes the row's name.
  EXPECT_EQ(report(txs), HEAD +
                             "| NETFLIX | $15.49 | $185.88 | Entertainment |\n"
                             "| DUOLINGO 75W5F7 PITTSBURGH PA | $12.99 | $155.88 | Software & Subscriptions |\n"
                             "\n**Total:** $28.48/mo \u00b7 $341.76/yr (2 subscriptions)");
}

}  // namespace
}  // namespace kiru::analysis
