/*
 * Pins down the static command table: its size, its counts per kind, its lookup and the argument
 * lists of chosen entries. Some tests walk COMMANDS from end to end, and the others go through
 * find_command or find_command_index, which must agree with the order of the table. The totals are
 * written out by hand, so adding, removing or reclassifying a command means changing them here in
 * the same step.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace kiru::commands {
namespace {

TEST(CommandTable, CountsMatchTheTable) {
  // The per-subsystem counts below add up to this same 185, so a new command changes both this
  // number and one entry of the map.
  EXPECT_EQ(COMMANDS.size(), 185u);
  int none = 0, cloud = 0, relay = 0, app = 0, sync = 0;
  std::map<int, int> by_subsystem;
  for (const CommandSpec& c : COMMANDS) {
    // The four takes_ counts may overlap: mobile_access_set_enabled takes both cloud and relay and
    // is counted in both. They need not add up to the table's size.
    none += c.takes_none();
    cloud += c.takes_cloud();
    relay += c.takes_relay();
    app += c.takes_app();
    sync += c.mode == Mode::Sync;
    ++by_subsystem[c.subsystem];
  }
  EXPECT_EQ(none, 47);
  EXPECT_EQ(cloud, 36);
  EXPECT_EQ(relay, 8);
  EXPECT_EQ(app, 8);
  EXPECT_EQ(sync, 3);
  std::map<int, int> expected = {{1, 4},   {2, 4},   {4, 11},  {5, 10}, {6, 1},
                                 {7, 5},   {8, 1},   {9, 2},   {10, 2}, {11, 21},
                                 {12, 35}, {13, 39}, {14, 5},  {15, 45}};
  // Whole maps are compared, so a command filed under a number not listed, such as 3, fails even
  // if the other counts still hold.
  EXPECT_EQ(by_subsystem, expected);
}

// The shell's, the vault's, the cloud account's and the relay's commands never
// read every stored transaction; the analyses do.
TEST(CommandTable, CommandsThatWorkOverTheStore) {
  const struct {
    std::string_view name;
    bool over_store;
  } cases[] = {
      {"teller_smart_analyze", true}, {"teller_chat", true},      {"simulator_what_if", true},
      {"cashflow_sankey_get", true},  {"is_backend_ready", false}, {"vault_get", false},
      {"cloud_login", false},         {"mobile_relay_diagnostics", false},
  };
  for (const auto& c : cases) {
    const CommandSpec* spec = find_command(c.name);
    ASSERT_NE(spec, nullptr) << c.name;
    EXPECT_EQ(spec->works_over_store, c.over_store) << c.name;
  }
  int over_store = 0;
  for (const CommandSpec& c : COMMANDS) over_store += c.works_over_store;
  // The other 52 of the 185 entries do not work over the store.
  EXPECT_EQ(over_store, 133);
}

TEST(CommandTable, TheThreeSynchronousCommands) {
  std::set<std::string_view> sync;
  for (const CommandSpec& c : COMMANDS) {
    if (c.mode == Mode::Sync) sync.insert(c.name);
  }
  // Comparing names as well as the count of 3 catches one command turning synchronous while
  // another stops being so.
  EXPECT_EQ(sync, (std::set<std::string_view>{"get_backend_url", "is_backend_ready",
                                               "open_external"}));
}

TEST(CommandTable, EveryNameIsFoundAtItsOwnEntry) {
  for (size_t i = 0; i < COMMANDS.size(); ++i) {
    // Two entries with one name would fail here, since a lookup can give just one index for both.
    EXPECT_EQ(find_command_index(COMMANDS[i].name), static_cast<int>(i)) << COMMANDS[i].name;
    // The pointer leads into COMMANDS itself, not to a copy.
    EXPECT_EQ(find_command(COMMANDS[i].name), &COMMANDS[i]);
  }
}

TEST(CommandTable, LookupIsExact) {
  for (std::string_view name : {"Vault_get", "vault_get ", " vault_get", "vaultget", "vault_ge",
                                "vault_gett", "VAULT_GET", ""}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  // The view is ten bytes long and includes the NUL. A lookup that stopped at the NUL would see
  // vault_get and match.
  EXPECT_EQ(find_command(std::string_view("vault_get\0", 10)), nullptr);
  // Lookup must stay usable in constant expressions, or this file no longer compiles. A miss is a
  // negative index, where find_command gives null.
  static_assert(find_command_index("open_external") >= 0);
  static_assert(find_command_index("Open_external") < 0);
}

TEST(CommandTable, EntriesReadAsTheTableGivesThem) {
  const CommandSpec* bill = find_command("bills_calendar_create_event");
  ASSERT_NE(bill, nullptr);
  // Stops the test before the loop reads six entries of args that might not be there.
  ASSERT_EQ(bill->arguments().size(), 6u);
  const char* keys[] = {"merchant_key", "title", "expected_amount",
                        "due_date", "frequency_days", "confidence"};
  ArgType types[] = {ArgType::Text, ArgType::Text,    ArgType::Number,
                     ArgType::Text, ArgType::Integer, ArgType::Number};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(bill->args[i].key, keys[i]);
    EXPECT_EQ(bill->args[i].type, types[i]);
    EXPECT_TRUE(bill->args[i].required);
  }
  const CommandSpec* mobile = find_command("mobile_access_set_enabled");
  ASSERT_NE(mobile, nullptr);
  EXPECT_TRUE(mobile->takes_cloud() && mobile->takes_relay() && !mobile->takes_app());
  const CommandSpec* oauth = find_command("cloud_oauth_start");
  ASSERT_NE(oauth, nullptr);
  EXPECT_TRUE(oauth->takes_cloud() && oauth->takes_app());
  const CommandSpec* mcp = find_command("mcp_add_local");
  ASSERT_NE(mcp, nullptr);
  ASSERT_EQ(mcp->arg_count, 4);
  EXPECT_EQ(mcp->args[2].type, ArgType::TextList);
  EXPECT_FALSE(mcp->args[2].required);
  EXPECT_EQ(mcp->args[3].type, ArgType::Json);
  EXPECT_FALSE(mcp->args[3].required);
  // Text-typed arguments whose names end in _json.
  for (auto [cmd, key] : {std::pair{"category_rules_create", "conditions_json"},
                          std::pair{"category_rules_update", "actions_json"},
                          std::pair{"financial_plan_generate", "goals_json"},
                          std::pair{"financial_plan_generate", "retirement_json"}}) {
    const CommandSpec* c = find_command(cmd);
    ASSERT_NE(c, nullptr);
    // Without this flag, a renamed or dropped argument would let the loop finish with nothing
    // checked.
    bool found = false;
    for (const ArgSpec& a : c->arguments()) {
      if (a.key == key) {
        found = true;
        EXPECT_EQ(a.type, ArgType::Text) << cmd << " " << key;
      }
    }
    EXPECT_TRUE(found) << cmd << " " << key;
  }
}

TEST(CommandTable, NoArgumentKeyRepeatsWithinACommand) {
  for (const CommandSpec& c : COMMANDS) {
    std::set<std::string_view> keys;
    // insert gives false in second when the key is already in the set, which is how a repeat
    // shows.
    for (const ArgSpec& a : c.arguments()) EXPECT_TRUE(keys.insert(a.key).second) << c.name;
  }
}

}  // namespace
}  // namespace kiru::commands
