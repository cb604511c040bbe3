// The financial plan: generation without a model over a store of 100,000
// transactions whose classified snapshot is current (snapshot test, sums, key,
// payload, baseline), the same with a model whose merged plan is cached (a hit:
// snapshot test, sums, key, cache read), and its three pure steps on their own: the rule-based plan
// with six goals and retirement figures, the normalisation of a full model reply
// and the merge of the result over the rule-based plan.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include <vector>

#include "analysis/smart_analysis.h"
#include "common/time.h"
#include "fakes/model_provider.h"
#include "insights/deterministic_plan.h"
#include "insights/model_plan.h"
#include "insights/plan_generation.h"
#include "scratch_home.h"
#include "store/accounts.h"
#include "store/intelligence.h"
#include "store/transactions.h"

namespace {

using kiru::json::Value;

constexpr std::string_view PLAN_GOALS =
    R"([{"name":"Car","target":12000,"saved":2000,"monthly":300},{"name":"Trip","target":3000,"saved":500},
        {"name":"House","target":60000,"saved":10000},{"name":"Laptop","target":2000,"saved":0,"monthly":150},
        {"name":"Wedding","target":20000,"saved":4000},{"name":"Course","target":1500,"saved":200}])";
constexpr std::string_view PLAN_RETIREMENT =
    R"({"current_age":35,"target_age":65,"savings":20000,"monthly_contribution":400,"employer_match":200})";

Value model_reply() {
  Value actions = Value::array();
  for (int i = 1; i <= 8; ++i) actions.push_back({{"priority", i}, {"action", "Step"}, {"impact", "Helps."}});
  Value goals = Value::array();
  for (int i = 0; i < 6; ++i) {
    goals.push_back({{"goal_name", "Goal"}, {"monthly_contribution_needed", 100 + i}, {"months_to_goal", 12}, {"on_track", true}});
  }
  Value allocation = Value::array();
  for (int i = 0; i < 5; ++i) allocation.push_back({{"vehicle", "Index"}, {"percent", 20}, {"monthly_amount", 140}, {"rationale", "Growth."}});
  return {{"summary", "A plan."},
          {"monthly_savings_target", {{"total", 1450}, {"emergency_portion", 750}, {"goals_portion", 300}, {"retirement_portion", 400}}},
          {"action_items", actions},
          {"goal_funding", goals},
          {"investment_allocation", allocation},
          {"debt_strategy", {{"method", "avalanche"}, {"monthly_payment_recommended", 450}, {"payoff_months_estimated", 10}}},
          {"savings_plan", {{"emergency_fund_target", 18000}, {"recommended_monthly_savings", 750}}},
          {"retirement_projection", {{"projected_balance_at_retirement", 1393057}, {"estimated_need", 1250000}, {"shortfall_or_surplus", 143057}}},
          {"risk_assessment", {{"score", 8}, {"profile", "aggressive"}, {"notes", "Fine."}}}};
}

void BM_BuildDeterministicPlan(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kiru::insights::build_deterministic_plan(6000, 2000, 2500, 3000, 4000, "aggressive", PLAN_GOALS, PLAN_RETIREMENT));
  }
}
BENCHMARK(BM_BuildDeterministicPlan)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_NormalizeModelPlan(benchmark::State& state) {
  const Value reply = model_reply();
  for (auto _ : state) benchmark::DoNotOptimize(kiru::insights::normalize_model_plan(reply));
}
BENCHMARK(BM_NormalizeModelPlan)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_MergePlanOverBaseline(benchmark::State& state) {
  const Value baseline =
      kiru::insights::build_deterministic_plan(6000, 2000, 2500, 3000, 4000, "aggressive", PLAN_GOALS, PLAN_RETIREMENT);
  const Value normalized = kiru::insights::normalize_model_plan(model_reply());
  for (auto _ : state) benchmark::DoNotOptimize(kiru::insights::merge_plan_over_baseline(normalized, baseline));
}
BENCHMARK(BM_MergePlanOverBaseline)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// 100,000 transactions with intelligence and one analysis run, which stores a
// current snapshot.
void fill_plan_store() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  kiru::bench::fresh_store();
  kiru::store::save_cached_accounts({Value{{"id", "chk"}, {"type", "depository"}, {"balance_available", "2500"}},
                                     Value{{"id", "card"}, {"type", "credit"}, {"balance_available", "-800"}}});
  std::vector<kiru::store::CachedTransaction> rows;
  std::vector<kiru::store::TxIntelligence> intel;
  const auto today = date::sys_days(kiru::time::today());
  for (int i = 0; i < 100000; ++i) {
    kiru::store::CachedTransaction t;
    t.id = fmt::format("pt{}", i);
    t.account_id = "chk";
    t.amount = fmt::format("{:.2f}", -(1.0 + (i * 37) % 20000 / 100.0));
    t.date = kiru::time::format_ymd(date::year_month_day(today - date::days(i % 730)));
    t.description = fmt::format("SHOP {}", static_cast<char>('A' + i % 26));
    t.tx_type = "card_payment";
    t.status = "posted";
    intel.push_back({t.id.str(), "expense", "one_time_expense", "Shopping", ""});
    rows.push_back(std::move(t));
  }
  kiru::store::upsert_transactions(rows);
  kiru::store::save_tx_intelligence(intel);
  (void)kiru::analysis::run_smart_analysis();
}

void BM_GenerateFinancialPlanNoModel(benchmark::State& state) {
  fill_plan_store();
  for (auto _ : state) {
    auto plan = kiru::insights::financial_plan_generate("moderate", std::string(PLAN_GOALS), "", std::string(PLAN_RETIREMENT));
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_GenerateFinancialPlanNoModel)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The fake provider answers the one miss (the first run of this function; the
// plan stays cached for the later ones); every timed call meets the cache.
void BM_GenerateFinancialPlanCacheHit(benchmark::State& state) {
  fill_plan_store();
  kiru::fakes::FakeModelProvider model;
  model.configure();
  model.reply(kiru::json::dump(model_reply()));
  const auto generate = [] {
    return kiru::insights::financial_plan_generate("moderate", std::string(PLAN_GOALS), "", std::string(PLAN_RETIREMENT));
  };
  if (auto first = generate(); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto plan = generate();
    benchmark::DoNotOptimize(plan);
  }
  // Later runs are without a model again.
  std::filesystem::remove(kiru::platform::user_data_dir() / "llm_config.json");
}
BENCHMARK(BM_GenerateFinancialPlanCacheHit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "financial_plan"); }
