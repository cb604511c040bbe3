#include "insights/generate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/time.h"
#include "fakes/model_provider.h"
#include "insights/digest.h"
#include "insights/prompt.h"
#include "llm/config.h"
#include "llm/transport.h"
#include "store/accounts.h"
#include "store/cached_results.h"
#include "store/cached_transactions.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "support/env.h"
#include "support/cached_row.h"
#include "support/scratch_home.h"
#include "support/clock.h"

namespace kiru::insights {
namespace {

// Two months of a little spending, with intelligence rows and one account.
void store_small_history() {
  store::save_cached_accounts({json::Value{{"id", "acc_1"},
                                           {"type", "depository"},
                                           {"subtype", "checking"},
                                           {"name", "Checking"},
                                           {"balance_available", "2400.00"}}});
  store::upsert_transactions({
      test::posted_card_row("m1", "2026-03-10", "STARBUCKS 1", "-6.50"),
      test::posted_card_row("m2", "2026-03-03", "NETFLIX.COM", "-15.99"),
      test::posted_card_row("m3", "2026-03-01", "PAYROLL ACME", "2100.00"),
      test::posted_card_row("f1", "2026-02-03", "NETFLIX.COM", "-15.99"),
  });
  store::save_tx_intelligence({{"m1", "expense", "expense", "Food & Dining", ""},
                               {"m2", "expense", "expense", "Entertainment", ""},
                               {"m3", "income", "income", "Income", ""},
                               {"f1", "expense", "expense", "Entertainment", ""}});
}

const char* const GOOD_REPLY =
    R"(Sure! [{"type":"subscription_audit","title":"Netflix $15.99/mo","potential_savings_monthly":15.99,)"
    R"("confidence":"high","action":"Cancel it"},{"title":"tiny","potential_savings_monthly":2,"confidence":"low"}])";

constexpr const char* NO_DATA = "No transaction data available. Sync your bank accounts first.";
constexpr const char* NO_MODEL = "No LLM configured. Set up an AI provider in Settings to get spending insights.";
constexpr const char* HIT_LINE = "[Insights] Returning cached insights (tx fingerprint + merchant revision unchanged)";
constexpr const char* MISS_LINE = "[Insights] Cache miss \u2014 generating fresh insights via LLM";

class GenerateInsights : public test::ScratchHomeTest {
 protected:
  test::FixedClock clock_{"2026-03-15T12:00:00Z"};
  const json::Value old_row_ = json::Value{{"insights", json::Value::array({json::Value{{"title", "old"}}})}};
  test::EnvVar tz_{"TZ", "UTC"};
  fakes::FakeModelProvider model_;
};

TEST_F(GenerateInsights, NoTransactionsFailsBeforeAnyCacheRead) {
  ASSERT_TRUE(store::save_cached_insights(insights_cache_key(), old_row_));
  log::Capture logs;
  auto r = teller_get_insights();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), NO_DATA);
  EXPECT_EQ(logs.count("[Insights]"), 0u);
}

TEST_F(GenerateInsights, FailuresLeaveTheStoredRow) {
  store_small_history();
  ASSERT_TRUE(store::save_cached_insights("older|key|here", old_row_));
  {
    log::Capture logs;
    auto r = teller_get_insights();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), NO_MODEL);
    EXPECT_TRUE(logs.contains(MISS_LINE));
  }
  model_.configure();
  model_.reply_error(400, R"({"error":{"message":"bad request"}})");
  auto r = teller_get_insights();
  ASSERT_FALSE(r.has_value());
  const auto direct = llm::call_anthropic_messages("sk-ant-test", "test-model", "x");
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(r.error(), "LLM call failed: " + direct.error());
  EXPECT_EQ(store::get_cached_insights("older|key|here"), old_row_);
}

// Without a model the miss refuses before the transactions are read: the pending
// twin below would make the loader log its dedup line.
TEST_F(GenerateInsights, NoModelRefusesBeforeReadingTheTransactions) {
  store_small_history();
  store::CachedTransaction twin = test::posted_card_row("m1p", "2026-03-10", "STARBUCKS 1", "-6.50");
  twin.status = "pending";
  store::upsert_transactions({twin});
  log::Capture logs;
  auto r = teller_get_insights();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), NO_MODEL);
  EXPECT_TRUE(logs.contains(MISS_LINE));
  EXPECT_EQ(logs.count("ensure_cached"), 0u);

  model_.configure();
  model_.reply(GOOD_REPLY);
  ASSERT_TRUE(teller_get_insights().has_value());
  EXPECT_EQ(logs.count("ensure_cached: dedup dropped 1 pending twins"), 1u);
}

TEST_F(GenerateInsights, OnlyTheExactAnthropicNameUsesAnthropicsTransport) {
  store_small_history();
  model_.configure("Anthropic");
  model_.reply(GOOD_REPLY);
  // Keep the OpenAI-compatible request on this machine: a proxy nobody listens on.
  test::EnvVar proxy{"https_proxy", "http://127.0.0.1:9"};
  test::EnvVar proxy_upper{"HTTPS_PROXY", "http://127.0.0.1:9"};
  auto r = teller_get_insights();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("LLM call failed: ")) << r.error();
  EXPECT_EQ(r.error().find("Anthropic"), std::string::npos) << r.error();
  EXPECT_EQ(model_.request_count(), 0u);
}

TEST_F(GenerateInsights, AsksOnceWithTheDigestThenAnswersFromTheRow) {
  store_small_history();
  model_.configure();
  model_.reply(GOOD_REPLY);
  log::Capture logs;
  auto r = teller_get_insights();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(json::dump(*r),
            R"({"insights":[{"action":"Cancel it","confidence":"high","potential_savings_monthly":15.99,)"
            R"("title":"Netflix $15.99/mo","type":"subscription_audit"}]})");
  ASSERT_EQ(model_.request_count(), 1u);
  const std::string request = model_.prompts()[0];
  const std::string digest = build_insights_digest(store::ensure_cached());
  EXPECT_TRUE(request.starts_with("You are Kiru, a personal finance analyst."));
  EXPECT_TRUE(request.ends_with("If nothing meets that bar, return `[]`."));
  EXPECT_EQ(request.size(), digest.size() + 8841);
  EXPECT_EQ(request.substr(insights_prompt_head().size(), digest.size()), digest);
  EXPECT_TRUE(logs.contains(MISS_LINE));
  EXPECT_EQ(store::get_cached_insights(insights_cache_key()), *r);

  auto again = teller_get_insights();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *r);
  EXPECT_TRUE(logs.contains(HIT_LINE));
  EXPECT_EQ(model_.request_count(), 1u);
}

TEST_F(GenerateInsights, AnEmptyResultIsStoredToo) {
  store_small_history();
  model_.configure();
  model_.reply("Nothing worth flagging.");
  auto r = teller_get_insights();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(json::dump(*r), R"({"insights":[]})");
  EXPECT_EQ(store::get_cached_insights(insights_cache_key()), *r);
}

// The real program, end to end.
class InsightsCommand : public GenerateInsights {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    GenerateInsights::SetUp();
  }
  test::RunResult run() { return invoke("teller_get_insights", json::Value::object(), {{"KIRU_LOG", "info"}}); }
};

TEST_F(InsightsCommand, CachedUntilTheDataChange) {
  store_small_history();
  model_.configure();
  model_.reply(GOOD_REPLY);
  auto first = run();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out,
            "{\"insights\":[{\"action\":\"Cancel it\",\"confidence\":\"high\",\"potential_savings_monthly\":15.99,"
            "\"title\":\"Netflix $15.99/mo\",\"type\":\"subscription_audit\"}]}\n");
  EXPECT_EQ(model_.request_count(), 1u);

  // Another model in the settings does not make the stored answer stale.
  model_.configure();
  std::ofstream(llm::llm_config_path(), std::ios::binary)
      << R"({"tiers":{"power":{"provider":"anthropic","model":"other-model"}}})";
  auto second = run();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_NE(second.err.find(HIT_LINE), std::string::npos) << second.err;
  EXPECT_EQ(model_.request_count(), 1u);

  store::upsert_transactions({test::posted_card_row("m4", "2026-03-14", "CORNER KIOSK", "-4.00")});
  auto third = run();
  ASSERT_EQ(third.exit_code, 0) << third.err;
  EXPECT_NE(third.err.find(MISS_LINE), std::string::npos) << third.err;
  EXPECT_EQ(model_.request_count(), 2u);
}

TEST_F(InsightsCommand, NoTransactionsIsAnError) {
  auto r = run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(NO_DATA), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kiru::insights
