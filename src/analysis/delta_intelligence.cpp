#include "analysis/delta_intelligence.h"

#include <exception>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "analytics/subcategory.h"
#include "analytics/tx_members.h"
#include "categorize/categorizer.h"
#include "categorize/categorizer_inputs.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/runtime.h"

#define LOG_TARGET "kiru::analysis::delta_intelligence"

namespace kiru::analysis {

namespace {

// New rows are built in slices of at least this many, at most MAX_SLICES.
constexpr size_t ROWS_PER_SLICE = 4096;
constexpr size_t MAX_SLICES = 4;

std::string delta_merchant_key(const AnalysisTransaction& tx) {
  return text::ascii_upper(analytics::normalize_merchant_name(analytics::tx_text(tx, "description")));
}

FlowClassMerchants flow_class_merchants(std::span<const json::Value> income,
                                        std::span<const json::Value> recurring,
                                        const json::Value& snapshot) {
  FlowClassMerchants sets;
  collect_uppercase_merchants(income, sets.income);
  collect_uppercase_merchants(recurring, sets.recurring);
  const json::Value* groups = json::find(snapshot, "groups");
  const json::Value* subscriptions = groups != nullptr ? json::find(*groups, "subscriptions") : nullptr;
  if (subscriptions != nullptr && subscriptions->is_array()) {
    collect_uppercase_merchants(subscriptions->get_ref<const json::Value::array_t&>(),
                                sets.subscriptions);
  }
  return sets;
}

// A subtype the step still refines: empty, the row's own kind, or a bare kind.
bool lacks_flow_class(const store::TxIntelligence& row) {
  return row.tx_subtype.empty() || row.tx_subtype == row.tx_type || row.tx_subtype == "expense" ||
         row.tx_subtype == "income";
}

// The store logs the rows it refuses; a statement it cannot prepare must not end
// the analysis either.
void save_rows(const std::vector<store::TxIntelligence>& rows) {
  try {
    store::save_tx_intelligence(rows);
  } catch (const std::exception& e) {
    log::warn(LOG_TARGET, "[Delta] Failed to persist intelligence: {}", e.what());
  }
}

}  // namespace

std::vector<size_t> select_transactions_without_intelligence(
    std::span<const AnalysisTransaction> txs, const store::TxIntelligenceMap& intel) {
  std::vector<size_t> out;
  for (size_t i = 0; i < txs.size(); ++i) {
    const json::Value* id = json::find(txs[i], "id");
    if (id == nullptr || !id->is_string()) continue;
    const auto& text = id->get_ref<const std::string&>();
    if (!text.empty() && !intel.contains(text)) out.push_back(i);
  }
  return out;
}

std::string_view choose_flow_class(const FlowClassMerchants& merchants,
                                   std::string_view merchant_key, std::string_view kind) {
  const std::string key(merchant_key);
  if (merchants.subscriptions.contains(key)) return "subscription";
  if (merchants.income.contains(key)) return "recurring_income";
  if (merchants.recurring.contains(key)) return "recurring_expense";
  if (kind == "income") return "one_time_income";
  return "one_time_expense";
}

DeltaIntelligence update_delta_intelligence(const std::vector<AnalysisTransaction>& txs,
                                            const store::TxIntelligenceMap& loaded,
                                            std::span<const json::Value> income,
                                            std::span<const json::Value> recurring,
                                            const json::Value& snapshot) {
  return update_delta_intelligence(txs, store::TxIntelligenceMap(loaded), income, recurring, snapshot);
}

DeltaRows write_delta_intelligence(const std::vector<AnalysisTransaction>& txs,
                                   const store::TxIntelligenceMap& loaded,
                                   std::span<const json::Value> income,
                                   std::span<const json::Value> recurring,
                                   const json::Value& snapshot) {
  const FlowClassMerchants merchants = flow_class_merchants(income, recurring, snapshot);

  std::vector<store::TxIntelligence> new_rows;
  const std::vector<size_t> fresh = select_transactions_without_intelligence(txs, loaded);
  if (!fresh.empty()) {
    std::vector<ClassificationInput> inputs = classification_input_json(fresh, txs);
    categorize::add_bank_categories_by_id(fresh, inputs,
                                          [&txs](size_t position) { return analytics::tx_text(txs[position], "id"); });
    const std::vector<std::string> categories = categorize::categorize_transactions(inputs);
    new_rows.resize(fresh.size());
    static const std::string NO_CATEGORY;
    const auto build_rows = [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        const AnalysisTransaction& tx = txs[fresh[k]];
        const std::string& category = k < categories.size() ? categories[k] : NO_CATEGORY;
        const std::string_view kind =
            analytics::flow_kind_text(analytics::classify_flow_kind(category, tx));
        new_rows[k] = {
            .tx_id = std::string(analytics::tx_text(tx, "id")),
            .tx_type = std::string(kind),
            .tx_subtype = std::string(choose_flow_class(merchants, delta_merchant_key(tx), kind)),
            .category = category,
            .subcategory = analytics::infer_subcategory(category, analytics::tx_text(tx, "description"),
                                                        analytics::tx_text(tx, "counterparty_name")),
        };
      }
    };
    // Each row depends on its transaction alone: a large batch is built in slices,
    // on threads of their own.
    platform::parallel_slices(fresh.size(), ROWS_PER_SLICE, MAX_SLICES, build_rows);
    log::info(LOG_TARGET, "[Delta] Persisting intelligence for {} new transactions (reused {} from DB)",
              new_rows.size(), loaded.size());
    save_rows(new_rows);
  }

  // The first transaction of each id, built only when a stored row needs it.
  std::unordered_map<std::string_view, size_t> first_by_id;
  bool indexed = false;
  std::vector<store::TxIntelligence> refreshed;
  for (const auto& [id, row] : loaded) {
    if (!lacks_flow_class(row)) continue;
    if (!indexed) {
      first_by_id.reserve(txs.size());
      for (size_t i = 0; i < txs.size(); ++i) {
        const json::Value* tx_id = json::find(txs[i], "id");
        if (tx_id != nullptr && tx_id->is_string()) {
          first_by_id.try_emplace(tx_id->get_ref<const std::string&>(), i);
        }
      }
      indexed = true;
    }
    const auto found = first_by_id.find(row.tx_id);
    if (found == first_by_id.end()) continue;
    const AnalysisTransaction& tx = txs[found->second];
    const std::string_view kind =
        analytics::flow_kind_text(analytics::classify_flow_kind(row.category, tx));
    const std::string_view flow_class = choose_flow_class(merchants, delta_merchant_key(tx), kind);
    if (flow_class == row.tx_subtype) continue;
    store::TxIntelligence copy = row;
    copy.tx_subtype = std::string(flow_class);
    refreshed.push_back(std::move(copy));
  }
  if (!refreshed.empty()) {
    log::info(LOG_TARGET, "[Delta] Enriching subtype for {} existing intelligence entries",
              refreshed.size());
    save_rows(refreshed);
  }

  DeltaRows out{std::move(new_rows), 0};
  out.new_rows = out.written.size();
  out.written.insert(out.written.end(), std::make_move_iterator(refreshed.begin()),
                     std::make_move_iterator(refreshed.end()));
  return out;
}

DeltaIntelligence update_delta_intelligence(const std::vector<AnalysisTransaction>& txs,
                                            store::TxIntelligenceMap&& loaded,
                                            std::span<const json::Value> income,
                                            std::span<const json::Value> recurring,
                                            const json::Value& snapshot) {
  DeltaRows rows = write_delta_intelligence(txs, loaded, income, recurring, snapshot);
  DeltaIntelligence out{std::move(loaded), rows.new_rows};
  for (auto& row : rows.written) out.intelligence.insert_or_assign(row.tx_id, std::move(row));
  return out;
}

}  // namespace kiru::analysis

#undef LOG_TARGET
