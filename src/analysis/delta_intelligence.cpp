#include "analysis/delta_intelligence.h"
#include "analysis/delta_intelligence_testing.h"

#include <atomic>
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
#include "platform/heap_release.h"
#include "platform/runtime.h"

#define LOG_TARGET "kiru::analysis::delta_intelligence"

namespace kiru::analysis {

namespace {

// New rows are built in slices of at least this many, at most MAX_SLICES.
constexpr size_t ROWS_PER_SLICE = 4096;
constexpr size_t MAX_SLICES = 4;

using analytics::RecordFields;

// The merchant key of a record whose cleaned name is `known` when the caller had it.
std::string delta_merchant_key(std::string_view description, std::optional<std::string_view> known) {
  return text::ascii_upper(known ? *known : std::string_view(analytics::normalize_merchant_name(description)));
}

// choose_flow_class for a key held as a std::string already.
std::string_view flow_class_of(const FlowClassMerchants& merchants, const std::string& key, std::string_view kind) {
  if (merchants.subscriptions.contains(key)) return "subscription";
  if (merchants.income.contains(key)) return "recurring_income";
  if (merchants.recurring.contains(key)) return "recurring_expense";
  if (kind == "income") return "one_time_income";
  return "one_time_expense";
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
bool lacks_flow_class(const store::TxClassification& row) {
  return row.tx_subtype.empty() || row.tx_subtype == row.tx_type || row.tx_subtype == "expense" ||
         row.tx_subtype == "income";
}

// Whether a row of `rows` lacks its flow class, looked for in slices on threads of their own.
bool any_row_lacks_flow_class(const analytics::IntelligenceRows& rows) {
  std::atomic<bool> found{false};
  platform::parallel_slices(rows.size(), ROWS_PER_SLICE, MAX_SLICES, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end && !found.load(std::memory_order_relaxed); ++i) {
      if (rows[i] != nullptr && lacks_flow_class(*rows[i])) found.store(true, std::memory_order_relaxed);
    }
  });
  return found.load();
}

// Writes `rows` over the rows the run loaded and drops those left out because a
// user's edit changed theirs since; gives their number. The store logs the rows
// it refuses; a statement it cannot prepare must not end the analysis either.
size_t save_rows(std::vector<store::TxIntelligence>& rows, const store::TxIntelligenceMap& loaded) {
  std::vector<size_t> left_out;
  try {
    left_out = store::save_tx_intelligence_over(rows, loaded);
  } catch (const std::exception& e) {
    log::warn(LOG_TARGET, "[Delta] Failed to persist intelligence: {}", e.what());
  }
  if (left_out.empty()) return 0;
  size_t next = 0;
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (next < left_out.size() && left_out[next] == i) {
      ++next;
      continue;
    }
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
  log::info(LOG_TARGET, "[Delta] Left {} rows as another writer changed them", left_out.size());
  return left_out.size();
}


// The positions of the records whose id_of(i) is a non-empty text without a row.
template <class IdOf>
std::vector<size_t> positions_without_intelligence(size_t count, IdOf id_of, const store::TxIntelligenceMap& intel) {
  std::vector<size_t> out;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view id = id_of(i);
    if (id.empty()) continue;
    if (!intel.contains(id)) out.push_back(i);
  }
  return out;
}

// The two forms of the records, as the delta step reads them. Records are read
// by position; `id` is "" when missing or not a text.
struct TypedDeltaRecords {
  std::span<const RecordFields> fields;
  const analytics::CleanedDescriptions* cleaned = nullptr;  // the fields' names, when given

  size_t size() const { return fields.size(); }
  // Record i's cleaned name when `cleaned` has it, else none.
  std::optional<std::string_view> known_name(size_t i) const {
    if (cleaned == nullptr || cleaned->of_each.size() != fields.size()) return std::nullopt;
    const uint32_t at = cleaned->of_each[i];
    if (at >= cleaned->descriptions.size() || cleaned->descriptions[at] != fields[i].description) return std::nullopt;
    return cleaned->names[at];
  }
  std::string_view id(size_t i) const { return fields[i].id; }
  const RecordFields& at(size_t i) const { return fields[i]; }
  double categorizer_amount(size_t i) const { return fields[i].amount_value().value_or(0.0); }
  // Whether record i is found by its id when the stored rows are matched.
  bool has_id(size_t) const { return true; }
};

struct JsonDeltaRecords {
  const std::vector<AnalysisTransaction>& txs;

  size_t size() const { return txs.size(); }
  std::optional<std::string_view> known_name(size_t) const { return std::nullopt; }
  std::string_view id(size_t i) const { return analytics::tx_text(txs[i], "id"); }
  RecordFields at(size_t i) const { return analytics::read_record_fields(txs[i]); }
  // A JSON number is read as well.
  double categorizer_amount(size_t i) const { return analytics::tx_amount_or_number(txs[i]); }
  bool has_id(size_t i) const {
    const json::Value* id = json::find(txs[i], "id");
    return id != nullptr && id->is_string();
  }
};

// The positions of the records to categorise. `loaded_rows` (may be null): the
// records' rows of `loaded`, looked up ahead.
template <class Records>
std::vector<size_t> fresh_positions(const Records& records, const store::TxIntelligenceMap& loaded,
                                    const analytics::IntelligenceRows* loaded_rows) {
  if (loaded_rows == nullptr || loaded_rows->size() != records.size()) {
    return positions_without_intelligence(records.size(), [&records](size_t i) { return records.id(i); }, loaded);
  }
  std::vector<size_t> fresh;
  for (size_t i = 0; i < records.size(); ++i) {
    if ((*loaded_rows)[i] == nullptr && !records.id(i).empty()) fresh.push_back(i);
  }
  return fresh;
}

template <class Records>
NewRows new_rows_of(const Records& records, const store::TxIntelligenceMap& loaded,
                    const analytics::IntelligenceRows* loaded_rows) {
  NewRows out;
  out.positions = fresh_positions(records, loaded, loaded_rows);
  if (out.positions.empty()) return out;
  const std::vector<size_t>& fresh = out.positions;
  // The records are read where they are (typed records are not copied: after a
  // large import that copy was tens of megabytes).
  std::vector<ClassificationInput> inputs;
  inputs.reserve(fresh.size());
  for (const size_t position : fresh) {
    inputs.push_back(classification_input(records.at(position), records.categorizer_amount(position)));
    inputs.back().merchant_name = records.known_name(position);
  }
  categorize::add_bank_categories_by_id(fresh, inputs, [&records](size_t position) { return records.id(position); });
  const std::vector<std::string> categories = categorize::categorize_transactions(inputs);
  std::vector<ClassificationInput>().swap(inputs);
  platform::between_steps();
  out.rows.resize(fresh.size());
  static const std::string NO_CATEGORY;
  const auto build_rows = [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      const RecordFields& tx = records.at(fresh[k]);
      const std::string& category = k < categories.size() ? categories[k] : NO_CATEGORY;
      out.rows[k] = {
          .tx_id = std::string(tx.id),
          .tx_type = std::string(analytics::flow_kind_text(analytics::classify_flow_kind(category, tx.flow()))),
          .tx_subtype = {},
          .category = category,
          .subcategory = analytics::infer_subcategory(category, tx.description, tx.counterparty_name),
      };
    }
  };
  // Each row depends on its transaction alone: a large batch is built in slices,
  // on threads of their own.
  platform::parallel_slices(fresh.size(), ROWS_PER_SLICE, MAX_SLICES, build_rows);
  return out;
}

// `loaded_rows` (may be null): the records' rows of `loaded`, looked up ahead.
// `key_of(i)`: the merchant key of record i.
template <class Records, class KeyOf>
DeltaRows write_rows(const Records& records, const store::TxIntelligenceMap& loaded, NewRows&& fresh,
                     std::span<const json::Value> income, std::span<const json::Value> recurring,
                     const json::Value& snapshot, const analytics::IntelligenceRows* loaded_rows, KeyOf key_of) {
  const FlowClassMerchants merchants = flow_class_merchants(income, recurring, snapshot);

  std::vector<store::TxIntelligence>& new_rows = fresh.rows;
  size_t left_out = 0;
  if (!new_rows.empty()) {
    platform::parallel_slices(new_rows.size(), ROWS_PER_SLICE, MAX_SLICES, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        store::TxIntelligence& row = new_rows[k];
        row.tx_subtype = flow_class_of(merchants, key_of(fresh.positions[k]), row.tx_type);
      }
    });
    log::info(LOG_TARGET, "[Delta] Persisting intelligence for {} new transactions (reused {} from DB)",
              new_rows.size(), loaded.size());
    left_out += save_rows(new_rows, loaded);
    platform::between_steps();
  }

  // The first transaction of each id, built only when a stored row needs it.
  std::unordered_map<std::string_view, size_t> first_by_id;
  bool indexed = false;
  std::vector<store::TxIntelligence> refreshed;
  // Only a row some record has can be refreshed: with the records' rows at hand,
  // the stored rows are walked only when one of those lacks its flow class.
  const bool none_lacking = loaded_rows != nullptr && loaded_rows->size() == records.size() &&
                            !any_row_lacks_flow_class(*loaded_rows);
  static const store::TxIntelligenceMap NO_ROWS;
  for (const auto& [id, row] : none_lacking ? NO_ROWS : loaded) {
    if (!lacks_flow_class(row)) continue;
    if (!indexed) {
      first_by_id.reserve(records.size());
      for (size_t i = 0; i < records.size(); ++i) {
        const std::string_view tx_id = records.id(i);
        if (!tx_id.empty() || records.has_id(i)) first_by_id.try_emplace(tx_id, i);
      }
      indexed = true;
    }
    const auto found = first_by_id.find(id.view());
    if (found == first_by_id.end()) continue;
    const RecordFields& tx = records.at(found->second);
    const std::string_view kind = analytics::flow_kind_text(analytics::classify_flow_kind(row.category, tx.flow()));
    const std::string_view flow_class = flow_class_of(merchants, key_of(found->second), kind);
    if (flow_class == row.tx_subtype) continue;
    refreshed.push_back(store::TxIntelligence{.tx_id = id,
                                              .tx_type = row.tx_type,
                                              .tx_subtype = flow_class,
                                              .category = row.category,
                                              .subcategory = row.subcategory});
  }
  if (!refreshed.empty()) {
    log::info(LOG_TARGET, "[Delta] Enriching subtype for {} existing intelligence entries",
              refreshed.size());
    left_out += save_rows(refreshed, loaded);
  }

  DeltaRows out{std::move(new_rows), 0, left_out};
  out.new_rows = out.written.size();
  out.written.insert(out.written.end(), std::make_move_iterator(refreshed.begin()),
                     std::make_move_iterator(refreshed.end()));
  return out;
}

// The whole step over records whose descriptions are cleaned here.
template <class Records>
DeltaRows delta_rows(const Records& records, const store::TxIntelligenceMap& loaded,
                     std::span<const json::Value> income, std::span<const json::Value> recurring,
                     const json::Value& snapshot, const analytics::IntelligenceRows* loaded_rows) {
  NewRows fresh = new_rows_of(records, loaded, loaded_rows);
  return write_rows(records, loaded, std::move(fresh), income, recurring, snapshot, loaded_rows,
                    [&records](size_t i) { return delta_merchant_key(records.at(i).description, records.known_name(i)); });
}

}  // namespace

std::vector<size_t> select_transactions_without_intelligence(
    std::span<const AnalysisTransaction> txs, const store::TxIntelligenceMap& intel) {
  return positions_without_intelligence(
      txs.size(), [txs](size_t i) { return analytics::tx_text(txs[i], "id"); }, intel);
}

std::vector<size_t> select_transactions_without_intelligence(
    std::span<const RecordFields> txs, const store::TxIntelligenceMap& intel) {
  return positions_without_intelligence(txs.size(), [txs](size_t i) { return txs[i].id; }, intel);
}

std::string_view choose_flow_class(const FlowClassMerchants& merchants,
                                   std::string_view merchant_key, std::string_view kind) {
  return flow_class_of(merchants, std::string(merchant_key), kind);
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
  return delta_rows(JsonDeltaRecords{txs}, loaded, income, recurring, snapshot, nullptr);
}

DeltaRows write_delta_intelligence(std::span<const RecordFields> txs,
                                   const store::TxIntelligenceMap& loaded,
                                   std::span<const json::Value> income,
                                   std::span<const json::Value> recurring,
                                   const json::Value& snapshot,
                                   const analytics::IntelligenceRows* loaded_rows,
                                   const analytics::CleanedDescriptions* cleaned) {
  return delta_rows(TypedDeltaRecords{txs, cleaned}, loaded, income, recurring, snapshot, loaded_rows);
}

NewRows categorize_new_rows(std::span<const RecordFields> txs, const store::TxIntelligenceMap& loaded,
                            const analytics::IntelligenceRows* loaded_rows,
                            const analytics::CleanedDescriptions* cleaned) {
  return new_rows_of(TypedDeltaRecords{txs, cleaned}, loaded, loaded_rows);
}

DeltaRows write_delta_intelligence(std::span<const RecordFields> txs, const store::TxIntelligenceMap& loaded,
                                   NewRows&& fresh, std::span<const json::Value> income,
                                   std::span<const json::Value> recurring, const json::Value& snapshot,
                                   const analytics::IntelligenceRows* loaded_rows,
                                   const analytics::CleanedDescriptions* names) {
  const TypedDeltaRecords records{txs, names};
  return write_rows(records, loaded, std::move(fresh), income, recurring, snapshot, loaded_rows,
                    [&records](size_t i) { return delta_merchant_key(records.at(i).description, records.known_name(i)); });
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
