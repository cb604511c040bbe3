/*
 * Builds a period's money flow as nodes and links around one central income node, and keeps the
 * result in the store. A request first forms a key from the data fingerprints and the options, and
 * a stored diagram under that key ends the work there. Otherwise the transactions and their
 * classification are loaded, summed per income source and per spending category in one pass, and
 * turned into the diagram. The result is saved before it is returned.
 */
#include "analytics/cashflow_sankey.h"

#include <cmath>
#include <exception>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analytics/date_prefix.h"
#include "common/crypto.h"
#include "common/log.h"
#include "common/numbers.h"
#include "store/cached_results.h"
#include "store/fingerprint.h"
#include "store/intelligence.h"
#include "store/kept_reads.h"
#include "store/transactions.h"

#define LOG_TARGET "kiru::analytics::cashflow_sankey"

namespace kiru::analytics {

namespace {

// Sums per name, the names kept in the order they first appear.
class FlowTotals {
 public:
  void add(const std::string& name, double amount) {
    // The position offered is the one a new name will take at the end of the list, so the index
    // and the list stay in step. "Dining" then "Rent" get 0 and 1, and a second "Dining" adds to
    // slot 0.
    auto [it, added] = index_.try_emplace(name, totals_.size());
    if (added) totals_.emplace_back(name, 0.0);
    totals_[it->second].second += amount;
  }
  const std::vector<std::pair<std::string, double>>& totals() const { return totals_; }

 private:
  std::unordered_map<std::string, size_t> index_;
  std::vector<std::pair<std::string, double>> totals_;
};

// The name with A to Z lowered and every blank turned into "_".
std::string sankey_slug(std::string_view name) {
  std::string slug(name);
  for (char& c : slug) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ') c = '_';
  }
  return slug;
}

bool excludes_transfers(const json::Value& options) {
  // Only a real JSON false lets transfers in; a missing option, a null or the text "false" still
  // leaves them out.
  const json::Value* option = json::find(options, "exclude_transfers");
  return !(option != nullptr && option->is_boolean() && !option->get<bool>());
}

json::Value sankey_node(std::string id, std::string_view label, std::string_view group) {
  return {{"group", group}, {"id", std::move(id)}, {"label", label}};
}

json::Value sankey_link(std::string_view source, std::string_view target, double value) {
  return {{"source", source}, {"target", target}, {"value", value}};
}

json::Value compute_sankey(std::string_view period_key, bool exclude_transfers,
                           const std::vector<store::CachedTransaction>& all,
                           const store::TxIntelligenceMap& intelligence) {
  FlowTotals sources;
  FlowTotals categories;
  double inflow = 0.0;
  double outflow = 0.0;
  // The closing dash ends the match at a whole date part, so a key of "2024-1" cannot pick up
  // "2024-10".
  const std::string prefix = std::string(period_key) + "-";
  for (const auto& tx : transactions_with_date_prefix(all, prefix)) {
    // Numerals only, so no "inf" or "nan" amount reaches the diagram's sums.
    const double amount = numbers::read_numeral_amount(tx.amount);
    // A zero would add nothing to the sums but could still create an empty node.
    if (amount == 0.0) continue;
    auto intel = intelligence.find(tx.id);
    const store::TxClassification* row = intel == intelligence.end() ? nullptr : &intel->second;
    // The classification's category comes first, then the row's own, then a fixed name, so the
    // category is never empty.
    std::string category = row != nullptr && !row->category.empty() ? row->category.str()
                           : !tx.category.empty()                   ? tx.category.str()
                                                                    : "Uncategorized";
    // The row's own type counts too, so a "transfer" row is dropped even when its classification
    // names another category.
    if (exclude_transfers &&
        (category == "Transfers & Fees" || tx.tx_type == "transfer" || category == "Transfer")) {
      continue;
    }
    const double magnitude = std::fabs(amount);
    // A classified type of "expense" or "income" overrides the sign; otherwise a positive amount
    // is income. A row of -20 classified as "income" therefore adds 20 to the sources.
    const bool income = row != nullptr && row->tx_type == "expense"  ? false
                        : row != nullptr && row->tx_type == "income" ? true
                                                                     : amount > 0.0;
    if (income) {
      // Plain "Income" is split by counterparty, so each payer becomes its own source. More
      // specific categories keep their name.
      if (category == "Income") category = tx.counterparty.empty() ? "Other Income" : tx.counterparty.str();
      sources.add(category, magnitude);
      inflow += magnitude;
    } else {
      categories.add(category, magnitude);
      outflow += magnitude;
    }
  }

  const double net = inflow - outflow;
  json::Value nodes = json::Value::array({sankey_node("total_income", "Total Income", "center")});
  json::Value links = json::Value::array();
  for (const auto& [name, total] : sources.totals()) {
    // The "in_" and "out_" prefixes keep ids apart when one category has flows both ways, such as
    // refunds and purchases under "Dining".
    const std::string id = "in_" + sankey_slug(name);
    nodes.push_back(sankey_node(id, name, "inflow"));
    links.push_back(sankey_link(id, "total_income", total));
  }
  for (const auto& [name, total] : categories.totals()) {
    const std::string id = "out_" + sankey_slug(name);
    nodes.push_back(sankey_node(id, name, "outflow"));
    links.push_back(sankey_link("total_income", id, total));
  }
  // A shortfall gets no node, but the totals still report it: 3000 in and 3500 out give a
  // "free_cash" of -500.
  if (net > 0.0) {
    nodes.push_back(sankey_node("free_cash", "Free Cash", "outflow"));
    links.push_back(sankey_link("total_income", "free_cash", net));
  }
  return {{"links", std::move(links)},
          {"nodes", std::move(nodes)},
          {"period", period_key},
          {"totals", {{"free_cash", net}, {"inflow", inflow}, {"outflow", outflow}}}};
}

}  // namespace

std::string sankey_options_digest(const json::Value& options) {
  // The text is hashed, not its meaning: {} and {"exclude_transfers": true} give the same diagram
  // but are stored under different keys.
  return crypto::sha256_hex(json::dump(options)).substr(0, 12);
}

Result<json::Value> build_cashflow_sankey(std::string_view period_key, const json::Value& options) {
  const bool exclude_transfers = excludes_transfers(options);
  // An empty key (a fingerprint that could not be read) is a miss and is not saved.
  const std::string snapshot_key = store::cache_key_of(
      {store::compute_tx_fingerprint(), store::compute_intelligence_fingerprint(), sankey_options_digest(options)});
  // The fingerprints are taken before the rows are read. If the data changes in between, the
  // diagram is filed under the old key, instead of old data landing under the new one.
  if (auto cached = store::get_cached_sankey(period_key, snapshot_key)) return std::move(*cached);

  std::shared_ptr<const std::vector<store::CachedTransaction>> transactions;
  std::shared_ptr<const store::TxIntelligenceMap> intelligence;
  try {
    // Either read may throw; the catch turns that into an error result before anything is computed
    // or saved.
    transactions = store::kept_all_cached_transactions();
    intelligence = store::kept_tx_intelligence_map();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  json::Value diagram = compute_sankey(period_key, exclude_transfers, *transactions, *intelligence);
  // A failed save costs only a recomputation on the next request, so the caller still gets the
  // diagram.
  if (auto saved = store::save_cached_sankey(period_key, snapshot_key, diagram); !saved) {
    log::warn(LOG_TARGET, "[Teller] cash-flow diagram not cached: {}", saved.error());
  }
  return diagram;
}

}  // namespace kiru::analytics

#undef LOG_TARGET
