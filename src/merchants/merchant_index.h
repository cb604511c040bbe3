// The merchant index: the lookup structures that matching searches, built from the
// store's compact merchant entries (short-keyed JSON objects). Building is pure; an
// index is a plain value, safe to read from many threads while no one changes it.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "merchants/profile.h"

namespace kiru::merchants {

struct MerchantIndex {
  // Cleaned merchant name -> the entry's profile (own copy).
  std::unordered_map<std::string, MerchantProfile> profiles;
  // Upper-cased, trimmed alias -> canonical key (the entry's first cleaned name).
  std::unordered_map<std::string, std::string> aliases;
  // Upper-cased, trimmed abbreviation -> canonical key.
  std::unordered_map<std::string, std::string> abbreviations;
  // (upper-cased trimmed pattern, canonical key), longest pattern first; equal
  // lengths in the order added.
  std::vector<std::pair<std::string, std::string>> prefix_patterns;
  // Fuzzy candidates: each canonical key, then its upper-cased display name when it
  // differs. Duplicates stay.
  std::vector<std::string> names;
};

// The profile a compact entry stands for, with the derived confidence and "default"
// product; nullopt when "n" is not an array whose first element is a non-empty text.
std::optional<MerchantProfile> read_compact_entry(const json::Value& entry);

// Sorts prefix patterns stably by length in bytes, longest first.
void sort_prefix_patterns(std::vector<std::pair<std::string, std::string>>& patterns);

// Indexes `entries` in order; a later entry wins a shared name, alias or
// abbreviation. Entries it cannot use are skipped. Never fails.
MerchantIndex build_merchant_index(std::span<const json::Value> entries);

}  // namespace kiru::merchants
