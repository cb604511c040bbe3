// A two-year history of 100,000 analysis transactions up to yesterday for the
// forecast benchmarks: biweekly salary, monthly bills and subscriptions, and daily
// card spending at a few hundred merchants on checking and credit.
#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time.h"
#include "xorshift.h"

namespace kiru::bench {

using json::Value;

// The exact length of the history: salary and bills come first, and random card spending fills
// whatever is left up to this count.
inline constexpr int TRANSACTIONS = 100'000;
inline constexpr int DAYS = 730;

// Builds one row in the shape the forecast code reads. The credit flag alone picks all four
// account fields, so they can't disagree. The amount is written as text with two decimals, and its
// sign is the caller's choice.
inline Value forecast_tx(int id, int64_t day, double amount, const std::string& description, const char* category,
                  const char* tx_type, bool credit) {
  return {{"account_id", credit ? "acc_card" : "acc_chk"},
          {"account_last_four", credit ? "9876" : "1234"},
          {"account_name", credit ? "Card" : "Checking"},
          {"account_type", credit ? "credit" : "checking"},
          {"amount", fmt::format("{:.2f}", amount)},
          {"category", category},
          {"counterparty_name", ""},
          {"date", time::format_ymd(time::civil_from_days(day))},
          {"description", description},
          {"id", fmt::format("tx{}", id)},
          {"institution", "Bank"},
          {"status", "posted"},
          {"tx_type", tx_type}};
}

// Built on the first call and shared by reference for the rest of the process, so a benchmark that
// calls this before its timed loop keeps the building out of its figures. Rows are in order of
// creation, not of date.
inline const std::vector<Value>& history() {
  static const std::vector<Value> txs = [] {
    struct Bill {
      const char* description;
      const char* category;
      double amount;
      int day_of_month;
    };
    // Every day of the month here is 22 or lower, so no bill is skipped in a short month such as
    // February.
    const Bill bills[] = {
        {"OAKWOOD APARTMENTS RENT", "Housing", 1850.00, 1},   {"NETFLIX.COM", "Entertainment", 15.49, 5},
        {"SPOTIFY USA", "Entertainment", 10.99, 8},           {"VERIZON WIRELESS", "Utilities & Phone", 85.00, 12},
        {"CITY WATER UTILITY", "Utilities & Phone", 42.10, 15}, {"GEICO AUTO INSURANCE", "Insurance", 128.00, 18},
        {"PLANET FITNESS", "Health & Wellness", 24.99, 20},  {"COMCAST XFINITY", "Utilities & Phone", 79.99, 22},
    };
    const char* const shops[] = {"SQ *BLUE BOTTLE COFFEE", "WALMART STORE", "UBER TRIP HELP.UBER.COM",
                                 "SHELL OIL",              "CHIPOTLE",      "TARGET",
                                 "WHOLE FOODS MARKET",     "AMAZON MKTPLACE PMTS"};
    // Runs parallel to shops: the same index picks both, so an entry added to one array needs its
    // partner here, and the modulus of 8 below has to follow.
    const char* const shop_categories[] = {"Food & Dining", "Shopping",      "Transportation", "Transportation",
                                           "Food & Dining", "Shopping",      "Groceries",      "Shopping"};
    // Day 0 lies 730 days back, so the last offset, 729, is yesterday and no row is dated today.
    const int64_t first = time::days_from_civil(time::today()) - DAYS;
    std::vector<Value> out;
    out.reserve(TRANSACTIONS);
    int id = 0;
    // Offsets 0, 14, ... 728 give 53 salaries, which take the ids tx0 to tx52. The same counter
    // runs on through bills and card spending, which keeps ids unique.
    for (int64_t d = 0; d < DAYS; d += 14) {
      out.push_back(forecast_tx(id++, first + d, 3200.00, "ACME CORP DES:PAYROLL ID:991", "Income", "deposit", false));
    }
    for (int64_t d = 0; d < DAYS; ++d) {
      const auto ymd = time::civil_from_days(first + d);
      for (const auto& b : bills) {
        if (static_cast<int>(static_cast<unsigned>(ymd.day())) != b.day_of_month) continue;
        out.push_back(forecast_tx(id++, first + d, -b.amount, b.description, b.category, "card_payment", false));
      }
    }
    // The fixed seed repeats the same spending in each run; only the dates move with today.
    XorShift random(0x9E3779B97F4A7C15ull);
    while (out.size() < TRANSACTIONS) {
      const uint64_t r = random.next();
      const unsigned kind = static_cast<unsigned>(r % 8);
      const int64_t day = first + static_cast<int64_t>((r >> 8) % DAYS);
      // About one row in three goes to the card.
      const bool credit = (r >> 20) % 3 == 0;
      // Sizes run from 1.00 to 90.99: a remainder of 8999 gives 89.99 + 1.
      const double size = static_cast<double>((r >> 24) % 9000) / 100.0 + 1.0;
      const std::string description = fmt::format("{} {}", shops[kind], (r >> 40) % 300);
      // Spending is positive on the credit account and negative on checking, so a 25.00 purchase
      // is stored as 25.00 or -25.00.
      out.push_back(forecast_tx(id++, day, credit ? size : -size, description, shop_categories[kind],
                                "card_payment", credit));
    }
    return out;
  }();
  return txs;
}

}  // namespace kiru::bench
