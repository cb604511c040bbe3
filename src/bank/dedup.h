// Pending/posted de-duplication over bank records and store rows: a "pending"
// transaction is dropped when a "posted" one of the same account and date with the
// same amount, leading minus signs aside, is in the same list. Also small helpers
// over the same lists. Stateless functions; a PostedSet is owned by its caller:
// concurrent lookups are safe, an insert is not.
//
// De-duplicating one list:
//   PostedSet posted;
//   collect_posted_dedup_keys(list, posted);
//   drop_pending_with_posted_twin(list, posted);
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bank/paging.h"
#include "common/json.h"
#include "store/transactions.h"

namespace kiru::bank {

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

// Adds the key of every transaction whose status is exactly "posted".
void collect_posted_dedup_keys(const std::vector<BankTransaction>& txs, PostedSet& posted);
void collect_posted_dedup_keys(const std::vector<store::CachedTransaction>& txs, PostedSet& posted);

// Removes in place every transaction whose status is exactly "pending" and whose
// key is in `posted`; the others keep their order.
void drop_pending_with_posted_twin(std::vector<BankTransaction>& txs, const PostedSet& posted);
void drop_pending_with_posted_twin(std::vector<store::CachedTransaction>& txs,
                                   const PostedSet& posted);

// Account id -> account type ("" when not a string) for the objects with a text
// `id`; a later object with the same id wins.
std::unordered_map<std::string, std::string> collect_account_types_by_id(
    const std::vector<json::Value>& accounts);

// True when the item's `id` is a non-empty text that is not in `ids`.
bool keep_json_ids_not_in_set(const json::Value& item, const std::unordered_set<std::string>& ids);

// One line per entry of `amounts`, in its order: "- {label}: ${amount:.2}", with
// the outlier part spelled out when `outliers` holds a positive value for it.
std::vector<std::string> format_category_spend_lines(const std::map<std::string, double>& amounts,
                                                     const std::map<std::string, double>& outliers);

}  // namespace kiru::bank
