// The contents of the merchant store: the compact entries as stored, the index built
// from them and the fuzzy candidates prepared from the index's names. A plain
// value; MerchantStore (merchant_store.h) guards its own with a lock, tests may
// build one directly.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.h"
#include "merchants/fuzzy.h"
#include "merchants/merchant_index.h"

namespace kiru::merchants {

struct MerchantStoreData {
  // What the file holds, in stored order; elements that are not objects included.
  std::vector<json::Value> entries;
  MerchantIndex index;
  // index.names prepared for the fuzzy step; always the same list.
  FuzzyNames fuzzy;
  // The revision of `entries`, until they change.
  std::optional<std::string> cached_revision;
  bool loaded = false;
};

// Replaces the index (and fuzzy candidates) with the one built from `entries`;
// `store.entries` and the cached revision are not touched.
void rebuild_merchant_index(MerchantStoreData& store, std::span<const json::Value> entries);

// Adds `name` to the index's fuzzy names and to the prepared candidates.
void add_fuzzy_name(MerchantStoreData& store, const std::string& name);

// 64 lower-case hex digits: SHA-256 of the entry count in decimal followed by the
// compact JSON text of every entry, in order.
std::string revision_of(std::span<const json::Value> entries);

}  // namespace kiru::merchants
