// A posted card payment on "acc_1", the row most store-backed tests seed. Only test
// programs that link the store include it.
#pragma once
#include <string>
#include <utility>

#include "store/transactions.h"

namespace kiru::test {

inline store::CachedTransaction posted_card_row(std::string id, std::string date, std::string description,
                                                std::string amount) {
  store::CachedTransaction t;
  t.id = std::move(id);
  t.account_id = "acc_1";
  t.amount = std::move(amount);
  t.date = std::move(date);
  t.description = std::move(description);
  t.status = "posted";
  t.tx_type = "card_payment";
  return t;
}

}  // namespace kiru::test
