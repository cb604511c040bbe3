// The loader every analysis of the user's transactions starts from: all stored
// transactions, newest first, without the pending ones the bank has meanwhile
// reported as posted; with the pending/posted twin keys it uses and the account
// type map the analyses share. Thread-safe: reads the store under its lock; the
// list is kept while the store is unchanged (kept_reads.h). A PostedSet is owned by its caller: concurrent lookups are safe, an
// insert is not.
//
// De-duplicating one list:
//   PostedSet posted;
//   collect_posted_dedup_keys(list, posted);
//   drop_pending_with_posted_twin(list, posted);
#pragma once
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "store/transactions.h"

namespace kiru::store {

// The amount text without its leading minus signs ("--7.00" -> "7.00"); nothing
// else changes, so "12.5" and "12.50" differ and "+7.00" keeps its plus.
std::string_view unsigned_amount(std::string_view amount);

// Twin keys (account id, date, unsigned amount) of posted transactions; the three
// texts compare byte for byte.
class PostedSet {
 public:
  void insert(std::string_view account_id, std::string_view date, std::string_view amount);
  bool contains(std::string_view account_id, std::string_view date, std::string_view amount) const;
  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }

 private:
  std::unordered_set<std::string> keys_;
};

// The two steps over any list of records with `status`, `account_id`, `date` and
// `amount` texts: add the key of every transaction whose status is exactly
// "posted"; remove in place every one whose status is exactly "pending" and whose
// key is in `posted`, the others keeping their order.
template <class Tx>
void collect_posted_keys_of(const std::vector<Tx>& txs, PostedSet& posted) {
  for (const Tx& tx : txs) {
    if (tx.status == "posted") posted.insert(tx.account_id, tx.date, tx.amount);
  }
}
template <class Tx>
void drop_pending_twins_of(std::vector<Tx>& txs, const PostedSet& posted) {
  if (posted.empty()) return;
  std::erase_if(txs, [&posted](const Tx& tx) {
    return tx.status == "pending" && posted.contains(tx.account_id, tx.date, tx.amount);
  });
}

// Both steps over several lists taken as one: a pending transaction goes when a
// posted one of any list has its key. Only the pending keys are kept (few, where
// collecting every posted key costs a text per transaction).
template <class Tx>
void drop_pending_twins_across(std::span<std::vector<Tx>> lists) {
  PostedSet pending;
  for (const auto& txs : lists) {
    for (const Tx& tx : txs) {
      if (tx.status == "pending") pending.insert(tx.account_id, tx.date, tx.amount);
    }
  }
  if (pending.empty()) return;
  PostedSet twinned;
  for (const auto& txs : lists) {
    for (const Tx& tx : txs) {
      if (tx.status == "posted" && pending.contains(tx.account_id, tx.date, tx.amount)) {
        twinned.insert(tx.account_id, tx.date, tx.amount);
      }
    }
  }
  for (auto& txs : lists) drop_pending_twins_of(txs, twinned);
}

void collect_posted_dedup_keys(const std::vector<CachedTransaction>& txs, PostedSet& posted);
void drop_pending_with_posted_twin(std::vector<CachedTransaction>& txs, const PostedSet& posted);

// Account id -> account type ("" when not a string) for the objects with a text
// `id`; a later object with the same id wins.
std::unordered_map<std::string, std::string> collect_account_types_by_id(
    const std::vector<json::Value>& accounts);

// Every readable stored transaction with its intelligence category, newest date
// first, minus each "pending" one with a "posted" twin (same account, date and
// amount without leading minus signs). Both sides of money moved between the
// user's own accounts carry the transaction type "transfer" (own_transfers.h).
// Logs how many twins went when any did. A store read that fails gives an empty
// list. The caller owns the list.
std::vector<CachedTransaction> ensure_cached();

// The same list, shared: the one kept while the store has not changed, else read
// afresh (and kept when it fits). Never null. Callers that only read it use this
// and copy nothing.
std::shared_ptr<const std::vector<CachedTransaction>> ensure_cached_shared();

// Whether ensure_cached() would give any transaction, without reading them all:
// some stored row reads (twin removal never empties a list, since a pending row
// goes only for a posted one that stays). False when the store read fails.
bool has_cached_transactions();

}  // namespace kiru::store
