#include "analysis/kept_descriptions.h"

#include "store/kept_reads.h"

namespace kiru::analysis {
namespace {

using KeptDescriptions = std::shared_ptr<const analytics::RecurringDescriptions>;
store::KeptDerived<KeptDescriptions> g_kept_descriptions;

size_t kept_descriptions_bytes(const KeptDescriptions& kept) {
  return kept ? analytics::recurring_descriptions_bytes(*kept) : 0;
}

using KeptCleaned = std::shared_ptr<const analytics::CleanedDescriptions>;
store::KeptDerived<KeptCleaned> g_kept_cleaned;

size_t kept_cleaned_bytes(const KeptCleaned& kept) {
  if (!kept) return 0;
  size_t bytes = sizeof(*kept) + kept->descriptions.capacity() * sizeof(std::string_view) +
                 kept->names.capacity() * sizeof(std::string) +
                 (kept->of_each.capacity() + kept->first_of_name.capacity() + kept->name_ids.capacity()) *
                     sizeof(uint32_t);
  for (const std::string& name : kept->names) {
    if (name.size() >= sizeof(std::string)) bytes += name.capacity() + 1;
  }
  return bytes;
}

}  // namespace

analytics::CleanedDescriptions clean_descriptions_of(const std::vector<store::CachedTransaction>& list) {
  std::vector<std::string_view> descriptions;
  descriptions.reserve(list.size());
  for (const store::CachedTransaction& tx : list) descriptions.push_back(tx.description.view());
  return analytics::clean_distinct_descriptions(descriptions);
}

std::shared_ptr<const analytics::RecurringDescriptions> kept_recurring_descriptions(
    const std::shared_ptr<const std::vector<store::CachedTransaction>>& rows) {
  if (!rows) return nullptr;
  // From the kept cleaned names: each description is cleaned once for both.
  return *g_kept_descriptions.get(
      rows,
      [&rows](const std::vector<store::CachedTransaction>&) {
        return analytics::recurring_descriptions(kept_cleaned_descriptions(rows));
      },
      &kept_descriptions_bytes);
}

std::shared_ptr<const analytics::CleanedDescriptions> kept_cleaned_descriptions(
    const std::shared_ptr<const std::vector<store::CachedTransaction>>& rows) {
  if (!rows) return nullptr;
  return *g_kept_cleaned.get(
      rows,
      [](const std::vector<store::CachedTransaction>& list) {
        return std::make_shared<const analytics::CleanedDescriptions>(clean_descriptions_of(list));
      },
      &kept_cleaned_bytes);
}

}  // namespace kiru::analysis
