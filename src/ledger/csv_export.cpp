/*
 * Builds one CSV text, picked by the scope's `export_type`, and returns it with a row count taken
 * from the finished text. The transactions text comes ready from the store; the other four
 * builders write a header, then lines that each end in a line feed, so a scope that matches
 * nothing can still give a header alone. Texts read from the data pass through csv_escape_field
 * and numbers through money_text. A new builder has to keep the header line, since the count
 * subtracts it.
 */
#include "ledger/csv_export.h"
#include "ledger/commands.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "analytics/networth_snapshot.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/time.h"
#include "planning/budgets/month_view.h"
#include "store/accounts.h"
#include "store/bill_events.h"
#include "store/budgets.h"
#include "store/cached_transactions.h"
#include "store/csv_export.h"
#include "store/own_transfers.h"
#include "store/transactions.h"

namespace kiru::ledger {
namespace {


std::string bills_csv(const json::Value& scope) {
  // A bound missing from the scope falls back to a fixed one, so events due before 2020 or after
  // 2099 need explicit bounds.
  const std::string from = json::get_string(scope, "date_from", "2020-01-01");
  const std::string to = json::get_string(scope, "date_to", "2099-12-31");
  std::string out = "event_id,title,due_date,expected_amount,status,confidence\n";
  for (const json::Value& event : store::get_bill_events_in_range(from, to)) {
    out += csv_escape_field(json::get_string(event, "event_id"));
    out += ',';
    out += csv_escape_field(json::get_string(event, "title"));
    out += ',';
    out += csv_escape_field(json::get_string(event, "due_date"));
    out += ',';
    out += numbers::money_text(json::get_number(event, "expected_amount"));
    out += ',';
    out += csv_escape_field(json::get_string(event, "status"));
    out += ',';
    out += numbers::money_text(json::get_number(event, "confidence"));
    out += '\n';
  }
  return out;
}

// A month bound: the first seven characters of a non-empty text, else none.
std::optional<std::string> month_bound(const json::Value& scope, std::string_view key) {
  // "2024-03-15" gives "2024-03", so the day has no effect and a bound inside a month takes in
  // that whole month. A text shorter than seven characters is kept as it is.
  std::string bound = json::get_string(scope, key);
  if (bound.empty()) return std::nullopt;
  return bound.substr(0, 7);
}

// Sums the whole cache by month first and applies the scope's bounds to the finished months, so a
// month is listed with its full sums or not at all.
std::string monthly_csv(const json::Value& scope) {
  struct Sums {
    double income = 0.0;
    double spending = 0.0;
  };
  // The map's order is the order of the lines: "YYYY-MM" keys sort by time when compared as text.
  std::map<std::string, Sums, std::less<>> months;
  std::vector<store::CachedTransaction> rows = store::get_all_cached_transactions();
  // Has to run before the loop, whose is_transfer test relies on the marks to leave out money
  // moved between own accounts.
  store::mark_own_transfers(rows, store::collect_account_types_by_id(store::get_cached_accounts()));
  for (const store::CachedTransaction& t : rows) {
    // A date under seven characters has no full month to group by, so its row is skipped.
    const std::string_view date = t.date;
    // Money between the user's own accounts is neither income nor spending.
    if (date.size() < 7 || store::is_transfer(t)) continue;
    // The monthly summary reads numerals only: "nan" and "inf" count as 0.
    const double amount = numbers::read_numeral_amount(t.amount);
    Sums& sums = months[std::string(date.substr(0, 7))];
    if (amount > 0) {
      sums.income += amount;
    } else {
      // Amounts of 100, -30 and -20 give income 100, spending 50 and net 50. A zero lands here too
      // and adds nothing, but its month still gets a line.
      sums.spending += std::fabs(amount);
    }
  }
  const auto from = month_bound(scope, "date_from");
  const auto to = month_bound(scope, "date_to");
  std::string out = "month,income,spending,net\n";
  for (const auto& [month, sums] : months) {
    // Both bounds are inclusive: from "2024-03" to "2024-05" keeps March, April and May.
    if (from && month < *from) continue;
    if (to && month > *to) continue;
    out += csv_escape_field(month);
    out += ',';
    out += numbers::money_text(sums.income);
    out += ',';
    out += numbers::money_text(sums.spending);
    out += ',';
    out += numbers::money_text(sums.income - sums.spending);
    out += '\n';
  }
  return out;
}

// One line per category and month. A `month` in the scope is used alone and as given; otherwise
// every month the store lists is written, in the store's order. This export does not read
// `date_from` or `date_to`.
std::string budgets_csv(const json::Value& scope) {
  std::vector<std::string> months;
  if (std::string month = json::get_string(scope, "month"); !month.empty()) {
    months.push_back(std::move(month));
  } else {
    months = store::list_budget_months();
  }
  std::string out = "month,category,budgeted,spent,remaining,rollover_mode\n";
  for (const std::string& month : months) {
    const std::optional<json::Value> view = planning::budget_month_view(month);
    // A month without a view, or whose view has no category list, adds no lines and does not fail
    // the export.
    if (!view) continue;
    const json::Value* categories = json::find(*view, "categories");
    if (categories == nullptr || !categories->is_array()) continue;
    const std::string month_field = csv_escape_field(month);
    for (const json::Value& category : *categories) {
      const double budgeted = json::get_number(category, "budgeted");
      const double spent = json::get_number(category, "spent");
      out += month_field;
      out += ',';
      out += csv_escape_field(json::get_string(category, "category"));
      out += ',';
      out += numbers::money_text(budgeted);
      out += ',';
      out += numbers::money_text(spent);
      out += ',';
      // Negative when overspent: 200 budgeted and 250 spent give -50. The rollover mode is only
      // reported beside it and does not enter this sum.
      out += numbers::money_text(budgeted - spent);
      out += ',';
      out += csv_escape_field(json::get_string(category, "rollover_mode", "none"));
      out += '\n';
    }
  }
  return out;
}

// One line dated today: the positive signed amounts of bank and manual
// accounts as assets, the negative ones without sign as liabilities.
std::string networth_csv(const json::Value& scope) {
  const json::Value snapshot = analytics::build_networth_snapshot(scope);
  double assets = 0.0;
  double liabilities = 0.0;
  // Adds one account list of the snapshot to both totals. The two lists keep their amount under
  // different keys, hence `key`; a list that is absent adds nothing.
  const auto add = [&](std::string_view list, std::string_view key) {
    const json::Value* accounts = json::find(snapshot, list);
    if (accounts == nullptr || !accounts->is_array()) return;
    for (const json::Value& account : *accounts) {
      const double amount = json::get_number(account, key);
      if (amount > 0) assets += amount;
      // Subtracting a negative amount raises the total: -500 makes liabilities 500 larger. Zero
      // counts on neither side.
      if (amount < 0) liabilities -= amount;
    }
  };
  add("teller_accounts", "balance");
  add("manual_accounts", "value");
  std::string out = "date,total_assets,total_liabilities,net_worth\n";
  out += time::today_ymd();
  out += ',';
  out += numbers::money_text(assets);
  out += ',';
  out += numbers::money_text(liabilities);
  out += ',';
  // Taken from the snapshot, not worked out from the two totals above.
  out += numbers::money_text(json::get_number(snapshot, "net_worth"));
  out += '\n';
  return out;
}

// Lines less the header: a final line feed opens no further line.
int64_t data_rows(std::string_view csv) {
  if (csv.empty()) return 0;
  // "h\na\n" has two line feeds and gives 1; "h\na" has one, gets one more for its open last line,
  // and gives 1 too. A header alone gives 0.
  int64_t lines = std::count(csv.begin(), csv.end(), '\n');
  if (csv.back() != '\n') ++lines;
  return std::max<int64_t>(lines - 1, 0);
}

}  // namespace

std::string csv_escape_field(std::string_view field) {
  // Most fields need no quotes and return here. Otherwise 5" pipe, 2m becomes "5"" pipe, 2m".
  if (field.find_first_of(",\"\n") == std::string_view::npos) return std::string(field);
  std::string out;
  out.reserve(field.size() + 2);
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Result<json::Value> build_csv_export(const json::Value& scope) {
  const std::string chosen = json::get_string(scope, "export_type", "transactions");
  std::string csv;
  if (chosen == "transactions") {
    csv = store::build_transactions_export_csv(scope);
  } else if (chosen == "bills_calendar") {
    csv = bills_csv(scope);
  } else if (chosen == "monthly_summary") {
    csv = monthly_csv(scope);
  } else if (chosen == "budget_vs_actual") {
    csv = budgets_csv(scope);
  } else if (chosen == "networth_timeline") {
    csv = networth_csv(scope);
  } else {
    return failf("Unknown export_type: {}", text::quoted_excerpt(chosen));
  }
  // Counted before the return, because the move there empties `csv`.
  const int64_t rows = data_rows(csv);
  return json::Value{{"csv_data", std::move(csv)}, {"ok", true}, {"row_count", rows}};
}

// Declared in commands.h. It serves every `export_type`, not just transactions.
Result<json::Value> transactions_export_csv(const json::Value& scope_json) {
  return build_csv_export(scope_json);
}

}  // namespace kiru::ledger
