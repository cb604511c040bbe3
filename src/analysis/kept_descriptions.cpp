#include "analysis/kept_descriptions.h"

#include "store/kept_reads.h"

// What the kept names and facts hold (store/kept_bytes.h). The facts (their own
// size included) name the cleaned names, which are kept on their own.
namespace kiru::analytics {
static size_t kept_heap_bytes(const RecurringDescriptions& facts) { return recurring_descriptions_bytes(facts); }
static auto kept_members(const CleanedDescriptions& c) {
  return std::tie(c.descriptions, c.names, c.of_each, c.first_of_name, c.name_ids);
}
}  // namespace kiru::analytics

namespace kiru::analysis {
namespace {

using KeptDescriptions = std::shared_ptr<const analytics::RecurringDescriptions>;
store::KeptDerived<KeptDescriptions> g_kept_descriptions;

using KeptCleaned = std::shared_ptr<const analytics::CleanedDescriptions>;
store::KeptDerived<KeptCleaned> g_kept_cleaned;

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
      });
}

std::shared_ptr<const analytics::CleanedDescriptions> kept_cleaned_descriptions(
    const std::shared_ptr<const std::vector<store::CachedTransaction>>& rows) {
  if (!rows) return nullptr;
  return *g_kept_cleaned.get(
      rows,
      [](const std::vector<store::CachedTransaction>& list) {
        return std::make_shared<const analytics::CleanedDescriptions>(clean_descriptions_of(list));
      });
}

}  // namespace kiru::analysis
