#include "commands/command_suggest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiru::commands {
namespace {

TEST(CommandSuggest, NearNamesOfTheTable) {
  struct Case {
    std::string typed;
    std::vector<std::string_view> names;
  };
  const Case cases[] = {
      {"teler_chat", {"teller_chat"}},                   // a letter missing
      {"TELLER_CHAT", {"teller_chat"}},                  // case
      {"vault_xet", {"vault_get", "vault_set"}},          // a tie, shortest then by name
      {"smart_analyze", {"teller_smart_analyze"}},       // too far, but contained
      {"budget_month", {"budget_month_get", "budget_month_set"}},  // four edits: near enough
      {"notification", {"notifications_test", "notifications_check", "notification_rules_get"}},  // three at most
      {"teller_chat", {}},                               // a command already
      {"chat", {"teller_chat"}},
      {"xyz", {}},                                       // short: no containment
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(closest_command_names(c.typed), c.names) << c.typed;
  }
}

TEST(CommandSuggest, TheHintLine) {
  EXPECT_EQ(did_you_mean({}), "");
  EXPECT_EQ(did_you_mean({"a"}), "Did you mean a?");
  EXPECT_EQ(did_you_mean({"a", "b"}), "Did you mean a or b?");
  EXPECT_EQ(did_you_mean({"a", "b", "c"}), "Did you mean a, b or c?");
}

}  // namespace
}  // namespace kiru::commands
