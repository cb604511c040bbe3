// The second half of the live dashboard over the loaded records: de-duplication,
// the category of every transaction, the write-back of changed merchant
// categories, and the rows.
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "analytics/subcategory.h"
#include "bank/dashboard.h"
#include "bank/dashboard_rows.h"
#include "bank/dedup.h"
#include "bank/ordering.h"
#include "bank/perf_lines.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/time.h"
#include "merchants/merchant_category.h"
#include "merchants/merchant_store.h"
#include "store/edit_ledger.h"
#include "store/intelligence.h"

#define LOG_TARGET "kiru::bank::dashboard_assembly"

namespace kiru::bank {
namespace {

// The four profile texts the merchant pass needs, kept once per cleaned name.
struct MerchantTexts {
  std::string display_category;
  std::string merchant_type;
  std::string functional_group;
  std::string display_name;
};

}  // namespace

std::vector<json::Value> settle_dashboard_transactions(std::vector<BankTransaction>& txs,
                                                       const std::vector<json::Value>& account_items) {
  auto t = PerfClock::now();
  const size_t before = txs.size();
  {
    PostedSet posted;
    collect_posted_dedup_keys(txs, posted);
    drop_pending_with_posted_twin(txs, posted);
  }
  const size_t dropped = before - txs.size();
  if (dropped > 0) {
    log::info(LOG_TARGET, "[Teller] dedup: dropped {} pending txns that have posted twins", dropped);
  }
  log::eprintln("[Teller][perf] pending/posted dedup in {} (dropped {})", perf_elapsed(t), dropped);

  const auto account_types = store::collect_account_types_by_id(account_items);

  t = PerfClock::now();
  const store::TxIntelligenceMap intel = store::get_tx_intelligence_map();
  log::eprintln("[Teller][perf] load_all_tx_intelligence in {} ({} entries)", perf_elapsed(t),
                intel.size());

  t = PerfClock::now();
  using MerchantCache = std::unordered_map<std::string, std::optional<MerchantTexts>>;
  MerchantCache merchant_cache;
  // Cleaning is pure: a description seen before leads to the same cache entry
  // (null for one that cleans to nothing).
  std::unordered_map<std::string_view, const std::optional<MerchantTexts>*> by_description;
  TxTextMap merchant_categories;
  TxTextMap display_names;
  merchant_categories.reserve(txs.size());
  for (const BankTransaction& tx : txs) {
    auto seen = by_description.find(tx.description);
    if (seen == by_description.end()) {
      const std::optional<MerchantTexts>* entry = nullptr;
      std::string cleaned = analytics::normalize_merchant_name(tx.description);
      if (!cleaned.empty()) {
        auto it = merchant_cache.find(cleaned);
        if (it == merchant_cache.end()) {
          std::optional<MerchantTexts> texts;
          if (auto profile = merchants::lookup_merchant(cleaned)) {
            texts = MerchantTexts{std::move(profile->display_category), std::move(profile->merchant_type),
                                  std::move(profile->functional_group), std::move(profile->display_name)};
          }
          it = merchant_cache.emplace(std::move(cleaned), std::move(texts)).first;
        }
        entry = &it->second;
      }
      seen = by_description.emplace(tx.description, entry).first;
    }
    if (!seen->second || !*seen->second) continue;
    const MerchantTexts& m = **seen->second;
    std::string category =
        merchants::map_merchant_category(m.display_category, m.merchant_type, m.functional_group);
    category = merchants::adjust_category_by_description(category, tx.description, tx.counterparty_name);
    const double amount = numbers::parse_decimal(tx.amount).value_or(0.0);
    auto type = account_types.find(tx.account_id);
    std::string_view account_type = type == account_types.end() ? std::string_view() : type->second;
    merchant_categories[tx.id] = analytics::sign_aware_category(category, amount, account_type,
                                                                tx.description, tx.counterparty_name);
    if (!m.display_name.empty()) display_names[tx.id] = m.display_name;
  }
  log::eprintln("[Teller][perf] merchant pass in {} ({} txns, {} unique merchants, {} categorized)",
                perf_elapsed(t), txs.size(), merchant_cache.size(), merchant_categories.size());

  t = PerfClock::now();
  const auto override_ids = store::get_category_override_tx_ids();
  TxTextMap intel_categories = merchant_categories;
  for (const std::string& id : override_ids) {
    if (auto it = intel.find(id); it != intel.end()) intel_categories[id] = it->second.category;
  }
  log::eprintln("[Teller][perf] intel_categories build in {}", perf_elapsed(t));

  t = PerfClock::now();
  {
    std::unordered_map<std::string_view, const BankTransaction*> by_id;
    by_id.reserve(txs.size());
    for (const BankTransaction& tx : txs) by_id[tx.id] = &tx;
    std::vector<store::TxIntelligence> records;
    for (const auto& [id, category] : merchant_categories) {
      if (override_ids.contains(id)) continue;
      if (auto it = intel.find(id); it != intel.end() && it->second.category == category) continue;
      auto found = by_id.find(id);
      if (found == by_id.end()) continue;
      const BankTransaction& tx = *found->second;
      std::string flow(analytics::flow_kind_text(analytics::classify_flow_kind(
          category, json::Value{{"amount", tx.amount}, {"tx_type", tx.type}})));
      records.push_back(store::TxIntelligence{
          .tx_id = id,
          .tx_type = flow,
          .tx_subtype = flow,
          .category = category,
          .subcategory = analytics::infer_subcategory(category, tx.description, tx.counterparty_name)});
    }
    if (!records.empty()) {
      store::save_tx_intelligence(records);
      log::info(LOG_TARGET, "[Teller] dashboard wrote back {} sign-corrected categories", records.size());
    }
  }
  log::eprintln("[Teller][perf] writeback in {}", perf_elapsed(t));

  t = PerfClock::now();
  std::vector<json::Value> rows = build_dashboard_transaction_rows(txs, intel_categories, display_names);
  log::eprintln("[Teller][perf] transactions_out map in {}", perf_elapsed(t));

  t = PerfClock::now();
  sort_dashboard_transactions_by_date(rows);
  log::eprintln("[Teller][perf] sort in {}", perf_elapsed(t));
  return rows;
}

}  // namespace kiru::bank

#undef LOG_TARGET
