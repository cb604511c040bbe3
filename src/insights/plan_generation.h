// Financial plan generation: the rule-based plan with the power-tier model's
// plan laid over it, from a current classified snapshot (the spending analysis
// runs once when the stored one is stale), the account balances and the user's
// four inputs; a merged model plan is cached under a key of every input.
// Thread-safe: store calls lock for themselves; nothing is held across the
// model requests.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::insights {

inline constexpr std::string_view NO_SNAPSHOT_ERROR =
    "No classified transaction snapshot available. Run Teller sync first.";
inline constexpr std::string_view SNAPSHOT_BUSY_ERROR =
    "The spending analysis is being updated; try again in a moment";

// A stored classified snapshot and the store's fingerprints it is current for.
struct PlanSnapshot {
  json::Value snapshot;
  std::string tx_fingerprint;
  std::string merchant_revision;
  std::string intelligence_revision;
};

// The stored snapshot when it is current; else `analyse` (the spending
// analysis, which stores a current one) runs and the snapshot is read again, up
// to three runs while other calls keep changing the store before the read.
// Errors: the analysis's own; SNAPSHOT_BUSY_ERROR when a snapshot is stored but
// was overtaken every time; NO_SNAPSHOT_ERROR when none is stored.
Result<PlanSnapshot> current_plan_snapshot(const std::function<Status()>& analyse);

// The plan, or an error of current_plan_snapshot.
Result<json::Value> financial_plan_generate(const std::string& risk_tolerance, const std::string& goals_json,
                                            const std::string& additional_context,
                                            const std::string& retirement_json);

// The first `n` characters (code points) of `text`.
std::string truncate_chars(std::string_view text, size_t n);
// Trimmed, ASCII case ignored: "cash", "savings", "checking", "depository".
bool is_cash_account_type(std::string_view type);
// Trimmed, ASCII case ignored: "loan", "credit", "line_of_credit", "mortgage".
bool is_debt_account_type(std::string_view type);
// The reply's JSON object text: the whole trimmed reply when it is one object,
// else the first balanced {...} outside strings; none when there is none.
std::optional<std::string> extract_json_object_text(std::string_view reply);

// The full prompt and the short one for a compact payload text.
std::string full_plan_prompt(std::string_view payload_text);
std::string short_plan_prompt(std::string_view payload_text);

}  // namespace kiru::insights
