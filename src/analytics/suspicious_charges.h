// Suspicious-charge detection: spending outflows that look wrong (far above the
// account's usual charge, a large first charge at a merchant, the same charge twice
// on a day), each reported with its reasons and grouped into scored clusters with a
// narrative. Pure functions over the caller's values; safe from any thread.
#pragma once
#include <initializer_list>
#include <span>
#include <string_view>

#include "analytics/orderings.h"
#include "common/json.h"

namespace kiru::analytics {

struct RecordFields;
struct CleanedDescriptions;

// {"cluster_count", "clusters": cluster_suspicious_items of the flagged list,
// "count", "suspicious_transactions": one object per flagged transaction, newest
// date first}. Never fails; values that are not objects count as having no members.
json::Value detect_suspicious_charges(std::span<const json::Value> transactions);
// The same over records' fields.
json::Value detect_suspicious_charges(std::span<const RecordFields> transactions);
// The same with the cleaned names of the records' descriptions worked out before
// (`cleaned` made from them, in record order).
json::Value detect_suspicious_charges(std::span<const RecordFields> transactions, const CleanedDescriptions& cleaned);
// So that a braced list, {} included, picks the JSON form.
inline json::Value detect_suspicious_charges(std::initializer_list<json::Value> transactions) {
  return detect_suspicious_charges(std::span<const json::Value>(transactions.begin(), transactions.size()));
}

// The clusters of the flagged objects (newest first, as the detection lists them):
// per account, copies of one charge together, the rest per category in runs of
// neighbours less than 46 days apart; every object lands in exactly one cluster.
// Ordered by suspicion, then larger total first. Cluster ids count from 0 per call.
ReportItems cluster_suspicious_items(std::span<const json::Value> items);

// One cluster of `objects` (in cluster order, copied into "transactions"):
// {"account", "date_range": {"from", "to"}, "id", "label", "narrative",
// "suspicion": "LOW", "MEDIUM" or "HIGH", "total_amount", "transaction_count",
// "transactions"}.
json::Value build_suspicious_cluster(std::string_view id, std::string_view label, std::string_view category,
                                     std::span<const json::Value* const> objects);

}  // namespace kiru::analytics
