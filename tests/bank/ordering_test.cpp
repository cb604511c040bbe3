#include "bank/ordering.h"

#include <gtest/gtest.h>

namespace kiru::bank {
namespace {

json::Value row(const char* id) { return {{"id", id}}; }
json::Value row(const char* id, json::Value date) { return {{"id", id}, {"date", std::move(date)}}; }

std::vector<std::string> ids(const std::vector<json::Value>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r["id"].get<std::string>());
  return out;
}

TEST(DashboardOrdering, NewestFirstStableWithUndatedRowsLast) {
  struct Case {
    const char* name;
    std::vector<json::Value> input;
    std::vector<std::string> expected;
  } cases[] = {
      {"empty", {}, {}},
      {"one row", {row("a", 5)}, {"a"}},
      {"descending dates",
       {row("a", "2024-03-01"), row("b", "2024-03-15"), row("c", "2024-02-28")},
       {"b", "a", "c"}},
      {"equal dates keep their order",
       {row("a", "2024-03-01"), row("b", "2024-03-01"), row("c", "2024-03-01")},
       {"a", "b", "c"}},
      {"no usable date ends the list in arrival order",
       {row("x"), row("a", "2024-01-01"), row("y", nullptr), row("z", 20240101),
        row("b", "2025-01-01")},
       {"b", "a", "x", "y", "z"}},
      {"a time part sorts before the plain date",
       {row("plain", "2024-03-01"), row("timed", "2024-03-01T10:00:00")},
       {"timed", "plain"}},
      {"other notations order as text",
       {row("jan", "01/05/2024"), row("dec", "12/31/2023")},
       {"dec", "jan"}},
      {"bytes compare unsigned",
       {row("ascii", "z"), row("utf8", "\xc3\xa9")},
       {"utf8", "ascii"}},
  };
  for (auto& c : cases) {
    sort_dashboard_transactions_by_date(c.input);
    EXPECT_EQ(ids(c.input), c.expected) << c.name;
  }
}

TEST(DashboardOrdering, OrderedRowsSortTheSameWay) {
  std::vector<json::Ordered> list = {{{"id", "a"}, {"date", "2024-01-01"}},
                                     {{"id", "b"}},
                                     {{"id", "c"}, {"date", "2024-02-01"}}};
  sort_dashboard_transactions_by_date(list);
  EXPECT_EQ(list[0]["id"], "c");
  EXPECT_EQ(list[1]["id"], "a");
  EXPECT_EQ(list[2]["id"], "b");
}

}  // namespace
}  // namespace kiru::bank
