#include "analytics/distinct_merchant_names.h"

#include <unordered_set>

#include "analytics/name_cleaning.h"
#include "platform/runtime.h"

namespace kiru::analytics {

std::vector<std::string> normalize_merchant_names(std::span<const std::string_view> descriptions) {
  std::vector<std::string> cleaned(descriptions.size());
  constexpr size_t PER_SLICE = 4096;
  constexpr size_t MAX_SLICES = 4;
  platform::parallel_slices(descriptions.size(), PER_SLICE, MAX_SLICES, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) cleaned[i] = normalize_merchant_name(descriptions[i]);
  });
  return cleaned;
}

std::vector<std::string> distinct_merchant_names(std::span<const std::string_view> descriptions) {
  // The same description always cleans to the same name: each distinct one is
  // cleaned once, and the names then kept in the order of their first descriptions.
  std::vector<std::string_view> distinct;
  {
    std::unordered_set<std::string_view> seen;
    seen.reserve(descriptions.size());
    for (const std::string_view description : descriptions) {
      if (seen.insert(description).second) distinct.push_back(description);
    }
  }
  std::vector<std::string> cleaned = normalize_merchant_names(distinct);
  // The set views the cleaned names, which move out only once it is done.
  std::vector<char> first(cleaned.size(), 0);
  size_t kept = 0;
  {
    std::unordered_set<std::string_view> names_seen;
    names_seen.reserve(cleaned.size());
    for (size_t i = 0; i < cleaned.size(); ++i) {
      if (cleaned[i].empty() || !names_seen.insert(cleaned[i]).second) continue;
      first[i] = 1;
      ++kept;
    }
  }
  std::vector<std::string> names;
  names.reserve(kept);
  for (size_t i = 0; i < cleaned.size(); ++i) {
    if (first[i] != 0) names.push_back(std::move(cleaned[i]));
  }
  return names;
}

}  // namespace kiru::analytics
