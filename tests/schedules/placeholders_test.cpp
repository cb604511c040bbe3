/*
 * Runs commands that answer fixed values through the ordinary command runner and compares each
 * reply byte for byte. call_now finds a command's index in the command table, parses the argument
 * text and runs the handler stored under the same index in a registry that all cases share. The
 * rows show that arguments are checked before the fixed answer is given, so a missing key is
 * reported even by a command that would otherwise refuse with "not yet available". The last test
 * compares the list of placeholders with the command table in both directions.
 */
#include "schedules/placeholders.h"
#include "schedules/placeholders_testing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "schedules/commands.h"
#include "commands/command_table.h"
#include "commands/run_command.h"

namespace kiru::schedules {
namespace {

// The registry is built on the first call and then shared. Only the schedules' own commands are
// registered in it, so it suits no command from elsewhere in the table.
const commands::Registry& schedules_registry() {
  static const commands::Registry r = [] {
    commands::Registry reg;
    register_schedules_commands(reg);
    return reg;
  }();
  return r;
}

// Runs one command of the schedules' registry on this thread.
commands::Answer call_now(const commands::AppHandle& app, std::string_view name, std::string_view args) {
  // One index serves both the command table and the registry's handlers, so the two must keep the
  // same order.
  const int index = commands::find_command_index(name);
  // A negative index means an unknown name. The "test:" prefix tells a mistake in a table row
  // apart from a rejection by the command itself.
  if (index < 0) return commands::Answer::rejected("test: no such command");
  auto parsed = json::parse(args);
  if (!parsed) return commands::Answer::rejected("test: arguments are not JSON");
  commands::Payload payload(std::move(*parsed));
  // The negative index has already returned above, so the casts cannot wrap round to a huge
  // position.
  return commands::run_command(app, commands::COMMANDS[static_cast<size_t>(index)],
                               schedules_registry().handler(static_cast<size_t>(index)), payload);
}

// ok and text are both compared, since a refusal and a success each carry their message in the
// same text member.
struct PlaceholderCase {
  const char* name;
  const char* args;
  bool ok;
  std::string text;  // the resolved JSON, or the rejection text
};

// The arguments are printed along with the name because several rows call the same command.
void PrintTo(const PlaceholderCase& c, std::ostream* os) { *os << c.name << " " << c.args; }

class Placeholder : public ::testing::TestWithParam<PlaceholderCase> {};

// A default-constructed AppHandle is enough for these commands. Both checks use EXPECT, so a wrong
// ok flag does not hide a wrong text.
TEST_P(Placeholder, TakesItsArgumentsThenAnswersItsFixedValue) {
  const PlaceholderCase& c = GetParam();
  commands::AppHandle app;
  commands::Answer a = call_now(app, c.name, c.args);
  EXPECT_EQ(a.ok, c.ok) << a.text;
  EXPECT_EQ(a.text, c.text);
}

// Each of these three texts is shared by a group of commands. A row expecting one of them also
// proves that its arguments were accepted, since an argument fault would have produced a different
// text.
const std::string SNAPTRADE = "SnapTrade module not yet available in this build.";
const std::string MCP = "MCP module not yet available in this build.";
const std::string OAUTH = "OAuth module not yet available in this build.";
// This answer stays the same whether the budget is absent, negative or the largest allowed number:
// the value is checked for its type and range but does not show in the reply.
const std::string BUDGETS = R"({"status":"ok"})";
// Nor do limit and offset alter this reply; asking for 20 entries from 40 still gives an empty
// list and a total of 0.
const std::string HISTORY = R"({"tasks":[],"total":0})";

// For example, key limit and command get_task_history give "invalid args `limit` for command
// `get_task_history`: " followed by the reason.
std::string invalid(const char* key, const char* command, const char* reason) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}
// The command comes first here but second in invalid(). Both parameters are plain C strings, so
// swapping them compiles and only shows up as a failing row.
std::string missing(const char* command, const char* key) {
  return std::string("command ") + command + " missing required key " + key;
}

// Unknown keys are ignored and empty strings count as present. Budgets are signed 64-bit:
// 9223372036854775807 is 2^63 - 1 and passes, while one more is rejected as an invalid value, a
// different wording from the "invalid type" given to 500.5 or "500". limit is unsigned 32-bit, so
// 4294967295 passes, and -1 and 4294967296 do not. An explicit null is accepted for limit and
// offset, just like leaving them out.
INSTANTIATE_TEST_SUITE_P(
    Agent, Placeholder,
    ::testing::Values(
        PlaceholderCase{"list_memories", "{}", true, R"({"memories":[]})"},
        PlaceholderCase{"list_memory_suggestions", R"({"x":1})", true, R"({"suggestions":[]})"},
        PlaceholderCase{"review_memory_suggestion", R"({"suggestion_id":"s","action":""})", true,
                        R"({"status":"ok"})"},
        PlaceholderCase{"review_memory_suggestion", "{}", false,
                        missing("review_memory_suggestion", "suggestion_id")},
        PlaceholderCase{"delete_memory", R"({"memory_id":""})", true, R"({"status":"deleted"})"},
        PlaceholderCase{"delete_memory", "{}", false, missing("delete_memory", "memory_id")},
        PlaceholderCase{"list_playbooks", "{}", true, R"({"playbooks":[]})"},
        PlaceholderCase{"delete_playbook", R"({"playbook_id":"p"})", true, R"({"status":"deleted"})"},
        PlaceholderCase{"list_learnings", "{}", true, R"({"learnings":[]})"},
        PlaceholderCase{"delete_learning", R"({"learning_id":"l"})", true, R"({"status":"deleted"})"},
        PlaceholderCase{"get_memory_dashboard", "{}", true,
                        R"({"learning_count":0,"memory_count":0,"playbook_count":0,"suggestion_count":0})"},
        PlaceholderCase{"get_budget_status", "{}", true,
                        R"({"daily_budget_cents":null,"daily_spent_cents":0,)"
                        R"("monthly_budget_cents":null,"monthly_spent_cents":0})"},
        PlaceholderCase{"set_cost_budgets", "{}", true, BUDGETS},
        PlaceholderCase{"set_cost_budgets", R"({"daily_budget_cents":-500})", true, BUDGETS},
        PlaceholderCase{"set_cost_budgets", R"({"daily_budget_cents":9223372036854775807})", true,
                        BUDGETS},
        PlaceholderCase{"set_cost_budgets", R"({"daily_budget_cents":500.5})", false,
                        invalid("daily_budget_cents", "set_cost_budgets",
                                "invalid type: floating point `500.5`, expected i64")},
        PlaceholderCase{"set_cost_budgets", R"({"daily_budget_cents":"500"})", false,
                        invalid("daily_budget_cents", "set_cost_budgets",
                                "invalid type: string \"500\", expected i64")},
        PlaceholderCase{"set_cost_budgets", R"({"daily_budget_cents":9223372036854775808})", false,
                        invalid("daily_budget_cents", "set_cost_budgets",
                                "invalid value: integer `9223372036854775808`, expected i64")},
        PlaceholderCase{"get_task_history", R"({"limit":null,"offset":null})", true, HISTORY},
        PlaceholderCase{"get_task_history", R"({"limit":20,"offset":40})", true, HISTORY},
        PlaceholderCase{"get_task_history", R"({"limit":4294967295})", true, HISTORY},
        PlaceholderCase{"get_task_history", R"({"limit":-1})", false,
                        invalid("limit", "get_task_history",
                                "invalid value: integer `-1`, expected u32")},
        PlaceholderCase{"get_task_history", R"({"limit":2.5})", false,
                        invalid("limit", "get_task_history",
                                "invalid type: floating point `2.5`, expected u32")},
        PlaceholderCase{"get_task_history", R"({"limit":4294967296})", false,
                        invalid("limit", "get_task_history",
                                "invalid value: integer `4294967296`, expected u32")},
        PlaceholderCase{"connections_status", "{}", true,
                        R"({"connections":[],"total_available":0,"total_connected":0})"},
        PlaceholderCase{"telemetry_track_app_ready", "{}", true, R"({"status":"ok"})"},
        PlaceholderCase{"telemetry_fetch_analytics", "{}", true, R"({"events":[],"total":0})"}));

// With only client_id, snaptrade_save_credentials names the missing key; with both keys it gets as
// far as the module refusal. A required boolean rejects null, and 5.0 is refused for limit
// although its value is whole. In mcp_add_local each element of args must be a string, but env is
// taken in any shape, even 7. snaptrade_set_auto_trade answers enabled false even when asked for
// true, because the reply is fixed.
INSTANTIATE_TEST_SUITE_P(
    Integration, Placeholder,
    ::testing::Values(
        PlaceholderCase{"snaptrade_has_credentials", "{}", true,
                        R"({"client_id_preview":null,"configured":false,"user_registered":false})"},
        PlaceholderCase{"snaptrade_save_credentials", R"({"client_id":"c","consumer_key":"k"})",
                        false, SNAPTRADE},
        PlaceholderCase{"snaptrade_save_credentials", R"({"client_id":"c"})", false,
                        missing("snaptrade_save_credentials", "consumer_key")},
        PlaceholderCase{"snaptrade_start_connect", R"({"broker_slug":"b"})", false, SNAPTRADE},
        PlaceholderCase{"snaptrade_list_authorizations", "{}", true, R"({"authorizations":[]})"},
        PlaceholderCase{"snaptrade_remove_authorization", R"({"authorization_id":"a"})", false,
                        SNAPTRADE},
        PlaceholderCase{"snaptrade_set_auto_trade", R"({"enabled":true})", true,
                        R"({"enabled":false,"status":"ok"})"},
        PlaceholderCase{"snaptrade_set_auto_trade", R"({"broker_slug":"b"})", false,
                        missing("snaptrade_set_auto_trade", "enabled")},
        PlaceholderCase{"snaptrade_set_auto_trade", R"({"enabled":null})", false,
                        invalid("enabled", "snaptrade_set_auto_trade",
                                "invalid type: null, expected a boolean")},
        PlaceholderCase{"snaptrade_get_auto_trade", R"({"broker_slug":"b"})", true,
                        R"({"enabled":false})"},
        PlaceholderCase{"snaptrade_clear_credentials", "{}", true, R"({"status":"cleared"})"},
        PlaceholderCase{"mcp_list", "{}", true, R"({"servers":[]})"},
        PlaceholderCase{"mcp_list_providers", R"({"query":"q","category":"c"})", true, "[]"},
        PlaceholderCase{"mcp_list_registry", "{}", true, R"({"entries":[],"total":0})"},
        PlaceholderCase{"mcp_list_registry", R"({"limit":5,"offset":10,"exclude_official":true})",
                        true, R"({"entries":[],"total":0})"},
        PlaceholderCase{"mcp_list_registry", R"({"limit":5.0})", false,
                        invalid("limit", "mcp_list_registry",
                                "invalid type: floating point `5.0`, expected u32")},
        PlaceholderCase{"mcp_list_registry", R"({"exclude_official":"yes"})", false,
                        invalid("exclude_official", "mcp_list_registry",
                                "invalid type: string \"yes\", expected a boolean")},
        PlaceholderCase{"mcp_connect_and_register", R"({"name":"n"})", false, MCP},
        PlaceholderCase{"mcp_disconnect_and_unregister", R"({"name":"n"})", false, MCP},
        PlaceholderCase{"mcp_add_http", R"({"name":"n","url":"u"})", false, MCP},
        PlaceholderCase{"mcp_add_local", "{}", false, missing("mcp_add_local", "name")},
        PlaceholderCase{"mcp_add_local", R"({"name":"n","command":"c","args":["a",5]})", false,
                        invalid("args", "mcp_add_local",
                                "invalid type: integer `5`, expected a string")},
        PlaceholderCase{"mcp_add_local", R"({"name":"n","command":"c","args":[],"env":{"A":1}})",
                        false, MCP},
        PlaceholderCase{"mcp_add_local", R"({"name":"n","command":"c","env":7})", false, MCP},
        PlaceholderCase{"mcp_approve_command", R"({"name":"n"})", false, MCP},
        PlaceholderCase{"mcp_save_api_key", R"({"provider_id":"p","api_key":"k"})", false, MCP},
        PlaceholderCase{"mcp_get_tools_detailed", R"({"name":"n"})", true, R"({"tools":[]})"},
        PlaceholderCase{"mcp_test_tool", R"({"server_name":"s","tool_name":"t","args":[1]})", false,
                        MCP},
        PlaceholderCase{"oauth_start", R"({"provider_id":"p"})", false, OAUTH},
        PlaceholderCase{"oauth_complete_from_poll", R"({"provider_id":"p","poll_token":""})", false,
                        OAUTH}));

// The first loop goes from the placeholder list to the command table, and the second goes from the
// table to the registry, so a command forgotten on either side is noticed.
TEST(Placeholders, CoverEverySubsystemFifteenCommandOnce) {
  std::set<std::string_view> names;
  for (const PlaceholderCommand& c : placeholder_commands()) {
    // insert reports false in second when the name is already there, which catches a command
    // listed twice.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    const int index = commands::find_command_index(c.name);
    // This has to be an ASSERT, because the next line uses the index to read the table.
    ASSERT_GE(index, 0) << c.name;
    EXPECT_EQ(commands::COMMANDS[static_cast<size_t>(index)].subsystem, 15) << c.name;
  }
  // The count is exact and has to change whenever a placeholder command is added or removed.
  EXPECT_EQ(names.size(), 36u);
  // With the schedule and user-file commands, no command of the folder is left unbuilt.
  for (size_t i = 0; i < commands::COMMAND_COUNT; ++i) {
    if (commands::COMMANDS[i].subsystem == 15) {
      // This must be false for the names in placeholder_commands() as well, since they have
      // registered handlers that give fixed answers. The registry's idea of a placeholder is
      // therefore not the same as that list.
      EXPECT_FALSE(schedules_registry().is_placeholder(i)) << commands::COMMANDS[i].name;
    }
  }
}

}  // namespace
}  // namespace kiru::schedules
