// The categoriser's input records for chosen cached transactions. Pure; safe
// from any thread.
#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "categorize/categorizer.h"
#include "store/transactions.h"

namespace kiru::categorize {

// One record per position, in the order given (repeats included): the texts
// copied, the account type from `account_types` ("" when absent), the amount
// read strictly (0 when it does not read). Every position must be < txs.size().
std::vector<CategorizerInput> build_categorizer_inputs(
    const std::vector<size_t>& positions, const std::vector<store::CachedTransaction>& txs,
    const std::unordered_map<std::string, std::string>& account_types);

}  // namespace kiru::categorize
