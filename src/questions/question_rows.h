// The transactions a question is answered from and, when they are the store's
// kept list (store/kept_reads.h), that list too: what an answer works out of a
// kept list (the merchant keys of its charges) is kept with it. A plain view.
#pragma once
#include <memory>
#include <span>
#include <vector>

#include "store/transactions.h"

namespace kiru::questions {

struct QuestionRows {
  QuestionRows() = default;  // no rows
  // Rows that are no kept list: nothing worked out of them is kept.
  QuestionRows(std::span<const store::CachedTransaction> rows) : rows(rows) {}  // NOLINT(google-explicit-constructor)
  QuestionRows(const std::vector<store::CachedTransaction>& rows)  // NOLINT(google-explicit-constructor)
      : rows(rows) {}
  // The kept list itself; the caller holds it while the view lives.
  explicit QuestionRows(std::shared_ptr<const std::vector<store::CachedTransaction>> list)
      : rows(*list), kept(std::move(list)) {}

  std::span<const store::CachedTransaction> rows;
  std::shared_ptr<const std::vector<store::CachedTransaction>> kept;  // null: not a kept list
};

}  // namespace kiru::questions
