/*
 * Sorts cached transactions into two routes and stores the categories both produce in one save. A
 * transaction whose cleaned description names a known merchant gets its category from the
 * merchant's profile; one without a profile goes to the categorizer in a single batch, but only if
 * it has no category yet. Transactions the user has categorized are skipped before either route.
 * Both routes add to the same row list, which is saved against the intelligence map read at the
 * start. A second command clears the automatic rows.
 */
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "analytics/subcategory.h"
#include "categorize/categorizer.h"
#include "common/log.h"
#include "common/numbers.h"
#include "merchants/merchant_category.h"
#include "merchants/merchant_store.h"
#include "store/cached_transactions.h"
#include "categorize/categorizer_inputs.h"
#include "categorize/commands.h"
#include "store/accounts.h"
#include "store/edit_ledger.h"
#include "store/intelligence.h"
#include "store/kept_reads.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::categorize::pending_commands"

namespace kiru::categorize {
namespace {

// The row that stores `category` for `tx`, with its subcategory and flow kind.
store::TxIntelligence pending_intel_row(const store::CachedTransaction& tx, const std::string& category,
                                        std::string_view account_type) {
  json::Value flow = {{"amount", tx.amount}, {"tx_type", tx.tx_type}};
  // Without a type the row is judged as a deposit account's, which a card
  // account's charges are not.
  if (!account_type.empty()) flow["account_type"] = account_type;
  const std::string kind(
      analytics::flow_kind_text(analytics::classify_flow_kind(category, flow)));
  // The one computed kind fills two neighbouring fields of the row.
  return {tx.id, kind, kind, category,
          analytics::infer_subcategory(category, tx.description, tx.counterparty)};
}

// The account's type from the account-type map; "" when it has none.
template <class Map, class Id>
std::string_view account_type_of(const Map& account_types, const Id& account_id) {
  // The returned view borrows the map's text, so the map has to outlive it.
  const auto type = account_types.find(account_id);
  return type == account_types.end() ? std::string_view() : std::string_view(type->second);
}

json::Value pending_result(size_t classified, size_t llm_count, size_t seed_overrides) {
  return {{"classified", classified}, {"llm_count", llm_count}, {"seed_overrides", seed_overrides}};
}

// Each cleaned name looked up once per run.
class MerchantMemo {
 public:
  // A name without a profile is remembered too, as an empty optional, so it is not looked up
  // again. The returned reference survives later insertions, because unordered_map does not move
  // its elements when it grows.
  const std::optional<merchants::MerchantProfile>& profile(const std::string& name) {
    auto it = profiles_.find(name);
    if (it == profiles_.end()) it = profiles_.emplace(name, merchants::lookup_merchant(name)).first;
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::optional<merchants::MerchantProfile>> profiles_;
};

}  // namespace

json::Value categorize_pending() {
  // txs refers into what kept holds, so kept must stay in scope while txs is used.
  const auto kept = store::ensure_cached_shared();
  const std::vector<store::CachedTransaction>& txs = *kept;
  if (txs.empty()) return pending_result(0, 0, 0);

  const auto kept_intel = store::kept_tx_intelligence_map();
  const store::TxIntelligenceMap& intel = *kept_intel;
  const auto account_types = store::collect_account_types_by_id(store::get_cached_accounts());
  // A user's own category is never replaced by an automatic one.
  const std::unordered_set<std::string> overridden = store::get_category_override_tx_ids();

  MerchantMemo memo;
  std::vector<store::TxIntelligence> rows;
  // Positions in txs; the inputs and results of the batch below line up with this list.
  std::vector<size_t> pending;
  for (size_t i = 0; i < txs.size(); ++i) {
    const store::CachedTransaction& tx = txs[i];
    if (overridden.contains(tx.id)) continue;
    const auto row = intel.find(tx.id);
    const std::string name = analytics::normalize_merchant_name(tx.description);
    // A named object rather than a temporary, so that both branches of the choice below are
    // lvalues and the profile is bound without a copy.
    const std::optional<merchants::MerchantProfile> none;
    const auto& profile = name.empty() ? none : memo.profile(name);
    if (!profile) {
      if (row == intel.end() || row->second.category == UNCATEGORIZED) pending.push_back(i);
      continue;
    }
    const double amount = numbers::read_amount(tx.amount);
    const std::string_view account_type = account_type_of(account_types, tx.account_id);
    // The sign-aware step runs last, on the category already adjusted by the description.
    const std::string category = analytics::sign_aware_category(
        merchants::adjust_category_by_description(
            merchants::map_merchant_category(profile->display_category, profile->merchant_type,
                                             profile->functional_group),
            tx.description, tx.counterparty),
        amount, account_type, tx.description, tx.counterparty);
    // Only the category is compared: an equal one is neither rewritten nor counted, a different
    // one is replaced.
    if (row != intel.end() && row->second.category == category) continue;
    rows.push_back(pending_intel_row(tx, category, account_type));
  }
  // Taken before the batch adds its rows, since this count is what separates the two routes later.
  const size_t merchant_rows = rows.size();

  if (!pending.empty()) {
    std::vector<CategorizerInput> inputs = build_categorizer_inputs(pending, txs, account_types);
    add_bank_categories(pending, txs, inputs);
    const auto results = categorize_transactions(inputs);
    for (size_t k = 0; k < pending.size(); ++k) {
      // No row is written, so a later run can pick the transaction up again.
      if (results[k] == UNCATEGORIZED) continue;
      const store::CachedTransaction& tx = txs[pending[k]];
      rows.push_back(pending_intel_row(tx, results[k], account_type_of(account_types, tx.account_id)));
    }
  }

  // Over the rows read above: a category the user set meanwhile stays, and is
  // not counted.
  const size_t left_out = rows.empty() ? 0 : store::save_tx_intelligence_over(rows, intel).size();
  log::info(LOG_TARGET, "[Teller] categorize_pending: saved {} ({} seed overrides, {} LLM results)",
            rows.size() - left_out, merchant_rows, rows.size() - merchant_rows);
  // With 5 merchant rows, 4 pending transactions, 3 of them categorized, and 1 row left out by the
  // save, this gives classified 7, llm_count 4 and seed_overrides 5. The middle number counts what
  // was sent, while the log line counts the 3 results.
  return pending_result(rows.size() - left_out, pending.size(), merchant_rows);
}

Result<json::Value> teller_categorize_pending() { return categorize_pending(); }

Result<json::Value> teller_invalidate_auto_categories() {
  auto cleared = store::clear_auto_tx_intelligence();
  if (!cleared) return fail(cleared.error());
  log::info(LOG_TARGET, "[Teller] Invalidated {} auto-categorized rows ({} manual overrides preserved)",
            cleared->deleted, cleared->preserved_overrides);
  return json::Value{{"deleted", cleared->deleted},
                     {"preserved_overrides", cleared->preserved_overrides}};
}

}  // namespace kiru::categorize

#undef LOG_TARGET
