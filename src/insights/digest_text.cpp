/*
 * Writes the computed digest figures out as one plain text with fixed headings. The rendering
 * function first builds each list as its own block of lines, then appends headings, single figures
 * and blocks in order to one string. A shared helper handles the item cap, the separators and the
 * text for an empty list. It relies on lists that arrive already sorted, since a cap keeps the
 * first items and nothing is reordered here.
 */
#include "insights/digest_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "common/numbers.h"

namespace kiru::insights {

namespace {


// The lines of the first `cap` items of `items`, one line feed between them; the
// fallback when there are none.
template <class T>
std::string digest_section(const std::vector<T>& items, size_t cap, std::string_view fallback,
                           const std::function<std::string(const T&)>& line_of) {
  // An empty list gives the fallback whatever the cap is, so a section can say "None" instead of
  // being blank.
  if (items.empty()) return std::string(fallback);
  std::string out;
  const size_t n = std::min(cap, items.size());
  for (size_t i = 0; i < n; ++i) {
    // The line feed goes between items and not after the last one, because the caller ends the
    // block itself. Adding one here would leave an extra blank line.
    if (i > 0) out += '\n';
    out += line_of(items[i]);
  }
  return out;
}

// The largest size_t value, so the minimum taken in digest_section is the list's own size.
constexpr size_t DIGEST_ALL_ITEMS = static_cast<size_t>(-1);

// Shared by the medical, pet and charity sections. The lists come sorted by total, so the cap of 8
// keeps the largest payees. The item type is spelled out in the call because it cannot be deduced
// from a lambda passed as a std::function.
std::string payee_section(const std::vector<NamedAmount>& payees) {
  return digest_section<NamedAmount>(payees, 8, "  (none)", [](const NamedAmount& p) {
    return fmt::format("  - {}: ${}", p.first, numbers::money_text(p.second));
  });
}

}  // namespace

std::string render_insights_digest(const InsightsDigestData& d) {
  // Unlike the other lists this one goes on a single line, as in "Card A = $120.00, Card B =
  // $35.50". The default word is cleared before the first account is added.
  std::string credit_accounts = "None";
  if (!d.credit_balances.empty()) {
    credit_accounts.clear();
    for (size_t i = 0; i < d.credit_balances.size(); ++i) {
      if (i > 0) credit_accounts += ", ";
      credit_accounts += fmt::format("{} = ${}", d.credit_balances[i].first, numbers::money_text(d.credit_balances[i].second));
    }
  }
  // Uncapped here because the list was already cut to six when it was computed.
  const std::string income_events = digest_section<NamedAmount>(
      d.income_events, DIGEST_ALL_ITEMS, "None detected",
      [](const NamedAmount& e) { return fmt::format("- {}: +${}", e.first, numbers::money_text(e.second)); });
  // With no categories the block is empty, and the heading is followed by blank lines instead of a
  // "None".
  const std::string categories =
      digest_section<CategoryTotal>(d.category_totals, DIGEST_ALL_ITEMS, "", [](const CategoryTotal& c) {
        // The split is written only when there is an outlier part. A total of 900 with 300 of
        // outliers is shown as $900.00, including $300.00, with $600.00 recurring.
        if (c.outlier > 0.0) {
          return fmt::format(
              "- {}: ${} (includes ${} from one-time outlier purchases \u2014 recurring spend is ${})",
              c.category, numbers::money_text(c.total), numbers::money_text(c.outlier), numbers::money_text(c.total - c.outlier));
        }
        return fmt::format("- {}: ${}", c.category, numbers::money_text(c.total));
      });
  // The delta text brings its own plus sign, so a rise of 200 prints as "$+200.00".
  const std::string category_changes = digest_section<CategoryChange>(
      d.category_changes, DIGEST_ALL_ITEMS, "None \u2014 spending is consistent", [](const CategoryChange& c) {
        std::string line = fmt::format("- {}: ${} (avg: ${}, delta: ${})", c.category, c.this_month,
                                       c.three_month_avg, c.delta);
        // The note already has its parentheses; the space is added only with a note, so lines
        // without one have no trailing blank.
        if (!c.note.empty()) line += " " + c.note;
        return line;
      });
  // Sorted by monthly cost beforehand, so the cap of 20 drops the cheapest charges. The large
  // bills below come from the same list but have no cap, so a bill can appear there even if it was
  // cut here.
  const std::string consistent_charges = digest_section<ConsistentCharge>(
      d.consistent_charges, 20, "None detected", [](const ConsistentCharge& c) {
        return fmt::format("- {}: ${}/mo (${}/yr, {} months consistent)", c.merchant, c.monthly_cost,
                           c.annual_cost, c.months_active);
      });
  const std::string large_bills =
      digest_section<ConsistentCharge>(d.large_bills, DIGEST_ALL_ITEMS, "None", [](const ConsistentCharge& c) {
        return fmt::format("- {}: ${}/mo ({} months)", c.merchant, c.monthly_cost, c.months_active);
      });
  const std::string outliers =
      digest_section<OutlierPurchase>(d.outliers, DIGEST_ALL_ITEMS, "None", [](const OutlierPurchase& o) {
        return fmt::format("- {} on {}: ${} (historical avg at this merchant: ${}). {}", o.merchant, o.date,
                           o.amount, o.historical_avg, o.note);
      });
  // The list holds at most 15 entries when it arrives, which is what the "Top 15" heading depends
  // on.
  const std::string top_merchants =
      digest_section<MerchantTotal>(d.top_merchants, DIGEST_ALL_ITEMS, "", [](const MerchantTotal& m) {
        return fmt::format("- {} ({}x): ${}", m.merchant, m.count, m.total);
      });
  // Keeps the ten habits with the highest totals this month, not those with the most visits.
  const std::string habits = digest_section<HabitMerchant>(d.habits, 10, "None", [](const HabitMerchant& h) {
    return fmt::format("- {} \u2014 {} visits, ${}/visit, ${} this month (~${}/yr)", h.merchant,
                       h.visits_this_month, h.avg_per_visit, h.total_this_month, h.estimated_annual);
  });
  const std::string insurance = digest_section<RecurringPayment>(
      d.insurance_payments, DIGEST_ALL_ITEMS, "None detected", [](const RecurringPayment& p) {
        return fmt::format("- {}: ${}/mo (${}/yr, {} months seen)", p.merchant, p.monthly_cost, p.annual_cost,
                           p.months_seen);
      });
  const std::string loans =
      digest_section<LoanPayment>(d.loan_payments, DIGEST_ALL_ITEMS, "None detected", [](const LoanPayment& p) {
        return fmt::format("- {}: ${}/mo (${}/yr, {} months seen)", p.merchant, p.monthly_payment,
                           p.annual_payment, p.months_seen);
      });
  const std::string retail =
      digest_section<RetailSpend>(d.retail_spend, DIGEST_ALL_ITEMS, "None", [](const RetailSpend& r) {
        return fmt::format("- {}: ${} ({}x this month)", r.merchant, r.total_this_month, r.transaction_count);
      });

  std::string out;
  // Saves repeated growth while appending; it is not a limit, and a longer digest still fits.
  out.reserve(4096);
  // Ends each piece with a line feed, so an empty text makes a blank line and a multi-line block
  // gets its final line end here.
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  line("USER'S ACTUAL FINANCIAL DATA:");
  line("");
  line("## Balance Sheet");
  line(fmt::format("- Total liquid (checking + savings): ${}", numbers::money_text(d.liquid_total)));
  line(fmt::format("- Total credit-card / loan debt: ${}", numbers::money_text(d.debt_total)));
  line(fmt::format("- Credit accounts with balance: {}", credit_accounts));
  line("");
  line("## Cash Flow");
  line(fmt::format("- This month spending: ${}", numbers::money_text(d.spending_this_month)));
  line(fmt::format("- Last month spending: ${}", numbers::money_text(d.spending_last_month)));
  line(fmt::format("- This month income (so far): ${}", numbers::money_text(d.income_this_month)));
  // Worked out here from two stored figures and negative when spending is higher: income of 2000
  // against spending of 2300 gives -300.
  line(fmt::format("- Net this month: ${}", numbers::money_text(d.income_this_month - d.spending_this_month)));
  line(fmt::format("- Spending runway (liquid / daily burn): {} days", d.runway_days));
  line(fmt::format("- 3-month emergency fund target (3\u00d7 monthly spend): ${}", numbers::money_text(d.emergency_target_3)));
  line(fmt::format("- 6-month emergency fund target (6\u00d7 monthly spend): ${}", numbers::money_text(d.emergency_target_6)));
  line(fmt::format("- Emergency fund gap vs 3-month target: ${}", numbers::money_text(d.emergency_gap)));
  line("");
  // The numbers in this and the later headings, such as 6 events, 3+ months, $80, 15 merchants, 4+
  // visits, $25 and $100, are plain text. They repeat limits applied in compute_insights_digest,
  // so a limit changed there must be changed here too.
  line("## Recent Income Events (most recent 6)");
  line(income_events);
  line("");
  line("## This Month by Category");
  line(categories);
  line("");
  line("## Category vs 3-Month Average (notable increases only)");
  line(category_changes);
  line("");
  line("## Confirmed Recurring Charges (3+ months of consistent payments)");
  line(consistent_charges);
  line("");
  line("## Large Recurring Bills (>$80/mo, 3+ months confirmed)");
  line(large_bills);
  line("");
  line("## OUTLIER TRANSACTIONS (one-time large purchases \u2014 NOT recurring)");
  line(outliers);
  line("");
  line("## Top 15 Merchants This Month");
  line(top_merchants);
  line("");
  line("## High-Frequency Habits (4+ visits this month, avg under $25/visit)");
  line(habits);
  line("");
  line("## Dining Subcategory Breakdown (this month)");
  // The three dining lines do not overlap, because each purchase was counted in one group at most,
  // and their totals can be added together.
  line(fmt::format("- Coffee shops: ${} across {} transactions", numbers::money_text(d.coffee_total), d.coffee_count));
  line(fmt::format("- Food delivery: ${} across {} transactions", numbers::money_text(d.delivery_total), d.delivery_count));
  line(fmt::format("- Fast food: ${} across {} transactions", numbers::money_text(d.fast_food_total), d.fast_food_count));
  line("");
  line("## Insurance Payments (detected recurring insurance charges)");
  line(insurance);
  line("");
  line("## Loan & Debt Payments (detected recurring loan/debt charges)");
  line(loans);
  line("");
  line("## High-Spend Retail (>$100 this month at major retailers)");
  line(retail);
  line("");
  line("## Medical & Healthcare (last 3 months)");
  line(fmt::format("- Total this month: ${}", numbers::money_text(d.medical_this_month)));
  // This total covers all matching payees in the window, while the list below stops at eight, so
  // the listed amounts can add up to less.
  line(fmt::format("- Total last 3 months: ${}", numbers::money_text(d.medical_recent)));
  line("- Top medical merchants:");
  line(payee_section(d.medical_merchants));
  line("");
  line("## Pet Expenses (last 3 months)");
  line(fmt::format("- Total this month: ${}", numbers::money_text(d.pet_this_month)));
  line(fmt::format("- Total last 3 months: ${}", numbers::money_text(d.pet_recent)));
  line("- Top pet merchants:");
  line(payee_section(d.pet_merchants));
  line("");
  line("## Charitable Giving (year to date)");
  line(fmt::format("- Total YTD: ${}", numbers::money_text(d.charity_ytd)));
  line("- Top recipients:");
  // Appended directly instead of through line(), so the finished text ends without a line feed.
  out += payee_section(d.charity_recipients);
  return out;
}

}  // namespace kiru::insights
