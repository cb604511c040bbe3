/*
 * Produces the financial plan from the classified snapshot, the account balances and the caller's
 * goals. current_plan_snapshot first makes sure the snapshot matches the stored data, running the
 * analysis when it does not, and returns it with the fingerprints it matched.
 * financial_plan_generate hashes those and the other inputs into a cache key, answers from the
 * store on a match, and otherwise asks the model with a full and then a short prompt. A
 * deterministic plan built beforehand fills the gaps in the model's plan and is the answer when no
 * model is configured or both attempts fail.
 */
#include "insights/plan_generation.h"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/smart_analysis.h"
#include "common/crypto.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/text.h"
#include "insights/deterministic_plan.h"
#include "insights/model_plan.h"
#include "insights/plan_snapshot.h"
#include "llm/config.h"
#include "llm/transport.h"
#include "merchants/merchant_store.h"
#include "store/accounts.h"
#include "store/cached_results.h"
#include "store/intelligence.h"
#include "store/transactions.h"

#define LOG_TARGET "kiru::insights::plan_generation"

namespace kiru::insights {

namespace {

// Used in two places: the snapshot's "categorizer_version" must equal it, and it is part of the
// plan's cache key. Changing it retires stored snapshots and plans together, but the analysis must
// then write the same text, or no run will yield a current snapshot.
constexpr std::string_view PLAN_VERSION = "v2-sign-aware";

// The field names in this schema are the ones normalize_model_plan reads. Renaming one here
// without the other makes that value fall back to its default. The text ends with a line feed so
// the payload starts on its own line.
constexpr std::string_view FULL_PROMPT_HEAD = R"PLAN(You are Kiru, a CFP-style financial planning engine.
Return ONLY one valid JSON object. No markdown, no backticks, no preamble.

IMPORTANT:
- The backend already computed monthly totals. Treat `monthly_snapshot` and `accounts_summary` as authoritative.
- Do not recompute or override those totals from list data.
- Focus on strategy, prioritization, and practical recommendations.

Required JSON keys:
summary, monthly_savings_target, investment_allocation, action_items, debt_strategy, savings_plan, goal_funding, retirement_projection, risk_assessment

STRICT OUTPUT SCHEMA:
{
  "summary": "string",
  "monthly_savings_target": {
    "total": number,
    "emergency_portion": number,
    "goals_portion": number,
    "retirement_portion": number,
    "rationale": "string"
  },
  "investment_allocation": [
    {
      "vehicle": "string",
      "percent": number,
      "monthly_amount": number,
      "rationale": "string"
    }
  ],
  "action_items": [
    { "priority": number, "action": "string", "impact": "string" }
  ],
  "debt_strategy": {
    "method": "avalanche|snowball|none",
    "total_debt": number,
    "monthly_payment_recommended": number,
    "payoff_months_estimated": number,
    "notes": "string"
  },
  "savings_plan": {
    "emergency_fund_target": number,
    "emergency_fund_current": number,
    "emergency_fund_months_to_goal": number,
    "recommended_monthly_savings": number
  },
  "goal_funding": [
    {
      "goal_name": "string",
      "target_amount": number,
      "amount_saved": number,
      "progress_pct": number,
      "monthly_contribution_needed": number,
      "months_to_goal": number,
      "on_track": boolean
    }
  ],
  "retirement_projection": {
    "current_age": number,
    "retirement_age": number,
    "current_balance": number,
    "monthly_contribution_total": number,
    "projected_balance_at_retirement": number,
    "estimated_need": number,
    "shortfall_or_surplus": number,
    "monthly_contribution_recommended": number
  },
  "risk_assessment": {
    "profile": "conservative|moderate|aggressive",
    "score": number,
    "notes": "string"
  }
}

Hard rules:
1. Every numeric field must be a JSON number (never string/null).
2. `monthly_savings_target.total` must equal emergency_portion + goals_portion + retirement_portion.
3. `investment_allocation` percent values must sum to 100. Tailor the mix to `risk_tolerance` and goal horizons.
4. Each `investment_allocation.monthly_amount` should reflect that vehicle's share of the long-term investable portion (goals + retirement, NOT the emergency portion which belongs in HYSA).
5. Recommend concrete vehicles (HYSA, broad U.S. index e.g. VTI/VOO, international index e.g. VXUS, bond ETFs/treasuries, employer 401(k) match, Roth IRA). Always capture full employer match first.
6. Set `debt_strategy.total_debt` from `accounts_summary.credit_debt_total`.
7. Set `savings_plan.emergency_fund_current` from `accounts_summary.cash_savings_total`.
8. Set `savings_plan.emergency_fund_target` to `monthly_snapshot.recurring_total * 6`.
9. Return valid JSON object only.

INPUT DATA:
)PLAN";

// Names the sections without their fields, so a reply may miss the shape that normalization looks
// for; the merge then takes whatever sections are usable.
constexpr std::string_view SHORT_PROMPT_HEAD =
    "Return only valid JSON with keys summary, monthly_savings_target, investment_allocation, action_items, "
    "debt_strategy, savings_plan, goal_funding, retirement_projection, risk_assessment. Use monthly_snapshot and "
    "accounts_summary as fixed truth. investment_allocation percents must sum to 100.\nData:\n";

// Runs of the analysis for one plan while other calls' writes overtake them.
constexpr int ANALYSIS_RUNS = 3;

// The three texts of one reading, kept together so the snapshot check and the plan's cache key use
// the same values.
struct PlanFingerprints {
  std::string tx;
  std::string merchants;
  std::string intelligence;
};

PlanFingerprints plan_fingerprints() {
  return {store::compute_tx_fingerprint(), merchants::merchant_revision(), store::compute_intelligence_fingerprint()};
}

// Missing metadata reads as an empty text. current_snapshot turns away empty fingerprints first,
// so two missing values cannot pass for a match.
std::string metadata_text(const json::Value& snapshot, std::string_view key) {
  const json::Value* metadata = json::find(snapshot, "metadata");
  return metadata != nullptr ? json::get_string(*metadata, key, "") : std::string();
}

// Returns the stored snapshot only if the transaction fingerprint on its row and the three texts
// in its metadata equal the present ones; one difference makes it stale.
std::optional<json::Value> current_snapshot(const PlanFingerprints& now) {
  auto stored = store::get_classified_snapshot_text();
  // A fingerprint that could not be read matches no snapshot.
  if (!stored || now.tx.empty() || now.merchants.empty() || now.intelligence.empty()) return std::nullopt;
  auto payload = read_plan_snapshot(stored->payload_json);
  if (!payload) return std::nullopt;
  if (stored->tx_fingerprint != now.tx || metadata_text(*payload, "merchant_revision") != now.merchants ||
      metadata_text(*payload, "intelligence_revision") != now.intelligence ||
      metadata_text(*payload, "categorizer_version") != PLAN_VERSION) {
    return std::nullopt;
  }
  return payload;
}

// A whole-text decimal number, else none.
std::optional<double> balance_text(const json::Value& account, std::string_view key) {
  const json::Value* v = json::find(account, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return numbers::parse_f64(v->get_ref<const std::string&>());
}

json::Value plan_number_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

// A shorter list is kept whole, and a value that is not a list gives an empty array.
json::Value first_entries(const json::Value& list, size_t n) {
  json::Value out = json::Value::array();
  if (!list.is_array()) return out;
  for (size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i]);
  return out;
}

// The reference points into `obj`, or to a shared JSON null when the key is missing, so it must
// not outlive `obj`.
const json::Value& snapshot_member(const json::Value& obj, std::string_view key) {
  static const json::Value NONE;
  const json::Value* m = json::find(obj, key);
  return m != nullptr ? *m : NONE;
}

}  // namespace

std::string truncate_chars(std::string_view text, size_t n) { return text::take_chars(text, n); }

// Ignores case and surrounding white space. A type that neither this nor is_debt_account_type
// lists, such as "investment", counts toward neither total.
bool is_cash_account_type(std::string_view type) {
  const std::string t = text::ascii_lower(text::trim(type));
  return t == "cash" || t == "savings" || t == "checking" || t == "depository";
}

bool is_debt_account_type(std::string_view type) {
  const std::string t = text::ascii_lower(text::trim(type));
  return t == "loan" || t == "credit" || t == "line_of_credit" || t == "mortgage";
}

// Takes the whole trimmed reply when it parses as an object; otherwise it scans for the first
// balanced pair of outer braces. Text found by the scan is not checked as JSON here, so the caller
// still has to parse it.
std::optional<std::string> extract_json_object_text(std::string_view reply) {
  const std::string_view text = text::trim(reply);
  if (text.empty()) return std::nullopt;
  if (auto whole = json::parse(text); whole && whole->is_object()) return std::string(text);
  // For 'Plan: {"a": {"b": 1}} ok' the depth goes 1, 2, 1, 0, and the text from the first brace to
  // the one that brings it back to 0 is returned.
  int64_t depth = 0;
  size_t start = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Braces inside a quoted text are not counted, so the value "use }" does not end the object
    // early. A backslash shields the next character, which keeps an escaped quote from closing the
    // text.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}') {
      --depth;
      if (depth == 0) return std::string(text.substr(start, i - start + 1));
      // A closing brace ahead of any opening one ends the search.
      if (depth < 0) return std::nullopt;
    }
  }
  // Reached when no object was opened or the reply broke off before its last brace.
  return std::nullopt;
}

std::string full_plan_prompt(std::string_view payload_text) {
  std::string prompt(FULL_PROMPT_HEAD);
  prompt += payload_text;
  return prompt;
}

std::string short_plan_prompt(std::string_view payload_text) {
  std::string prompt(SHORT_PROMPT_HEAD);
  prompt += payload_text;
  return prompt;
}

// `analyse` is not called when the stored snapshot is already current, and at most ANALYSIS_RUNS
// times otherwise.
Result<PlanSnapshot> current_plan_snapshot(const std::function<Status()>& analyse) {
  PlanFingerprints now = plan_fingerprints();
  auto snapshot = current_snapshot(now);
  // A run stores a current snapshot; another call's write before it is read
  // (a category, an analysis of its own) leaves it behind, and the next run
  // catches up.
  for (int run = 0; !snapshot && run < ANALYSIS_RUNS; ++run) {
    // A failed analysis is returned at once; the further runs are for snapshots that were
    // overtaken, not for errors.
    if (Status ran = analyse(); !ran) return fail(std::move(ran.error()));
    // Read again after the run, because the snapshot has to match the data as it stands now and
    // not as it stood before the analysis.
    now = plan_fingerprints();
    snapshot = current_snapshot(now);
  }
  if (!snapshot) {
    // Tells two cases apart: a stored snapshot that stayed out of date gives the busy error, and
    // no stored snapshot gives the other.
    return fail(std::string(store::get_classified_snapshot_text() ? SNAPSHOT_BUSY_ERROR : NO_SNAPSHOT_ERROR));
  }
  return PlanSnapshot{std::move(*snapshot), std::move(now.tx), std::move(now.merchants),
                      std::move(now.intelligence)};
}

// Errors come only from getting the snapshot. Once that is in hand, a model that is missing, fails
// or answers badly leads to the deterministic plan instead.
Result<json::Value> financial_plan_generate(const std::string& risk_tolerance, const std::string& goals_json,
                                            const std::string& additional_context,
                                            const std::string& retirement_json) {
  // Passes on just the success or error of the analysis; its output is read back from the store.
  auto current = current_plan_snapshot([]() -> Status {
    auto ran = analysis::run_smart_analysis();
    if (!ran) return fail(std::move(ran.error()));
    return ok();
  });
  if (!current) return fail(std::move(current.error()));
  // This pointer, and the references taken through it below, lead into `current`, which must stay
  // alive and unmoved until the payload is built.
  const json::Value* snapshot = &current->snapshot;
  const json::Value& totals = snapshot_member(*snapshot, "totals");
  const double income = json::get_number(totals, "monthly_income_total", 0.0);
  const double recurring = json::get_number(totals, "monthly_recurring_total", 0.0);
  const double subscriptions = json::get_number(totals, "monthly_subscription_total", 0.0);
  const double variable = json::get_number(totals, "variable_spend_total", 0.0);
  const double free_cash = json::get_number(totals, "estimated_free_cash", 0.0);

  double cash = 0.0;
  double debt = 0.0;
  for (const auto& account : store::get_cached_accounts()) {
    // The available balance wins; the ledger balance is used when the first is missing or not a
    // number, and 0 when both are.
    const double balance =
        balance_text(account, "balance_available").or_else([&] { return balance_text(account, "balance_ledger"); }).value_or(0.0);
    const std::string type = json::get_string(account, "type", "");
    if (is_debt_account_type(type)) {
      // Debt counts by size whatever its sign: balances of -1200 and 1200 each add 1200.
      debt += std::fabs(balance);
    } else if (is_cash_account_type(type)) {
      // An overdrawn account adds nothing and does not reduce the cash of the others: 500 and -50
      // give 500.
      cash += std::max(balance, 0.0);
    }
  }

  // Resolved ahead of the key because the provider and model are part of it, so switching models
  // does not return the earlier model's plan.
  const std::optional<llm::LlmConfig> config = llm::resolve_power_llm_config();
  // Whatever can change the plan belongs here; an input left out would let a stored plan answer
  // for a changed one. The goals and the context go in at full length, although the prompt carries
  // shortened forms of both.
  const std::vector<std::string> key_parts = {
      current->tx_fingerprint, current->merchant_revision, current->intelligence_revision, risk_tolerance,
      goals_json, retirement_json, additional_context,
      numbers::money_text(cash), numbers::money_text(debt),
      config ? config->provider : std::string("none"), config ? config->model : std::string("none"),
      std::string(PLAN_VERSION)};
  const std::string cache_key = crypto::sha256_hex(text::join(key_parts, "|"));
  if (auto cached = store::get_cached_financial_plan(cache_key)) {
    log::info(LOG_TARGET, "[FinancialPlan] Returning cached plan (inputs unchanged)");
    return std::move(*cached);
  }
  log::info(LOG_TARGET, "[FinancialPlan] Cache miss — generating fresh plan via LLM");

  const json::Value& groups = snapshot_member(*snapshot, "groups");
  json::Value goals = json::Value::array();
  // Goals that do not parse, or are not a list, become an empty list, and the model sees at most
  // the first eight.
  if (auto parsed = json::parse(goals_json); parsed && parsed->is_array()) goals = first_entries(*parsed, 8);
  // Retirement text that does not parse becomes an empty object; other JSON goes through as given.
  json::Value retirement = json::parse(retirement_json).value_or(json::Value::object());
  // The caps on the lists limit the size of the prompt. Totals are sent separately and the prompts
  // call them fixed, since a shortened list need not add up to them.
  json::Value payload = {
      {"risk_tolerance", risk_tolerance},
      {"monthly_snapshot", {{"income_total", plan_number_or_null(income)},
                            {"recurring_total", plan_number_or_null(recurring)},
                            {"subscription_total", plan_number_or_null(subscriptions)},
                            {"variable_spend_total", plan_number_or_null(variable)},
                            {"estimated_free_cash", plan_number_or_null(free_cash)}}},
      {"accounts_summary", {{"cash_savings_total", plan_number_or_null(cash)},
                            {"credit_debt_total", plan_number_or_null(debt)}}},
      {"income_streams", first_entries(snapshot_member(groups, "income_streams"), 12)},
      {"recurring_charges", first_entries(snapshot_member(groups, "recurring_charges"), 20)},
      {"subscriptions", first_entries(snapshot_member(groups, "subscriptions"), 20)},
      {"spending_categories", first_entries(snapshot_member(*snapshot, "spending_categories"), 10)},
      {"goals", std::move(goals)},
      {"retirement", std::move(retirement)},
      {"additional_context", truncate_chars(additional_context, 400)},
  };
  const std::string payload_text = json::dump(payload);
  // Built before any model call because it serves both as the fallback and as the base of the
  // merge. It gets the full goals text, not the shortened list.
  json::Value baseline =
      build_deterministic_plan(income, recurring, variable, cash, debt, risk_tolerance, goals_json, retirement_json);
  // Returned without being stored, so a plan without a model is built again on the next call.
  if (!config) return baseline;

  std::string last_failure;
  // The full prompt goes first; the short one is sent only if that call fails or its reply holds
  // no JSON object that parses.
  for (const std::string& prompt : {full_plan_prompt(payload_text), short_plan_prompt(payload_text)}) {
    auto reply = llm::call_llm(*config, prompt);
    if (!reply) {
      // The second attempt overwrites this, so the warning at the end gives the reason for the
      // last failure.
      last_failure = fmt::format("LLM call failed: {}", reply.error());
      continue;
    }
    const auto object_text = extract_json_object_text(*reply);
    auto parsed = object_text ? json::parse(*object_text) : std::nullopt;
    if (!parsed) {
      last_failure = fmt::format("Failed to parse plan JSON from model response: {}", text::quoted_excerpt(*reply));
      continue;
    }
    // The first reply that parses settles the plan, however few of its sections are usable; the
    // baseline supplies the rest.
    json::Value merged = merge_plan_over_baseline(normalize_model_plan(std::move(*parsed)), baseline);
    // A failed save is only logged, and the finished plan is still returned.
    if (auto saved = store::save_cached_financial_plan(cache_key, merged); !saved) {
      log::warn(LOG_TARGET, "[FinancialPlan] Failed to cache plan: {}", saved.error());
    }
    return merged;
  }
  log::warn(LOG_TARGET, "[FinancialPlan] Falling back to deterministic plan: {}", last_failure);
  // The fallback is not stored either, so the next call with the same inputs asks the model again.
  return baseline;
}

}  // namespace kiru::insights

#undef LOG_TARGET
