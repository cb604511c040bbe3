// The compact text of a large result, written on several threads.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kiru::analysis {

// The text json::dump writes for `value`. An object's members are written on
// threads of their own, and a member that is an object of more than
// `entries_per_slice` entries (the analysis's merchant profiles, most of its
// result) in slices of that many entries; anything else is dumped as it is.
std::string dump_concurrently(const json::Value& value, size_t entries_per_slice = 2048);

// The same with the text of some members written before: `written[key]` is
// exactly json::dump of the member `key` (it is taken as it stands).
struct WrittenMember {
  std::string_view key;
  const std::string* text;
};
std::string dump_concurrently(const json::Value& value, std::span<const WrittenMember> written,
                              size_t entries_per_slice = 2048);

}  // namespace kiru::analysis
