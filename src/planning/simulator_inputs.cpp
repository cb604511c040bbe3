/*
 * Gathers the simulator's inputs in an order that fails early: a check for cached rows, then the
 * balances, then the rows themselves. The rows are joined with account facts from the stored
 * enrollments and turned into JSON records, and the income tokens are read last. The date check
 * stands apart and only explains why a text was refused.
 */
#include "planning/simulator_inputs.h"

#include "analysis/analysis_record.h"
#include "bank/records.h"
#include "bank/signed_balances.h"
#include "common/time.h"
#include "store/cached_transactions.h"
#include "store/intelligence.h"
#include "store/manual_income.h"

namespace kiru::planning {

std::vector<json::Value> cached_transactions_to_json(const std::vector<store::CachedTransaction>& rows) {
  analysis::AccountTable accounts;
  if (auto enrollments = bank::load_enrollments()) {
    for (const auto& e : *enrollments) {
      for (const auto& a : e.accounts) {
        // Keyed by account id, so a later enrollment holding the same id replaces the earlier
        // facts.
        accounts[a.id] = analysis::AccountFacts{a.name, a.last_four, a.type, e.institution_name};
      }
    }
  }
  return analysis::transaction_to_analysis_json(rows, store::get_tx_intelligence_map(), accounts,
                                                analysis::DEPOSITORY_ACCOUNT_TYPE);
}

Result<SimulatorInputs> load_simulator_inputs(const std::optional<std::vector<std::string>>& account_ids) {
  if (!store::has_cached_transactions()) return fail(std::string(NO_CACHED_TRANSACTIONS));
  // The balances before the rows: a missing bank certificate refuses the call, and
  // that needs no converted store.
  auto balances = bank::fetch_signed_balances(account_ids);
  if (!balances) return fail(balances.error());
  std::vector<store::CachedTransaction> rows = store::ensure_cached();
  // Tested again because the first check ran before the balance fetch and says nothing of what
  // ensure_cached returns.
  if (rows.empty()) return fail(std::string(NO_CACHED_TRANSACTIONS));
  SimulatorInputs in;
  in.transactions = cached_transactions_to_json(rows);
  // The records are built by now, so the rows are dropped rather than held beside them.
  rows.clear();
  in.balances = std::move(*balances);
  in.income_tokens = store::get_income_tokens();
  return in;
}

std::optional<std::string> ymd_parse_failure(std::string_view text) {
  if (time::parse_ymd(text)) return std::nullopt;
  bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-';
  // Separates a badly written date from an impossible one: "2024-2-30" fails on its shape, while
  // "2024-02-30" passes it and is reported as no such day.
  for (size_t i = 0; shaped && i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) shaped = false;
  }
  if (!shaped) return std::string("expected a date written YYYY-MM-DD");
  return std::string("no such calendar day");
}

}  // namespace kiru::planning
