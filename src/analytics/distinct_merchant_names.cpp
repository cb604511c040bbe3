#include "analytics/distinct_merchant_names.h"

#include <unordered_set>

#include "analytics/name_cleaning.h"

namespace kiru::analytics {

std::vector<std::string> distinct_merchant_names(std::span<const std::string_view> descriptions) {
  std::vector<std::string> names;
  // The same description always cleans to the same name, so a description seen
  // before adds nothing.
  std::unordered_set<std::string_view> descriptions_seen;
  std::unordered_set<std::string> names_seen;
  for (const std::string_view description : descriptions) {
    if (!descriptions_seen.insert(description).second) continue;
    std::string name = normalize_merchant_name(description);
    if (name.empty() || !names_seen.insert(name).second) continue;
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace kiru::analytics
