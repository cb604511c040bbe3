/*
 * Builds five Markdown answers, each by gathering rows or sums in one pass over the caller's list
 * and then writing the text. Amounts go through flow_value, so money moved between the user's own
 * accounts is 0 and counts as neither income nor spending. Three answers keep rows whose date text
 * begins with the current month's key, one keeps a 90-day window, and the account table takes the
 * whole list. Chosen rows are pointers into that list, which must stay unchanged during the call.
 */
#include "questions/account_answers.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analytics/month_keys.h"
#include "common/text.h"
#include "common/time.h"
#include "questions/answer_rows.h"

namespace kiru::questions {

namespace {

constexpr size_t LIST_ROWS = 20;
// 90 days of 86,400 seconds; the texts of refunds() name the 90 days too, so change them together.
constexpr std::chrono::seconds REFUND_WINDOW{7'776'000};

// The last `n` characters of `id` (all of it when shorter).
std::string_view last_chars(std::string_view id, size_t n) {
  std::vector<size_t> starts;
  // Collects the byte offset at which each character starts, so the cut below cannot split a
  // multi-byte character. With 12 characters and n = 8, the result begins at starts[4].
  for (size_t i = 0; i < id.size(); i += text::char_len_at(id, i)) starts.push_back(i);
  return starts.size() <= n ? id : id.substr(starts[starts.size() - n]);
}

// Running sums of one account; expenses are kept as a positive number. The empty last_date sorts
// before every real date, so the first dated row replaces it.
struct AccountTotals {
  std::string id;
  double income = 0.0;
  double expenses = 0.0;
  size_t count = 0;
  std::string last_date;
};

// The income and refund tables: "| n | date | description | +$amount | category |".
void append_credit_rows(std::string& out, const std::vector<const store::CachedTransaction*>& rows) {
  out += "| # | Date | Description | Amount | Category |\n";
  out += "|---|------|-------------|--------|----------|\n";
  // Lists at most LIST_ROWS rows; telling the reader about the rest is left to the caller. The
  // fixed "+" in each row relies on callers passing only amounts above 0.
  const size_t shown = std::min(rows.size(), LIST_ROWS);
  for (size_t i = 0; i < shown; ++i) {
    const auto& tx = *rows[i];
    out += fmt::format("| {} | {} | {} | +{} | {} |\n", i + 1, tx.date.view(), tx.description.view(),
                       dollars(amount_value(tx)), category_cell(tx.category));
  }
}

// Adds up the full list, not just the rows shown. amount_value is enough here because both callers
// have already dropped transfers with flow_value.
double sum_amounts(const std::vector<const store::CachedTransaction*>& rows) {
  double total = 0.0;
  for (const auto* tx : rows) total += amount_value(*tx);
  return total;
}

// Looks for substrings after lower-casing, so the words listed here must be lower-case themselves.
// "direct dep" catches both "DIRECT DEP" and "Direct Deposit".
bool is_pay(const store::CachedTransaction& tx) {
  if (text::to_lower(tx.category).find("income") != std::string::npos) return true;
  const std::string description = text::to_lower(tx.description);
  for (std::string_view word : {"payroll", "salary", "direct dep"}) {
    if (description.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string account_overview(std::span<const store::CachedTransaction> transactions) {
  std::vector<AccountTotals> accounts;
  // Maps an account id to its position in `accounts`. Positions stay valid when the vector grows,
  // where pointers to its elements would not.
  std::unordered_map<std::string_view, size_t> index;
  for (const auto& tx : transactions) {
    // For a new id the stored value is the position the next line appends at; for a known id
    // try_emplace leaves the old position in place.
    auto [it, inserted] = index.try_emplace(tx.account_id.view(), accounts.size());
    if (inserted) accounts.emplace_back().id = tx.account_id.str();
    AccountTotals& account = accounts[it->second];
    const double amount = flow_value(tx);
    if (amount > 0) {
      account.income += amount;
    } else {
      // A transfer arrives here as 0 and adds nothing, yet it still counts as a transaction and
      // can set the last activity.
      account.expenses += std::fabs(amount);
    }
    ++account.count;
    // Dates are compared as text, so the latest one wins whatever the order of the rows.
    if (tx.date.view() > std::string_view(account.last_date)) account.last_date = tx.date.str();
  }
  if (accounts.empty()) return "No account data available.";

  // The stable sort leaves accounts with equal expenses in the order they first appeared.
  analytics::stable_sort_by_key_desc(accounts, [](const AccountTotals& a) { return a.expenses; });
  std::string out = fmt::format("**Account Overview** ({} accounts)\n\n", accounts.size());
  out += "| Account ID | Income | Expenses | Transactions | Last Activity |\n";
  out += "|------------|--------|----------|--------------|---------------|\n";
  double income = 0.0;
  double expenses = 0.0;
  for (const auto& a : accounts) {
    out += fmt::format("| ...{} | {} | {} | {} | {} |\n", last_chars(a.id, 8), dollars(a.income), dollars(a.expenses),
                       a.count, a.last_date);
    income += a.income;
    expenses += a.expenses;
  }
  out += fmt::format("\n**Totals:** Income {} \u00b7 Expenses {} \u00b7 Net {}", dollars(income), dollars(expenses),
                     dollars(income - expenses));
  return out;
}

std::string spending_by_account(std::span<const store::CachedTransaction> transactions) {
  const std::string month = analytics::current_month_key();
  LabelTotals totals;
  for (const auto& tx : transactions) {
    if (!tx.date.view().starts_with(month)) continue;
    const double amount = flow_value(tx);
    // Below 0 leaves out both deposits and transfers, which read as 0.
    if (amount < 0) totals.add(tx.account_id, std::fabs(amount));
  }
  if (totals.empty()) return "No spending data found by account this month.";

  // take() moves the pairs out, so `totals` must not be read after this.
  auto pairs = std::move(totals).take();
  double grand_total = 0.0;
  for (const auto& [id, total] : pairs) grand_total += total;
  analytics::sort_pairs_by_total_desc(pairs);
  std::string out = "**Spending by Account** (This Month)\n\n";
  out += "| Account | Spending | % of Total |\n";
  out += "|---------|---------|------------|\n";
  for (const auto& [id, total] : pairs) {
    // The dots appear only when something was cut: an id of 8 characters or fewer is shown whole.
    const std::string label = text::char_count(id) > 8 ? "..." + std::string(last_chars(id, 8)) : id;
    const double share = grand_total > 0 ? total / grand_total * 100 : 0.0;
    out += fmt::format("| {} | {} | {}% |\n", label, dollars(total), percent(share));
  }
  out += "\n**Total:** " + dollars(grand_total);
  return out;
}

std::string income_summary(std::span<const store::CachedTransaction> transactions) {
  const std::string month = analytics::current_month_key();
  std::vector<const store::CachedTransaction*> deposits;
  for (const auto& tx : transactions) {
    if (tx.date.view().starts_with(month) && flow_value(tx) > 0) deposits.push_back(&tx);
  }
  if (deposits.empty()) return "No income or deposits found this month.";

  std::string out = "**Income & Deposits** (This Month)\n\n";
  append_credit_rows(out, deposits);
  // Sum and count cover the deposits beyond the 20 listed as well.
  out += fmt::format("\n**Total income:** {} ({} deposits)", dollars(sum_amounts(deposits)), deposits.size());
  return out;
}

// Has no "nothing found" answer: a month without rows shows zero amounts and no savings rate.
std::string cash_flow(std::span<const store::CachedTransaction> transactions) {
  const std::string month = analytics::current_month_key();
  double income = 0.0;
  double expenses = 0.0;
  for (const auto& tx : transactions) {
    if (!tx.date.view().starts_with(month)) continue;
    const double amount = flow_value(tx);
    if (amount > 0) {
      income += amount;
    } else {
      expenses += std::fabs(amount);
    }
  }
  const double net = income - expenses;
  std::string out = "**Cash Flow** (This Month)\n\n";
  out += "- **Income:** +" + dollars(income) + "\n";
  out += "- **Expenses:** -" + dollars(expenses) + "\n";
  // The sign is written in front and the absolute value passed on, because dollars() puts a minus
  // after the "$": -50 gives "-$50.00" instead of "$-50.00".
  out += fmt::format("- **Net flow:** {}{}\n", net >= 0 ? "+" : "-", dollars(std::fabs(net)));
  // Skipped without income, which would divide by zero. The floor keeps tiny incomes readable:
  // income 10 and expenses 500 give -4900, shown as -999.0%.
  if (income > 0) out += "- **Savings rate:** " + percent(std::max(net / income * 100, -999.0)) + "%\n";
  return out;
}

std::string refunds(std::span<const store::CachedTransaction> transactions) {
  // The cutoff is a year-first date text, so the comparison below follows the calendar. The cutoff
  // day itself is included: on 2024-03-31 it is 2024-01-01.
  const std::string cutoff = time::format_ymd(time::local_date(time::now() - REFUND_WINDOW));
  std::vector<const store::CachedTransaction*> credits;
  for (const auto& tx : transactions) {
    if (flow_value(tx) > 0 && tx.date.view() >= std::string_view(cutoff) && !is_pay(tx)) credits.push_back(&tx);
  }
  if (credits.empty()) return "No refunds or credits found in the last 90 days.";

  std::string out = "**Refunds & Credits** (Last 90 Days)\n\n";
  append_credit_rows(out, credits);
  // With 23 credits the table lists 20 and this row says "+3 more".
  if (credits.size() > LIST_ROWS) out += fmt::format("| | | ... +{} more | | |\n", credits.size() - LIST_ROWS);
  out += fmt::format("\n**Total refunded:** {} ({} credits)", dollars(sum_amounts(credits)), credits.size());
  return out;
}

}  // namespace kiru::questions
