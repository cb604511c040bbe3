// What every simulator command starts from: the cached transactions as analysis
// records or the forecast models built from them, the live signed balances and
// the manual-income tokens. The models are kept while the store, the accounts,
// the tokens, the merchant store and the day are unchanged (store/kept_reads.h),
// so a long-lived process does not convert every transaction again for each
// forecast; the balances are asked for on every call. Thread-safe.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_record.h"
#include "analytics/flow.h"
#include "analytics/record_fields.h"
#include "common/json.h"
#include "common/result.h"
#include "planning/simulator/forecast.h"
#include "store/connection.h"
#include "store/transactions.h"

namespace kiru::planning {

inline constexpr std::string_view NO_CACHED_TRANSACTIONS =
    "No cached transactions. Connect a bank account first.";

// What the records and the models rest on besides the stored rows.
struct SimulatorBasisKey {
  analysis::AccountTable accounts;
  analytics::IncomeTokens income_tokens;
  std::string merchant_revision;
  std::string today;  // the baseline and the recurring report count back from it
  // The store's version before the rows were read: a value kept on the key is
  // never one made of rows older than the version it is kept for. Saving a
  // computed result or the accounts (the accounts are compared above) leaves it.
  store::StoreVersion rows_version;

  bool operator==(const SimulatorBasisKey& other) const {
    return accounts == other.accounts && income_tokens == other.income_tokens &&
           merchant_revision == other.merchant_revision && today == other.today &&
           rows_version.same_transactions(other.rows_version);
  }
};

// The key of the stored accounts, tokens and merchant store, today, and the
// store's version now: read it before the rows. Throws StoreError as the store
// does.
SimulatorBasisKey current_simulator_basis_key();

struct SimulatorInputs {
  std::vector<json::Value> transactions;  // newest first; empty when only models were asked for
  std::shared_ptr<const ForecastModels> models;  // build_forecast_models of them; null when only records were
  std::vector<SignedBalance> balances;    // enrollment, then account, in stored order
  analytics::IncomeTokens income_tokens;
  SimulatorBasisKey key;
  std::shared_ptr<const std::vector<store::CachedTransaction>> rows;  // the records' rows; null with models
};

// Which a command needs: the records, the models, or the rows alone (whose
// records cached_transactions_to_json or _to_fields makes when needed).
enum class SimulatorBasis { records, models, rows };

// One record per row, in row order, with the account type of `accounts` (else
// "depository") and the row's own category; excluded rows and every status
// included. A record carries the seven members the simulator's computations
// read: "account_type", "amount", "category", "date", "description", "status"
// and "tx_type". Never fails.
std::vector<json::Value> cached_transactions_to_json(const std::vector<store::CachedTransaction>& rows,
                                                     const analysis::AccountTable& accounts);

// The same records typed: the seven members as views into the rows and
// `accounts` (the other members empty).
std::vector<analytics::RecordFields> cached_transactions_to_fields(const std::vector<store::CachedTransaction>& rows,
                                                                   const analysis::AccountTable& accounts);

// The balances of `account_ids` (all accounts when absent), then the cached
// transactions as records or models (merchants looked up in the process-wide store)
// and the income tokens. NO_CACHED_TRANSACTIONS when there are no transactions,
// before any bank request; a balance fetch's error (a missing certificate, say)
// before the transactions are read. Errors: those texts, unchanged.
Result<SimulatorInputs> load_simulator_inputs(const std::optional<std::vector<std::string>>& account_ids,
                                              SimulatorBasis basis);

// `in.models` when set, else the models kept for the store and `in.key`, else
// those of `in.rows` (or of `in.transactions`, the records of the same rows),
// kept for the next caller. Safe from another thread while `in` is not changed; throws what the
// store throws.
std::shared_ptr<const ForecastModels> simulator_models(const SimulatorInputs& in);

// Why `text` is not a "%Y-%m-%d" calendar day; nullopt when it is one.
std::optional<std::string> ymd_parse_failure(std::string_view text);

}  // namespace kiru::planning
