// Cached transactions written as short rows, and a test base that fixes the zone
// and the clock for the answer handlers.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"
#include "store/transactions.h"
#include "support/env.h"
#include "support/clock.h"

namespace kiru::questions::testing {

struct Row {
  std::string_view date;
  std::string_view description;
  std::string_view amount;
  std::string_view category = "";
  std::string_view account = "acct1";
};

inline std::vector<store::CachedTransaction> rows(std::initializer_list<Row> list) {
  std::vector<store::CachedTransaction> out;
  int n = 0;
  for (const Row& r : list) {
    store::CachedTransaction& tx = out.emplace_back();
    tx.id = "tx" + std::to_string(++n);
    tx.account_id = r.account;
    tx.amount = r.amount;
    tx.date = r.date;
    tx.description = r.description;
    tx.category = r.category;
  }
  return out;
}

// `count` copies of one row.
inline std::vector<store::CachedTransaction> repeated(const Row& row, int count) {
  std::vector<store::CachedTransaction> out;
  for (int i = 0; i < count; ++i) out.push_back(rows({row}).front());
  return out;
}

// How many lines of `text` begin with `prefix`.
inline size_t lines_starting(std::string_view text, std::string_view prefix) {
  size_t count = 0;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.starts_with(prefix)) ++count;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return count;
}

// UTC, with "now" at 2026-03-15T12:00:00Z (a Sunday) unless a test moves it.
class AnswerTest : public ::testing::Test {
 protected:
  void at(std::string_view rfc3339) { clock_.set(*time::parse_rfc3339(rfc3339)); }

  test::EnvVar tz_{"TZ", "UTC"};
  test::FixedClock clock_{"2026-03-15T12:00:00Z"};
};

}  // namespace kiru::questions::testing
