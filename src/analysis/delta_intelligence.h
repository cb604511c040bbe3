// The delta step of the spending analysis: every analysed transaction without a
// transaction-intelligence row is categorised and gets a full row (flow kind and
// flow class), and stored rows whose subtype is still empty or a bare flow kind
// get their flow class. Only the difference is computed and written. The
// analysis takes it in two halves: the categories first, which its lists read,
// and the flow class, chosen from those lists, with the write. Safe from any
// thread; it may block on the categoriser's model request.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_set>
#include <string>
#include <vector>

#include "analysis/analysis_record.h"
#include "analytics/distinct_merchant_names.h"
#include "analytics/intelligence_rows.h"
#include "common/json.h"
#include "store/intelligence.h"

namespace kiru::analysis {

// The positions, in list order, of the transactions whose "id" is a non-empty
// text without a row in `intel`.
std::vector<size_t> select_transactions_without_intelligence(
    std::span<const AnalysisTransaction> txs, const store::TxIntelligenceMap& intel);
std::vector<size_t> select_transactions_without_intelligence(
    std::span<const analytics::RecordFields> txs, const store::TxIntelligenceMap& intel);

// The three upper-cased merchant sets the flow class is chosen from.
struct FlowClassMerchants {
  std::unordered_set<std::string> subscriptions;
  std::unordered_set<std::string> income;
  std::unordered_set<std::string> recurring;
};

// The rows an analysis categorises for the first time: each record whose id is
// a non-empty text without a stored row, in record order, with its flow kind,
// category and subcategory. The flow class (`tx_subtype`) stays empty: it is
// chosen from the lists that read these very categories, by
// write_delta_intelligence. Nothing is written.
struct NewRows {
  std::vector<size_t> positions;
  std::vector<store::TxIntelligence> rows;  // index for index with `positions`

  bool empty() const { return positions.empty(); }
};

// Categorises the records without a row in `loaded` (no categoriser call when
// there are none). `loaded_rows` (may be null): the records' rows of `loaded`,
// looked up ahead. `cleaned` (may be null): the records' cleaned names, given to
// the categoriser instead of cleaning each description again. Blocks on the
// categoriser's model request when it makes one.
NewRows categorize_new_rows(std::span<const analytics::RecordFields> txs, const store::TxIntelligenceMap& loaded,
                            const analytics::IntelligenceRows* loaded_rows = nullptr,
                            const analytics::CleanedDescriptions* cleaned = nullptr);

// The rows the delta step writes: the new ones in list order, then the refreshed
// ones. `new_rows` counts the first. `left_out` counts the rows not written
// because another writer (a user's edit) changed theirs after the load; those
// are in neither list.
struct DeltaRows {
  std::vector<store::TxIntelligence> written;
  size_t new_rows = 0;
  size_t left_out = 0;
};

// The delta step's categorising and writing, as update_delta_intelligence does
// it, with `loaded` only read: the caller merges the written rows (a caller that
// already read `loaded` needs nothing again when none were written).
DeltaRows write_delta_intelligence(const std::vector<AnalysisTransaction>& txs,
                                   const store::TxIntelligenceMap& loaded,
                                   std::span<const json::Value> income,
                                   std::span<const json::Value> recurring,
                                   const json::Value& snapshot);
// The same over typed records (whose "amount" is only ever a text).
// `loaded_rows` (may be null): the records' rows of `loaded`, looked up ahead.
// `cleaned` (may be null): the records' descriptions cleaned already, whose
// names are then not worked out again.
DeltaRows write_delta_intelligence(std::span<const analytics::RecordFields> txs,
                                   const store::TxIntelligenceMap& loaded,
                                   std::span<const json::Value> income,
                                   std::span<const json::Value> recurring,
                                   const json::Value& snapshot,
                                   const analytics::IntelligenceRows* loaded_rows = nullptr,
                                   const analytics::CleanedDescriptions* cleaned = nullptr);
// The same with the new rows categorised ahead (categorize_new_rows over the same
// records and `loaded`): gives them their flow class and writes them with the
// refreshed ones. `names` (may be null): the cleaned names of the records'
// descriptions, in record order, read for the merchant keys instead of cleaning
// each description again.
DeltaRows write_delta_intelligence(std::span<const analytics::RecordFields> txs,
                                   const store::TxIntelligenceMap& loaded, NewRows&& fresh,
                                   std::span<const json::Value> income,
                                   std::span<const json::Value> recurring,
                                   const json::Value& snapshot,
                                   const analytics::IntelligenceRows* loaded_rows,
                                   const analytics::CleanedDescriptions* names);

struct DeltaIntelligence {
  store::TxIntelligenceMap intelligence;  // the loaded map with every written row
  size_t new_rows = 0;
};

// Categorises the transactions without a row in `loaded` (no categoriser call
// when there are none) and refreshes the flow class of loaded rows that lack one,
// writing both through store::save_tx_intelligence_over `loaded` (a row changed
// since the load stays as it is, and out of the returned map); the merchant sets come from
// `income`, `recurring` and the snapshot's "groups"."subscriptions". A row the
// store refuses is logged there and still in the returned map. Never fails.
DeltaIntelligence update_delta_intelligence(const std::vector<AnalysisTransaction>& txs,
                                            const store::TxIntelligenceMap& loaded,
                                            std::span<const json::Value> income,
                                            std::span<const json::Value> recurring,
                                            const json::Value& snapshot);
// The same, taking the loaded rows over as the returned map's start instead of
// copying them.
DeltaIntelligence update_delta_intelligence(const std::vector<AnalysisTransaction>& txs,
                                            store::TxIntelligenceMap&& loaded,
                                            std::span<const json::Value> income,
                                            std::span<const json::Value> recurring,
                                            const json::Value& snapshot);

}  // namespace kiru::analysis
