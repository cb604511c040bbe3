/*
 * Turns a transaction list into a Markdown table of recurring charges. Outgoing amounts are
 * collected with their descriptions, the descriptions are cleaned in one batch, and the charges
 * are then grouped by a merchant key worked out from the cleaned name. Groups that belong to one
 * merchant are joined before the filters run, so charge count and price spread are judged over the
 * merchant's joined history. What passes becomes a row whose cost is the mean charge, and the rows
 * are sorted and totalled. Charges are held as pointers into the caller's list, which has to stay
 * unchanged during the call.
 */
#include "analysis/subscriptions_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <functional>
#include <string_view>
#include <cstdint>
#include <utility>
#include <vector>

#include "analytics/distinct_merchant_names.h"
#include "analytics/orderings.h"
#include "analytics/report_helpers.h"
#include "common/numbers.h"
#include "merchants/recurring_lookup.h"
#include "store/own_transfers.h"

namespace kiru::analysis {

namespace {

using namespace std::string_view_literals;

constexpr std::array SUBSCRIPTION_CATEGORIES = {
    "Software & Subscriptions"sv, "Entertainment"sv, "Utilities"sv, "Insurance"sv, "Health & Wellness"sv,
};

// A share of the largest charge, tested strictly. Charges of 10 and 15 differ by 5 / 15 = 0.33 and
// pass; 10 and 16 differ by 6 / 16 = 0.375 and fail.
constexpr double MAX_PRICE_SPREAD = 0.35;

// A charge of a merchant group: the transaction and its absolute amount.
using SubscriptionCharge = std::pair<const store::CachedTransaction*, double>;

struct SubscriptionReportRow {
  std::string name;
  double monthly_cost = 0.0;
  std::string category;
};

bool is_subscription_category(std::string_view category) {
  return std::find(SUBSCRIPTION_CATEGORIES.begin(), SUBSCRIPTION_CATEGORIES.end(), category) !=
         SUBSCRIPTION_CATEGORIES.end();
}

// Steady price: largest above 0 and (largest - smallest) / largest below 0.35, NaN
// amounts left out of both.
bool has_steady_price(const std::vector<SubscriptionCharge>& charges) {
  // fmax and fmin return the other operand when one is NaN, so this start value gives way to the
  // first real amount. With no real amount both stay NaN, the test above 0 is false and the price
  // is not steady.
  double largest = std::numeric_limits<double>::quiet_NaN();
  double smallest = std::numeric_limits<double>::quiet_NaN();
  for (const auto& charge : charges) {
    largest = std::fmax(largest, charge.second);
    smallest = std::fmin(smallest, charge.second);
  }
  return largest > 0.0 && (largest - smallest) / largest < MAX_PRICE_SPREAD;
}


}  // namespace

std::string recurring_subscriptions_report(std::span<const store::CachedTransaction> transactions) {
  return recurring_subscriptions_report(transactions, merchants::recurring_profile_lookup());
}

std::string recurring_subscriptions_report(std::span<const store::CachedTransaction> transactions,
                                           const analytics::RecurringProfileLookup& lookup) {
  // Merchants in the order they first appear, so equal costs keep that order. A
  // description's key is worked out once: charges repeat it month after month.
  std::vector<SubscriptionCharge> charges_out;
  // Runs parallel to charges_out: entry i of both comes from the same transaction, so
  // cleaned.of_each[i] below finds the description of charge i.
  std::vector<std::string_view> descriptions;
  for (const auto& tx : transactions) {
    const double amount = numbers::read_amount(tx.amount);
    if (amount >= 0.0 || store::is_transfer(tx)) continue;
    charges_out.emplace_back(&tx, std::fabs(amount));
    descriptions.push_back(tx.description.view());
  }
  const analytics::CleanedDescriptions cleaned = analytics::clean_distinct_descriptions(descriptions);
  analytics::FirstSeenGroups<SubscriptionCharge> groups;
  // SIZE_MAX marks a distinct description whose group is not known yet. The loop walks the
  // charges, not the distinct descriptions, so groups are founded in list order.
  std::vector<size_t> group_of_description(cleaned.descriptions.size(), SIZE_MAX);
  for (size_t i = 0; i < charges_out.size(); ++i) {
    size_t& group = group_of_description[cleaned.of_each[i]];
    if (group == SIZE_MAX) group = groups.index_of(analytics::recurring_merchant_key(cleaned.name_of(i)));
    groups.at(group).push_back(charges_out[i]);
  }

  // One merchant the bank writes in several ways is one row.
  auto& all = groups.groups();
  // joins[g] is g for a group that stands for itself, otherwise the index of the group it went
  // into.
  const analytics::MerchantGroups merchants =
      analytics::join_charge_groups(all, [](const SubscriptionCharge& c) { return c.second; }, lookup);
  std::vector<uint8_t> joined(all.size(), 0);
  for (size_t g = 0; g < all.size(); ++g) {
    if (merchants.joins[g] != g) joined[merchants.joins[g]] = 1;
  }

  std::vector<SubscriptionReportRow> rows;
  for (size_t g = 0; g < all.size(); ++g) {
    auto& charges = all[g].second;
    // A joined group is counted under the one it went into, so a row here would list the merchant
    // twice. A single charge shows no repetition.
    if (merchants.joins[g] != g || charges.size() < 2) continue;
    // The list's order: the first charge is the first the list holds.
    std::sort(charges.begin(), charges.end(), [](const SubscriptionCharge& a, const SubscriptionCharge& b) {
      return std::less<>{}(a.first, b.first);
    });
    const store::CachedTransaction& first = *charges.front().first;
    // Either reason is enough: a utility bill that swings between 40 and 90 has a spread of 0.56
    // but stays in by its category.
    if (!has_steady_price(charges) && !is_subscription_category(first.category)) continue;
    // A group the join has already looked up is not looked up again, even if no profile was found.
    const std::optional<analytics::RecurringProfile> profile =
        merchants.looked_up[g] != 0 ? merchants.profiles[g] : analytics::naming_profile(all[g].first, lookup);
    if (!analytics::is_cancellable_charge(profile ? &*profile : nullptr, first.category, first.description)) continue;
    double sum = 0.0;
    for (const auto& charge : charges) sum += charge.second;
    // A merchant written in several ways is named as its profile names it.
    std::string name = joined[g] != 0 && profile ? profile->display_name : std::string(first.description.view());
    // The mean charge stands as the monthly cost: 10, 12 and 14 give 12 a month and 144 a year.
    rows.push_back({std::move(name), sum / static_cast<double>(charges.size()), first.category});
  }
  if (rows.empty()) return "No recurring subscriptions detected in your transaction history.";
  analytics::stable_sort_by_key_desc(rows, [](const SubscriptionReportRow& row) { return row.monthly_cost; });

  std::string out =
      "**Recurring Subscriptions**\n\n"
      "| Service | Monthly Cost | Annual Cost | Category |\n"
      "|---------|-------------|-------------|----------|\n";
  double monthly_total = 0.0;
  for (const auto& row : rows) {
    // Adds the unrounded means, so the printed total can differ by a cent or so from the sum of
    // the printed costs.
    monthly_total += row.monthly_cost;
    out += "| " + row.name + " | $" + numbers::money_text(row.monthly_cost) + " | $" + numbers::money_text(row.monthly_cost * 12.0) +
           " | " + (row.category.empty() ? std::string("\u2014") : row.category) + " |\n";
  }
  out += "\n**Total:** $" + numbers::money_text(monthly_total) + "/mo \u00b7 $" + numbers::money_text(monthly_total * 12.0) +
         "/yr (" + std::to_string(rows.size()) + " subscriptions)";
  return out;
}

}  // namespace kiru::analysis
