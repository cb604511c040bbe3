/*
 * Keeps the index and the fuzzy candidates of a store in step, and fingerprints its entries.
 */
#include "merchants/store_data.h"

#include "common/crypto.h"

namespace kiru::merchants {

void rebuild_merchant_index(MerchantStoreData& store, std::span<const json::Value> entries) {
  store.index = build_merchant_index(entries);
  // Has to follow the index build, because the candidates are prepared from the new names.
  store.fuzzy = FuzzyNames(store.index.names);
}

void add_fuzzy_name(MerchantStoreData& store, const std::string& name) {
  // Both lists grow together, so a position means the same name in each.
  store.index.names.push_back(name);
  store.fuzzy.push_back(name);
}

std::string revision_of(std::span<const json::Value> entries) {
  std::string text = std::to_string(entries.size());
  for (const json::Value& entry : entries) text += json::dump(entry);
  return crypto::sha256_hex(text);
}

}  // namespace kiru::merchants
