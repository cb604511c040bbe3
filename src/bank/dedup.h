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

}  // namespace kiru::bank
