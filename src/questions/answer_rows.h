// What the answer handlers read from a cached transaction, the cell texts they
// share, and totals kept in the order their labels first appear (so an answer
// with equal totals is the same on every run). Pure; safe from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analytics/orderings.h"
#include "store/transactions.h"

namespace kiru::questions {

// Rows chosen from a caller's list, pointing into it.
using TransactionRefs = std::vector<const store::CachedTransaction*>;

// The `amount` text as a number: 0 when it does not read or reads as not-a-number;
// infinities keep their sign.
double amount_value(const store::CachedTransaction& tx);
// The amount as spending and income totals count it: amount_value, but 0 for money
// moved between the user's own accounts (transaction type "transfer").
double flow_value(const store::CachedTransaction& tx);

// A category as a table cell: the text, or an em dash when it is empty.
std::string_view category_cell(std::string_view category);
// A category as a grouping label: the text, or "Uncategorized" when it is empty.
std::string_view grouping_category(std::string_view category);

// "$" and two decimals, the minus after the "$".
std::string dollars(double v);
// One decimal, as the percentages of the answers show.
std::string percent(double v);

// Texts numbered 0, 1, ... in the order they are first added: an open-addressing
// table, for the answers that group every cached transaction by a text.
class TextIndex {
 public:
  explicit TextIndex(size_t expected = 0);
  // The number of `text` and whether it was new (the text is then copied).
  std::pair<size_t, bool> insert(std::string_view text);
  size_t size() const { return texts_.size(); }

 private:
  void rehash(size_t slots);

  std::vector<std::string> texts_;
  std::vector<uint64_t> hashes_;  // of texts_, index for index
  std::vector<uint32_t> slots_;   // 0 free, else the text's number + 1
};

// Sums per label. pairs() lists each label once, in the order it was first added.
class LabelTotals {
 public:
  void add(std::string_view label, double value);
  size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }
  // The total of `label`, 0 when it was never added.
  double total_of(std::string_view label) const;
  const std::vector<analytics::TotalPair>& pairs() const { return pairs_; }
  std::vector<analytics::TotalPair> take() && { return std::move(pairs_); }

 private:
  std::vector<analytics::TotalPair> pairs_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace kiru::questions
