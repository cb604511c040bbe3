/*
 * Cleans a long list of descriptions at the cost of its distinct ones. A first pass numbers the
 * descriptions in first-seen order, the distinct ones are cleaned in slices, and a second pass
 * numbers the distinct non-empty names. Indexes tie the parts together: list position to
 * description, description to name id, name id back to the first description with that name. The
 * descriptions are views, so the texts behind them must outlive the result.
 */
#include "analytics/distinct_merchant_names.h"

#include <unordered_map>

#include "analytics/name_cleaning.h"
#include "analytics/record_fields.h"
#include "platform/runtime.h"

namespace kiru::analytics {

void in_description_slices(size_t count, const std::function<void(size_t begin, size_t end)>& work) {
  constexpr size_t PER_SLICE = 4096;
  constexpr size_t MAX_SLICES = 4;
  platform::parallel_slices(count, PER_SLICE, MAX_SLICES, work);
}

std::vector<std::string> normalize_merchant_names(std::span<const std::string_view> descriptions) {
  std::vector<std::string> cleaned(descriptions.size());
  in_description_slices(descriptions.size(), [&](size_t begin, size_t end) {
    // Each slice writes only its own elements of a vector sized beforehand, so the threads need no
    // lock and the order is kept.
    for (size_t i = begin; i < end; ++i) cleaned[i] = normalize_merchant_name(descriptions[i]);
  });
  return cleaned;
}

CleanedDescriptions clean_distinct_descriptions(std::span<const std::string_view> descriptions) {
  CleanedDescriptions out;
  out.of_each.reserve(descriptions.size());
  {
    // The inner scope frees this map before the names are cleaned.
    std::unordered_map<std::string_view, uint32_t> seen;
    seen.reserve(descriptions.size());
    for (const std::string_view description : descriptions) {
      // A repeat keeps the index of its first occurrence: the list A, B, A gives descriptions A, B
      // and of_each 0, 1, 0.
      const auto [it, added] = seen.try_emplace(description, static_cast<uint32_t>(out.descriptions.size()));
      if (added) out.descriptions.push_back(description);
      out.of_each.push_back(it->second);
    }
  }
  out.names = normalize_merchant_names(out.descriptions);
  // The distinct names once, here: a long-lived process keeps the cleaning and
  // asks for them at each analysis.
  std::unordered_map<std::string_view, uint32_t> names_seen;
  // The keys are views into `out.names`, which must not change while this map is in use.
  names_seen.reserve(out.names.size());
  out.name_ids.assign(out.names.size(), CleanedDescriptions::NO_NAME);
  for (size_t k = 0; k < out.names.size(); ++k) {
    if (out.names[k].empty()) continue;
    // Names X, "", X, Y give first_of_name 0, 3 and name_ids 0, NO_NAME, 0, 1.
    const auto [it, added] = names_seen.try_emplace(out.names[k], static_cast<uint32_t>(out.first_of_name.size()));
    if (added) out.first_of_name.push_back(static_cast<uint32_t>(k));
    out.name_ids[k] = it->second;
  }
  return out;
}

CleanedDescriptions clean_record_descriptions(const RecordFieldsSource& records) {
  std::vector<std::string_view> descriptions;
  descriptions.reserve(records.size());
  records.for_each([&](const RecordFields& tx, size_t) { descriptions.push_back(tx.description); });
  return clean_distinct_descriptions(descriptions);
}

std::vector<std::string> distinct_merchant_names(std::span<const std::string_view> descriptions) {
  // The same description always cleans to the same name: each distinct one is
  // cleaned once, and the names then kept in the order of their first descriptions.
  CleanedDescriptions cleaned = clean_distinct_descriptions(descriptions);
  std::vector<std::string> names;
  names.reserve(cleaned.first_of_name.size());
  // Moving is fine here: `cleaned` is local and first_of_name holds no index twice.
  for (const uint32_t i : cleaned.first_of_name) names.push_back(std::move(cleaned.names[i]));
  return names;
}

std::vector<std::string> distinct_merchant_names_of(const CleanedDescriptions& cleaned) {
  std::vector<std::string> names;
  names.reserve(cleaned.first_of_name.size());
  // Copies, because `cleaned` still belongs to the caller.
  for (const uint32_t i : cleaned.first_of_name) names.push_back(cleaned.names[i]);
  return names;
}

}  // namespace kiru::analytics
