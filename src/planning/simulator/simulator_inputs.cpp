/*
 * Gathers what the simulator computations start from and keeps the forecast models between calls.
 * A load checks for cached transactions, fetches the balances, takes the basis key and only then
 * reads the rows, which become models, JSON records or stay as they are. Models from
 * load_simulator_inputs and simulator_models go through one process-wide kept read under that key,
 * so either can serve the other. The typed and JSON conversions share one rule for a row's account
 * type.
 */
#include "planning/simulator/simulator_inputs.h"

#include "analysis/kept_descriptions.h"
#include "analytics/record_fields.h"
#include "bank/records.h"
#include "bank/signed_balances.h"
#include "common/numbers.h"
#include "common/time.h"
#include "store/cached_transactions.h"
#include "store/kept_reads.h"
#include "store/manual_income.h"
#include "merchants/merchant_store.h"

// What the kept models hold (store/kept_bytes.h).
namespace kiru::analysis {
// std::tie holds references, so the tuple is valid only as long as the object passed in; the two
// overloads below work the same way.
static auto kept_members(const IncomeStream& s) { return std::tie(s.name, s.frequency, s.last_date, s.next_date); }
}  // namespace kiru::analysis

namespace kiru::planning {
static auto kept_members(const ForecastModels& m) { return std::tie(m.income_streams, m.recurring_charges); }
static auto kept_members(const RecurringChargeRow& r) {
  return std::tie(r.merchant, r.display_name, r.frequency, r.category, r.last_charged);
}

namespace {

// Keyed by account id; if an id occurs twice, the later entry wins. When the enrollments can't be
// loaded the table is simply empty, and every row then counts as a depository account.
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

store::KeptRead<ForecastModels, SimulatorBasisKey> g_kept_models(store::KeptFollows::transactions);

// Members go in at the end in key order, so each insertion finds its place at once.
json::Value simulator_record(const analytics::RecordFields& f) {
  json::Value tx(json::Value::value_t::object);
  auto& members = tx.get_ref<json::Value::object_t&>();
  const auto put = [&members](const char* key, std::string_view text) {
    members.emplace_hint(members.end(), key, text);
  };
  put("account_type", f.account_type);
  put("amount", f.amount);
  put("category", f.category);
  put("date", f.date);
  put("description", f.description);
  put("status", f.status);
  put("tx_type", f.tx_type);
  return tx;
}

// Each row's account type: its account's in `accounts`, else "depository". The
// views borrow from `accounts`.
std::vector<std::string_view> account_types_of(const std::vector<store::CachedTransaction>& rows,
                                               const analysis::AccountTable& accounts) {
  std::vector<std::string_view> out;
  out.reserve(rows.size());
  // Neighbouring rows mostly share an account: its look-up serves the next row.
  std::string account_id;
  std::string_view account_type = analysis::DEPOSITORY_ACCOUNT_TYPE;
  // Needed for a first row whose account id is empty: it equals the initial `account_id`, and
  // without the flag its look-up would be skipped.
  bool looked_up = false;
  for (const store::CachedTransaction& row : rows) {
    // Only a change of account costs a look-up: rows of accounts A, A, B, A make three.
    if (!looked_up || account_id != row.account_id.view()) {
      account_id.assign(row.account_id.view());
      const auto it = accounts.find(account_id);
      account_type = it == accounts.end() ? analysis::DEPOSITORY_ACCOUNT_TYPE : std::string_view(it->second.type);
      looked_up = true;
    }
    out.push_back(account_type);
  }
  return out;
}

// `known` (may be null): the recurring detector's facts of the rows' descriptions.
ForecastModels models_of_rows(const std::shared_ptr<const std::vector<store::CachedTransaction>>& rows,
                              const SimulatorBasisKey& key, const analytics::RecurringDescriptions* known = nullptr) {
  // The typed records are a temporary of views into `rows` and `key`, both of which outlive this
  // call.
  return build_forecast_models(cached_transactions_to_fields(*rows, key.accounts), key.income_tokens,
                               merchants::lookup_merchant, known);
}

}  // namespace

SimulatorBasisKey current_simulator_basis_key() {
  SimulatorBasisKey key{stored_account_table(), store::get_income_tokens(), merchants::merchant_revision(),
                        time::today_ymd(), {}};
  // The lock covers only the reading of the version; the accounts, tokens, merchant revision and
  // day are gathered before it.
  auto guard = store::lock_cache_db();
  key.rows_version = store::store_version(guard);
  return key;
}

std::vector<analytics::RecordFields> cached_transactions_to_fields(const std::vector<store::CachedTransaction>& rows,
                                                                   const analysis::AccountTable& accounts) {
  // `types` may go at the end of this function: its views point into `accounts` or at the
  // depository constant, not into the vector.
  const std::vector<std::string_view> types = account_types_of(rows, accounts);
  std::vector<analytics::RecordFields> out(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const store::CachedTransaction& row = rows[i];
    analytics::RecordFields& f = out[i];
    f.account_type = types[i];
    f.amount = row.amount.view();
    f.category = row.category.view();
    f.date = row.date.view();
    f.description = row.description.view();
    f.status = row.status.view();
    f.tx_type = row.tx_type.view();
  }
  return out;
}

std::vector<json::Value> cached_transactions_to_json(const std::vector<store::CachedTransaction>& rows,
                                                     const analysis::AccountTable& accounts) {
  // Built from the typed records, so both forms agree on every member, including the account type.
  const std::vector<analytics::RecordFields> fields = cached_transactions_to_fields(rows, accounts);
  std::vector<json::Value> out;
  out.reserve(fields.size());
  for (const analytics::RecordFields& f : fields) out.push_back(simulator_record(f));
  return out;
}

Result<SimulatorInputs> load_simulator_inputs(const std::optional<std::vector<std::string>>& account_ids,
                                              SimulatorBasis basis) {
  if (!store::has_cached_transactions()) return fail(std::string(NO_CACHED_TRANSACTIONS));
  // The balances before the rows: a missing bank certificate refuses the call, and
  // that needs no converted store.
  auto balances = bank::fetch_signed_balances(account_ids);
  if (!balances) return fail(balances.error());
  SimulatorInputs in;
  // Key first, rows second. If a write lands between them, newer rows are filed under the older
  // version, and a later call with the new version builds again; the reverse order could file old
  // rows under the new version.
  in.key = current_simulator_basis_key();
  const auto rows = store::ensure_cached_shared();
  // The check at the top came before the balance request, so the rows actually read are tested
  // again.
  if (rows->empty()) return fail(std::string(NO_CACHED_TRANSACTIONS));
  in.income_tokens = in.key.income_tokens;
  if (basis == SimulatorBasis::models) {
    in.models = g_kept_models.get(in.key, [&] { return models_of_rows(rows, in.key); });
  } else {
    // Records are made here, but the rows are kept as well, so simulator_models can later build
    // from them without reading JSON.
    if (basis == SimulatorBasis::records) in.transactions = cached_transactions_to_json(*rows, in.key.accounts);
    in.rows = rows;
  }
  in.balances = std::move(*balances);
  return in;
}

std::shared_ptr<const ForecastModels> simulator_models(const SimulatorInputs& in) {
  if (in.models) return in.models;
  return g_kept_models.get(
      in.key,
      [&] {
        // Rows are preferred when there are no records or exactly one per row: 200 rows with 200
        // records build from the rows. With differing counts the records do not mirror the rows,
        // so they are used themselves.
        if (in.rows && (in.transactions.empty() || in.rows->size() == in.transactions.size())) {
          // The rows alone were asked for by a what-if, which reads the kept
          // descriptions for its changed history as well.
          if (in.transactions.empty()) {
            // The shared pointer returned here is a temporary that lives until the whole return
            // expression is done, which keeps the raw pointer valid during the build.
            return models_of_rows(in.rows, in.key, analysis::kept_recurring_descriptions(in.rows).get());
          }
          return models_of_rows(in.rows, in.key);
        }
        return build_forecast_models(in.transactions, in.key.income_tokens, merchants::lookup_merchant);
      });
}

// Separates a badly written date from an impossible one: "2025-2-30" fails the shape test, while
// "2025-02-30" has the right shape but is no calendar day.
std::optional<std::string> ymd_parse_failure(std::string_view text) {
  if (time::parse_ymd(text)) return std::nullopt;
  // The length is tested first, so the fixed positions are read only in a ten-character text.
  bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-';
  for (size_t i = 0; shaped && i < text.size(); ++i) {
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) shaped = false;
  }
  if (!shaped) return std::string("expected a date written YYYY-MM-DD");
  return std::string("no such calendar day");
}

}  // namespace kiru::planning
