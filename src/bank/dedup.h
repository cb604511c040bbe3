// Pending/posted de-duplication over bank records, on the twin keys of the store's
// cached-transaction loader, and small helpers over the same lists. Stateless
// functions.
#pragma once
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "bank/paging.h"
#include "common/json.h"
#include "store/cached_transactions.h"

namespace kiru::bank {

using store::PostedSet;
using store::unsigned_amount;
using store::collect_posted_dedup_keys;
using store::drop_pending_with_posted_twin;

// Adds the key of every transaction whose status is exactly "posted".
void collect_posted_dedup_keys(const std::vector<BankTransaction>& txs, PostedSet& posted);

// Removes in place every transaction whose status is exactly "pending" and whose
// key is in `posted`; the others keep their order.
void drop_pending_with_posted_twin(std::vector<BankTransaction>& txs, const PostedSet& posted);

// True when the item's `id` is a non-empty text that is not in `ids`.
bool keep_json_ids_not_in_set(const json::Value& item, const std::unordered_set<std::string>& ids);

// One line per entry of `amounts`, in its order: "- {label}: ${amount:.2}", with
// the outlier part spelled out when `outliers` holds a positive value for it.
std::vector<std::string> format_category_spend_lines(const std::map<std::string, double>& amounts,
                                                     const std::map<std::string, double>& outliers);

}  // namespace kiru::bank
