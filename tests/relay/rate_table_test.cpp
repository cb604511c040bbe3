// The per-client rate table over synthetic instants.
#include <gtest/gtest.h>

#include <string>

#include "relay/rate_table.h"

namespace kiru::relay {
namespace {

using namespace std::chrono_literals;

const RelayInstant T0 = RelayInstant{} + 1000h;

bool admit_at(ClientRateTable& table, const std::string& client, std::chrono::milliseconds at) {
  return table.admit(client, T0 + at, 60s, 120s);
}

TEST(RelayRateTable, ThirtyPerWindowPerClientThenANewWindow) {
  ClientRateTable table;
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(admit_at(table, "a", std::chrono::seconds(i))) << i;
  EXPECT_FALSE(admit_at(table, "a", 59s));
  EXPECT_FALSE(admit_at(table, "a", 59'999ms));
  EXPECT_EQ(table.windows().at("a").count, 30u) << "refused commands are not counted";
  EXPECT_TRUE(admit_at(table, "b", 59s)) << "clients are independent";
  EXPECT_TRUE(admit_at(table, "A", 59s)) << "ids compare exactly";

  // 60 s after the window start: a new window whose count is 1.
  EXPECT_TRUE(admit_at(table, "a", 60s));
  EXPECT_EQ(table.windows().at("a").count, 1u);
  EXPECT_EQ(table.windows().at("a").window_start, T0 + 60s);
  for (int i = 0; i < 29; ++i) EXPECT_TRUE(admit_at(table, "a", 61s));
  EXPECT_FALSE(admit_at(table, "a", 61s));
}

TEST(RelayRateTable, StaleEntriesGoOnlyAboveAHundred) {
  ClientRateTable table;
  // 50 entries 120 s old by the later commands, 50 younger ones.
  for (int i = 0; i < 50; ++i) admit_at(table, "old" + std::to_string(i), 0s);
  for (int i = 0; i < 50; ++i) admit_at(table, "young" + std::to_string(i), 1s);
  ASSERT_EQ(table.windows().size(), 100u);
  admit_at(table, "new", 120s);  // finds 100 entries: nothing removed
  EXPECT_EQ(table.windows().size(), 101u);
  EXPECT_TRUE(table.windows().contains("old0"));

  admit_at(table, "young0", 120s);  // finds 101: those started 120 s or more ago go
  EXPECT_EQ(table.windows().size(), 51u);
  EXPECT_FALSE(table.windows().contains("old0"));
  EXPECT_TRUE(table.windows().contains("young49"));
  EXPECT_TRUE(table.windows().contains("new"));
}

}  // namespace
}  // namespace kiru::relay
