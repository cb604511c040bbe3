// The loader every analysis of the user's transactions starts from: all stored
// transactions, newest first, without the pending ones the bank has meanwhile
// reported as posted. Thread-safe: reads the store under its lock, keeps nothing.
#pragma once
#include <vector>

#include "store/transactions.h"

namespace kiru::questions {

// Every readable stored transaction with its intelligence category, newest date
// first, minus each "pending" one with a "posted" twin (same account, date and
// amount without leading minus signs). Logs how many twins went when any did. A
// store read that fails gives an empty list. The caller owns the list.
std::vector<store::CachedTransaction> ensure_cached();

}  // namespace kiru::questions
