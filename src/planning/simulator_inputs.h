// What every simulator command starts from: the cached transactions as analysis
// records, the live signed balances and the manual-income tokens. Read afresh on
// every call; nothing is kept. Thread-safe.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/flow.h"
#include "common/json.h"
#include "common/result.h"
#include "planning/forecast.h"
#include "store/transactions.h"

namespace kiru::planning {

inline constexpr std::string_view NO_CACHED_TRANSACTIONS =
    "No cached transactions. Connect a bank account first.";

struct SimulatorInputs {
  std::vector<json::Value> transactions;  // newest first
  std::vector<SignedBalance> balances;    // enrollment, then account, in stored order
  analytics::IncomeTokens income_tokens;
};

// One analysis record per row, in row order, with the account facts of the stored
// bank connections (none when they cannot be read); excluded rows and every status
// included. Never fails.
std::vector<json::Value> cached_transactions_to_json(const std::vector<store::CachedTransaction>& rows);

// The balances of `account_ids` (all accounts when absent), the cached
// transactions and the income tokens. NO_CACHED_TRANSACTIONS when there are no
// transactions, before any bank request; a balance fetch's error (a missing
// certificate, say) before the transactions are read. Errors: those texts, unchanged.
Result<SimulatorInputs> load_simulator_inputs(const std::optional<std::vector<std::string>>& account_ids);

// Why `text` is not a "%Y-%m-%d" calendar day; nullopt when it is one.
std::optional<std::string> ymd_parse_failure(std::string_view text);

}  // namespace kiru::planning
