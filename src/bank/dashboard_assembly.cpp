// The second half of the live dashboard over the loaded records: de-duplication,
// the category of every transaction, the write-back of changed merchant
// categories, and the rows.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "analytics/subcategory.h"
#include "bank/dashboard.h"
#include "bank/dashboard_rows.h"
#include "bank/dedup.h"
#include "bank/perf_lines.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/time.h"
#include "merchants/merchant_category.h"
#include "merchants/merchant_store.h"
#include "store/bank_categories.h"
#include "store/edit_ledger.h"
#include "store/intelligence.h"
#include "store/kept_reads.h"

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

DashboardRows settle_dashboard_transactions(std::vector<BankTransaction> txs,
                                            const std::vector<json::Value>& account_items) {
  auto t = PerfClock::now();
  const size_t before = txs.size();
  store::drop_pending_twins_across(std::span(&txs, 1));
  const size_t dropped = before - txs.size();
  if (dropped > 0) {
    log::info(LOG_TARGET, "[Teller] dedup: dropped {} pending txns that have posted twins", dropped);
  }
  log::debug(LOG_TARGET, "[Teller][perf] pending/posted dedup in {} (dropped {})", perf_elapsed(t), dropped);

  const auto account_types = store::collect_account_types_by_id(account_items);

  t = PerfClock::now();
  // Without rows nothing is looked up in it: the whole map is not loaded for none.
  const auto kept_intel = txs.empty() ? std::make_shared<const store::TxIntelligenceMap>()
                                      : store::kept_tx_intelligence_map();
  const store::TxIntelligenceMap& intel = *kept_intel;
  log::debug(LOG_TARGET, "[Teller][perf] load_all_tx_intelligence in {} ({} entries)", perf_elapsed(t),
                intel.size());

  // Records sharing an id share one slot: categories and names are kept per id,
  // the last record of an id standing for it.
  const size_t n = txs.size();
  std::vector<uint32_t> slot_of_record(n);
  std::vector<const BankTransaction*> slot_record;
  std::unordered_map<std::string_view, uint32_t> slot_by_id;
  slot_by_id.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto [it, fresh] = slot_by_id.try_emplace(txs[i].id, static_cast<uint32_t>(slot_record.size()));
    if (fresh) slot_record.push_back(nullptr);
    slot_of_record[i] = it->second;
    slot_record[it->second] = &txs[i];
  }
  const size_t slots = slot_record.size();

  t = PerfClock::now();
  using MerchantCache = std::unordered_map<std::string, std::optional<MerchantTexts>>;
  MerchantCache merchant_cache;  // its values stay in place while it grows
  // Cleaning is pure: a description seen before leads to the same cache entry
  // (null for one that cleans to nothing).
  std::unordered_map<std::string_view, const std::optional<MerchantTexts>*> by_description;
  std::vector<std::optional<std::string>> merchant_categories(slots);
  std::vector<const std::string*> display_names(slots, nullptr);
  size_t categorized = 0;
  for (size_t i = 0; i < n; ++i) {
    const BankTransaction& tx = txs[i];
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
    // The dashboard counts numerals only: an "inf" or "nan" amount adds nothing.
    const double amount = numbers::read_numeral_amount(tx.amount);
    auto type = account_types.find(tx.account_id);
    std::string_view account_type = type == account_types.end() ? std::string_view() : type->second;
    std::optional<std::string>& slot_category = merchant_categories[slot_of_record[i]];
    if (!slot_category) ++categorized;
    slot_category = analytics::sign_aware_category(category, amount, account_type, tx.description,
                                                   tx.counterparty_name);
    if (!m.display_name.empty()) display_names[slot_of_record[i]] = &m.display_name;
  }
  log::debug(LOG_TARGET, "[Teller][perf] merchant pass in {} ({} txns, {} unique merchants, {} categorized)",
                perf_elapsed(t), txs.size(), merchant_cache.size(), categorized);

  t = PerfClock::now();
  const auto override_ids = store::get_category_override_tx_ids();
  // The category each id shows: the user's override where the store holds one,
  // else the merchant's.
  std::vector<bool> overridden(slots, false);
  std::vector<const std::string*> shown(slots, nullptr);
  for (size_t s = 0; s < slots; ++s) {
    if (merchant_categories[s]) shown[s] = &*merchant_categories[s];
  }
  for (const std::string& id : override_ids) {
    auto found = slot_by_id.find(id);
    if (found == slot_by_id.end()) continue;
    overridden[found->second] = true;
    if (auto it = intel.find(id); it != intel.end()) shown[found->second] = &it->second.category.str();
  }
  log::debug(LOG_TARGET, "[Teller][perf] intel_categories build in {}", perf_elapsed(t));

  t = PerfClock::now();
  {
    std::vector<store::TxIntelligence> records;
    for (size_t s = 0; s < slots; ++s) {
      if (!merchant_categories[s] || overridden[s]) continue;
      const std::string& category = *merchant_categories[s];
      const BankTransaction& tx = *slot_record[s];
      if (auto it = intel.find(tx.id); it != intel.end() && it->second.category == category) continue;
      std::string flow(analytics::flow_kind_text(analytics::classify_flow_kind(
          category, json::Value{{"amount", tx.amount}, {"tx_type", tx.type}})));
      records.push_back(store::TxIntelligence{
          .tx_id = tx.id,
          .tx_type = flow,
          .tx_subtype = flow,
          .category = category,
          .subcategory = analytics::infer_subcategory(category, tx.description, tx.counterparty_name)});
    }
    if (!records.empty()) {
      store::save_tx_intelligence_over(records, intel);
      log::info(LOG_TARGET, "[Teller] dashboard wrote back {} sign-corrected categories", records.size());
    }
  }
  log::debug(LOG_TARGET, "[Teller][perf] writeback in {}", perf_elapsed(t));

  t = PerfClock::now();
  std::vector<std::string_view> categories(n);
  std::vector<std::optional<std::string_view>> names(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t s = slot_of_record[i];
    if (shown[s]) {
      categories[i] = *shown[s];
    } else if (const auto bank = store::category_of_bank_category(txs[i].category)) {
      // What the bank filed it under, where no merchant or user says otherwise.
      categories[i] = *bank;
    }
    if (display_names[s]) names[i] = *display_names[s];
  }
  // The rows come out newest first: their sort is part of building them.
  DashboardRows rows = build_dashboard_transaction_rows(std::move(txs), categories, names);
  log::debug(LOG_TARGET, "[Teller][perf] transactions_out map in {}", perf_elapsed(t));
  t = PerfClock::now();
  log::debug(LOG_TARGET, "[Teller][perf] sort in {}", perf_elapsed(t));
  return rows;
}

}  // namespace kiru::bank

#undef LOG_TARGET
