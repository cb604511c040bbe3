// The phone's command set over a scratch HOME, with the outside calls faked.
#include "mobile/relay_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/json.h"
#include "relay/relay_log.h"
#include "relay/relay_log_testing.h"
#include "schedules/store.h"
#include "store/accounts.h"
#include "store/transactions.h"
#include "support/scratch_home.h"

namespace kiru::mobile {
namespace {

class RelayCommands : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    calls_.answer_question = [this](std::string q) -> Result<json::Value> {
      asked_.push_back(q);
      return engine_reply_;
    };
    calls_.insights = [] { return Result<json::Value>(json::Value{{"insights", json::Value::array()}}); };
    calls_.smart_analysis = [this] { return analysis_reply_; };
    calls_.cached_dashboard = [this] {
      ++cached_calls_;
      return cached_reply_;
    };
    calls_.live_dashboard = [this] {
      ++live_calls_;
      return live_reply_;
    };
  }
  json::Value run(const std::string& cmd, const json::Value& params = json::Value::object()) {
    return dispatch_relay_command(cmd, params, calls_);
  }
  static json::Value err(const std::string& text) { return json::Value{{"error", text}}; }
  static std::string relay_log_text() {
    relay::flush_relay_log();
    std::ifstream in(relay::relay_debug_log_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  RelayCalls calls_;
  std::vector<std::string> asked_;
  Result<json::Value> engine_reply_ = json::Value{{"answer", "Spent $5.00"}};
  Result<json::Value> analysis_reply_ = json::Value{{"summary", "ok"}};
  Result<json::Value> cached_reply_ = fail("no_cache");
  Result<json::Value> live_reply_ = json::Value{{"live", true}};
  int cached_calls_ = 0;
  int live_calls_ = 0;
};

TEST_F(RelayCommands, NamesAndParameterTypes) {
  EXPECT_EQ(run("Job_list"), err("unknown_command: Job_list"));
  EXPECT_EQ(run("job_list "), err("unknown_command: job_list "));
  EXPECT_EQ(run(""), err("unknown_command: "));
  for (const json::Value& params : {json::Value(nullptr), json::Value::array()}) {
    EXPECT_EQ(run("job_get", params), err("not_found"));
    EXPECT_EQ(run("job_create", params), err("name, instruction, and cron are required"));
    EXPECT_EQ(run("run_task", params), err("instruction required"));
    EXPECT_EQ(run("agent_status", params)["state"], "online");
  }
  EXPECT_EQ(run("run_task", {{"instruction", 5}}), err("instruction required"));
  EXPECT_EQ(run("run_task", {{"instruction", "  "}})["result"], "Spent $5.00");
  EXPECT_EQ(asked_, std::vector<std::string>{"  "});
  EXPECT_EQ(run("active_tasks"), json::Value::array());
  EXPECT_EQ(run("get_task_history"), json::Value::array());
  EXPECT_EQ(run("get_task_detail", {{"id", "relay_x"}}), err("not_found"));
}

TEST_F(RelayCommands, JobCommands) {
  EXPECT_EQ(run("job_list"), json::Value::array());
  const json::Value created = run("job_create", {{"name", "  "}, {"instruction", "What did I spend today?"}, {"cron", "0 9 * * *"}});
  ASSERT_TRUE(created.contains("id")) << created.dump();
  EXPECT_EQ(created["name"], "  ");
  EXPECT_EQ(created["schedule_label"], "");
  EXPECT_EQ(run("job_create", {{"name", "n"}, {"instruction", "i"}, {"cron", "* * * *"}}),
            err("Cron expression must have exactly 5 fields (minute hour day month weekday)"));
  const std::string id = created["id"].get<std::string>();
  EXPECT_EQ(run("job_get", {{"id", id}}), created);
  EXPECT_EQ(run("job_list"), json::Value::array({created}));

  const auto before = schedules::list_schedules();
  EXPECT_EQ(run("job_update", {{"id", id}, {"name", "  "}}), err("name cannot be empty"));
  EXPECT_EQ(schedules::list_schedules(), before);
  EXPECT_EQ(run("job_update", {{"id", "sched_none"}, {"name", "x"}}), err("not_found"));
  EXPECT_EQ(run("job_update", {{"id", id}, {"name", "Daily"}})["name"], "Daily");

  EXPECT_EQ(run("job_delete", {{"id", id}}), (json::Value{{"status", "deleted"}}));
  EXPECT_EQ(run("job_delete", {{"id", id}}), err("not_found"));
  EXPECT_EQ(run("job_get"), err("not_found"));
}

TEST_F(RelayCommands, RunTaskAnswers) {
  const struct {
    Result<json::Value> reply;
    std::string result;
    std::string log_line;
  } cases[] = {
      {json::Value{{"text", "x"}}, "No answer available.", "run_task success, answer length=20"},
      {json::Value{{"answer", ""}}, "", "run_task success, answer length=0"},
      {fail("No transaction data available. Sync your bank accounts first."),
       "No transaction data available. Sync your bank accounts first.",
       "run_task teller_chat error: No transaction data available. Sync your bank accounts first."},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    engine_reply_ = c.reply;
    const json::Value out = run("run_task", {{"instruction", "How much?"}});
    EXPECT_EQ(out["result"], c.result);
    EXPECT_EQ(out["result_summary"], c.result);
    EXPECT_EQ(out["status"], "completed");
    const std::string id = out["task_id"].get<std::string>();
    EXPECT_EQ(id.size(), 42u);
    EXPECT_TRUE(id.starts_with("relay_"));
    ids.push_back(id);
    EXPECT_NE(relay_log_text().find(c.log_line), std::string::npos) << c.log_line;
    EXPECT_EQ(run("get_task_detail", {{"id", id}}), err("not_found"));
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(relay_log_text().find("run_task: processing 'How much?'"), std::string::npos);
}

TEST_F(RelayCommands, AgentStatusCountsEnabledSchedules) {
  const json::Value idle = {{"active_count", 0}, {"jobs_due_today", 0}, {"last_activity", nullptr}, {"state", "online"}};
  EXPECT_EQ(run("agent_status"), idle);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(run("job_create", {{"name", "n"}, {"instruction", "i"}, {"cron", "0 9 * * *"}})["id"].get<std::string>());
  }
  ASSERT_FALSE(run("job_update", {{"id", ids[1]}, {"enabled", false}}).contains("error"));
  json::Value two = idle;
  two["jobs_due_today"] = 2;
  EXPECT_EQ(run("agent_status"), two);
}

TEST_F(RelayCommands, FinanceViews) {
  // No account stored: the live dashboard, unchanged; "no_cache" never shows.
  EXPECT_EQ(run("finance_dashboard"), (json::Value{{"live", true}}));
  live_reply_ = fail("Teller API error (401)");
  EXPECT_EQ(run("finance_dashboard"), err("Teller API error (401)"));
  cached_reply_ = json::Value{{"accounts", json::Value::array()}, {"from_cache", true}};
  const int live_before = live_calls_;
  EXPECT_EQ(run("finance_dashboard"), *cached_reply_);
  EXPECT_EQ(live_calls_, live_before);

  EXPECT_EQ(run("finance_analysis"), (json::Value{{"summary", "ok"}}));
  analysis_reply_ = fail("No transactions found. Please connect a bank account first.");
  EXPECT_EQ(run("finance_analysis"), err("No transactions found. Please connect a bank account first."));
  EXPECT_EQ(run("finance_insights"), (json::Value{{"insights", json::Value::array()}}));
}

store::CachedTransaction stored_row(std::string id, std::string account, std::string date, std::string amount,
                                    std::string status = "posted") {
  store::CachedTransaction t;
  t.id = std::move(id);
  t.account_id = std::move(account);
  t.date = std::move(date);
  t.amount = std::move(amount);
  t.description = "CARD " + t.id.str();
  t.status = std::move(status);
  t.tx_type = "card_payment";
  return t;
}

TEST_F(RelayCommands, CachedDashboardFromTheStore) {
  const RelayCalls real = default_relay_calls();
  store::save_cached_accounts({json::Value{{"id", "C"}, {"name", "Empty"}}});
  const json::Value empty = dispatch_relay_command("finance_dashboard", {}, real);
  EXPECT_EQ(empty["from_cache"], true);
  EXPECT_EQ(empty["transactions"], json::Value::array());

  store::save_cached_accounts({json::Value{{"id", "A"}, {"name", "First"}}, json::Value{{"id", "B"}, {"name", "Second"}}});
  store::upsert_transactions({stored_row("a1", "A", "2024-03-02", "-3.00"), stored_row("b1", "B", "2024-03-05", "-5.00"),
                              stored_row("b2", "B", "2024-03-02", "-2.00"), stored_row("a2", "A", "2024-03-01", "12.50"),
                              stored_row("a3", "A", "2024-03-01", "-12.50", "pending")});
  const json::Value out = dispatch_relay_command("finance_dashboard", {}, real);
  std::vector<std::string> ids;
  for (const auto& t : out["transactions"]) {
    EXPECT_EQ(t.size(), 7u) << t.dump();
    ids.push_back(t["id"].get<std::string>());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"b1", "a1", "b2", "a2"}));
  EXPECT_EQ(out["from_cache"], true);
}

// The session's answer takes the cached dashboard as text: the same bytes as the
// value's dump, the same fallback to the live dashboard and the same errors.
TEST_F(RelayCommands, SessionAnswerTextMatchesTheDispatchedValue) {
  RelayCalls real = default_relay_calls();
  real.live_dashboard = calls_.live_dashboard;
  auto same = [&](const char* cmd) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(answer_relay_command(cmd, {}, real).take_text(), json::dump(dispatch_relay_command(cmd, {}, real)));
  };
  same("finance_dashboard");  // no account: the live value
  EXPECT_EQ(live_calls_, 2);
  store::save_cached_accounts({json::Value{{"id", "A"}, {"name", "Caf\xc3\xa9 \"one\""}}, json::Value{{"id", 3}}});
  store::upsert_transactions({stored_row("a1", "A", "2024-03-02", "-3.00"), stored_row("a2", "A", "2024-03-04", "1.00"),
                              stored_row("a3", "A", "2024-03-04", "-1.00", "pending")});
  same("finance_dashboard");
  same("agent_status");
  same("nope");
  EXPECT_EQ(live_calls_, 2);

  real.cached_dashboard_text = [] { return Result<std::string>(fail("database is locked")); };
  EXPECT_EQ(answer_relay_command("finance_dashboard", {}, real).take_text(), R"({"error":"database is locked"})");
  real.cached_dashboard_text = [] { return Result<std::string>(fail("no_cache")); };
  EXPECT_EQ(answer_relay_command("finance_dashboard", {}, real).take_text(), R"({"live":true})");
}

}  // namespace
}  // namespace kiru::mobile
