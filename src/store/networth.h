// Net-worth series over the daily balance history of the bank accounts: one
// point per calendar month or per day, assets adding their balance and
// liabilities ("credit", "loan", "line_of_credit") subtracting its absolute
// value. Manual accounts are not included. Thread-safe: each read runs under
// the store lock.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kiru::store {

// (key, net worth): the key is "YYYY-MM" or "YYYY-MM-DD".
using NetWorthPoint = std::pair<std::string, double>;

// Ascending by key. Each account counts with its ledger balance, else its
// available balance, else 0; a month uses each account's latest row in it, and
// an account without a row in a period is left out of that point. A count > 0
// keeps only the last `count` points; 0 or less keeps all. When the query
// cannot run, a warning is logged and the list is empty.
std::vector<NetWorthPoint> get_networth_timeline(int32_t months_back);
std::vector<NetWorthPoint> get_networth_timeline_daily(int32_t days_back);

}  // namespace kiru::store
