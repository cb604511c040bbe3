/*
 * Adapts stored transactions to the categoriser's records in two steps: the first builds them with
 * an empty bank category, the second fills that field in, pairing record k with positions[k], so
 * both calls need the same positions in the same order.
 */
#include "categorize/categorizer_inputs.h"

#include "common/numbers.h"

namespace kiru::categorize {

std::vector<CategorizerInput> build_categorizer_inputs(
    const std::vector<size_t>& positions, const std::vector<store::CachedTransaction>& txs,
    const std::unordered_map<std::string, std::string>& account_types) {
  return categorizer_inputs_at(positions, txs, [&](const store::CachedTransaction& tx) {
    const auto type = account_types.find(tx.account_id);
    return CategorizerInput{
        .description = tx.description,
        .counterparty = tx.counterparty,
        .category = tx.category,
        .tx_type = tx.tx_type,
        .account_type = type == account_types.end() ? std::string() : type->second,
        .amount = numbers::read_amount(tx.amount),
        .bank_category = {},
    };
  });
}

void add_bank_categories(const std::vector<size_t>& positions, const std::vector<store::CachedTransaction>& txs,
                         std::vector<CategorizerInput>& inputs) {
  add_bank_categories_by_id(positions, inputs, [&txs](size_t position) {
    // A position past the end gives an empty id, in line with the blank record built for it,
    // instead of reading outside txs.
    return position < txs.size() ? txs[position].id.view() : std::string_view();
  });
}

}  // namespace kiru::categorize
