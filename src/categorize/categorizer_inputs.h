// The categoriser's input records for chosen rows of a caller's list: the cached
// transactions of the pending-categorisation command, or the analysis records of
// the spending analysis. Pure; safe from any thread.
#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "categorize/categorizer.h"
#include "store/transactions.h"

namespace kiru::categorize {

// One record per position, in the order given (repeats included), each made by
// `read(row)`; a position outside `rows` gives a record of empty texts and 0.
template <typename Row, typename Read>
std::vector<CategorizerInput> categorizer_inputs_at(const std::vector<size_t>& positions,
                                                    const std::vector<Row>& rows, Read read) {
  std::vector<CategorizerInput> inputs;
  inputs.reserve(positions.size());
  for (const size_t position : positions) {
    inputs.push_back(position < rows.size() ? read(rows[position]) : CategorizerInput{});
  }
  return inputs;
}

// The records of cached transactions: the texts copied, the account type from
// `account_types` ("" when absent), the amount read strictly (0 when it does not
// read).
std::vector<CategorizerInput> build_categorizer_inputs(
    const std::vector<size_t>& positions, const std::vector<store::CachedTransaction>& txs,
    const std::unordered_map<std::string, std::string>& account_types);

// Sets inputs[k].bank_category to the stored bank category of the transaction
// whose id `id_of(positions[k])` gives; one store read for all.
template <typename IdOf>
void add_bank_categories_by_id(const std::vector<size_t>& positions, std::vector<CategorizerInput>& inputs,
                               IdOf id_of) {
  if (positions.empty()) return;
  const auto bank = store::get_bank_categories();
  if (bank.empty()) return;
  for (size_t k = 0; k < positions.size() && k < inputs.size(); ++k) {
    if (auto it = bank.find(std::string(id_of(positions[k]))); it != bank.end()) inputs[k].bank_category = it->second;
  }
}

// The same for rows of `txs`.
void add_bank_categories(const std::vector<size_t>& positions, const std::vector<store::CachedTransaction>& txs,
                         std::vector<CategorizerInput>& inputs);

}  // namespace kiru::categorize
