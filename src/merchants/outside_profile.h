// Limits for merchant profiles that come from outside the program (model replies,
// community records) before they can reach the merchant index, so that one bad
// record cannot take over another merchant's descriptions or carry unbounded data.
// Well-formed profiles pass unchanged. Pure functions; safe from any thread.
#pragma once
#include <cstddef>
#include <string_view>

#include "merchants/merchant_index.h"
#include "merchants/profile.h"

namespace kiru::merchants {

inline constexpr size_t MAX_OUTSIDE_TEXT_BYTES = 256;
inline constexpr size_t MAX_OUTSIDE_LIST_ITEMS = 32;
inline constexpr size_t MAX_OUTSIDE_PRODUCTS = 8;
// A shorter pattern ("S", "SQ") would catch most descriptions.
inline constexpr size_t MIN_PREFIX_PATTERN_BYTES = 3;

// Bounds `p` in place: texts cut to MAX_OUTSIDE_TEXT_BYTES (at a character boundary);
// list items that are longer dropped and lists cut to MAX_OUTSIDE_LIST_ITEMS; prefix
// patterns shorter than MIN_PREFIX_PATTERN_BYTES once trimmed dropped; at most
// MAX_OUTSIDE_PRODUCTS products ("default" kept); confidence clamped to 0..1 (NaN
// gives 0); a `domain` that is not a host name emptied.
void confine_outside_profile(MerchantProfile& p);

// Drops from `p` the aliases and abbreviations that `index` already gives to a
// merchant other than the one keyed `own_key` (as alias, abbreviation or name).
// Writers call it before they add an outside profile to the store.
void drop_claimed_names(MerchantProfile& p, std::string_view own_key, const MerchantIndex& index);

// True for a DNS host name with at least two labels: ASCII letters, digits and
// inner hyphens, labels of 1 to 63 bytes, at most 253 bytes in all.
bool is_host_name(std::string_view domain);

}  // namespace kiru::merchants
