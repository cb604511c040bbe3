#include "planning/simulator/simulator_inputs.h"

#include "analysis/analysis_record.h"
#include "bank/records.h"
#include "bank/signed_balances.h"
#include "common/time.h"
#include "store/cached_transactions.h"
#include "store/intelligence.h"
#include "store/kept_reads.h"
#include "store/manual_income.h"
#include "merchants/merchant_store.h"

namespace kiru::planning {
namespace {

analysis::AccountTable stored_account_table() {
  analysis::AccountTable accounts;
  if (auto enrollments = bank::load_enrollments()) {
    for (const auto& e : *enrollments) {
      for (const auto& a : e.accounts) {
        accounts[a.id] = analysis::AccountFacts{a.name, a.last_four, a.type, e.institution_name};
      }
    }
  }
  return accounts;
}

// What the models rest on besides the stored rows.
struct ModelsKey {
  analysis::AccountTable accounts;
  analytics::IncomeTokens income_tokens;
  std::string merchant_revision;
  std::string today;  // the baseline and the recurring report count back from it

  bool operator==(const ModelsKey&) const = default;
};

size_t models_bytes(const ForecastModels& m) {
  return sizeof(m) + m.income_streams.size() * sizeof(analysis::IncomeStream) +
         m.recurring_charges.size() * (sizeof(RecurringChargeRow) + 64);
}

store::KeptRead<ForecastModels, ModelsKey> g_kept_models;

std::vector<json::Value> analysis_records_of(const std::vector<store::CachedTransaction>& rows,
                                             const analysis::AccountTable& accounts) {
  return analysis::transaction_to_analysis_json(rows, *store::kept_tx_intelligence_map(), accounts,
                                                analysis::DEPOSITORY_ACCOUNT_TYPE);
}

}  // namespace

std::vector<json::Value> cached_transactions_to_json(const std::vector<store::CachedTransaction>& rows) {
  return analysis_records_of(rows, stored_account_table());
}

Result<SimulatorInputs> load_simulator_inputs(const std::optional<std::vector<std::string>>& account_ids,
                                              SimulatorBasis basis) {
  if (!store::has_cached_transactions()) return fail(std::string(NO_CACHED_TRANSACTIONS));
  // The balances before the rows: a missing bank certificate refuses the call, and
  // that needs no converted store.
  auto balances = bank::fetch_signed_balances(account_ids);
  if (!balances) return fail(balances.error());
  const auto rows = store::ensure_cached_shared();
  if (rows->empty()) return fail(std::string(NO_CACHED_TRANSACTIONS));
  SimulatorInputs in;
  if (basis == SimulatorBasis::records) {
    in.transactions = cached_transactions_to_json(*rows);
  } else {
    ModelsKey key{stored_account_table(), store::get_income_tokens(), merchants::merchant_revision(),
                  time::today_ymd()};
    // The records live only while the models are built.
    in.models = g_kept_models.get(
        key,
        [&] {
          const std::vector<json::Value> records = analysis_records_of(*rows, key.accounts);
          return build_forecast_models(records, key.income_tokens, merchants::lookup_merchant);
        },
        &models_bytes);
  }
  in.balances = std::move(*balances);
  in.income_tokens = store::get_income_tokens();
  return in;
}

std::optional<std::string> ymd_parse_failure(std::string_view text) {
  if (time::parse_ymd(text)) return std::nullopt;
  bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-';
  for (size_t i = 0; shaped && i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) shaped = false;
  }
  if (!shaped) return std::string("expected a date written YYYY-MM-DD");
  return std::string("no such calendar day");
}

}  // namespace kiru::planning
