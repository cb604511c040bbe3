#include "analysis/kept_descriptions.h"

#include "analytics/record_fields.h"
#include "store/kept_reads.h"

namespace kiru::analysis {
namespace {

using KeptDescriptions = std::shared_ptr<const analytics::RecurringDescriptions>;
store::KeptDerived<KeptDescriptions> g_kept_descriptions;

size_t kept_descriptions_bytes(const KeptDescriptions& kept) {
  return kept ? analytics::recurring_descriptions_bytes(*kept) : 0;
}

}  // namespace

std::shared_ptr<const analytics::RecurringDescriptions> kept_recurring_descriptions(
    const std::shared_ptr<const std::vector<store::CachedTransaction>>& rows) {
  if (!rows) return nullptr;
  return *g_kept_descriptions.get(
      rows,
      [](const std::vector<store::CachedTransaction>& list) {
        // Only the descriptions count.
        std::vector<analytics::RecordFields> fields(list.size());
        for (size_t i = 0; i < list.size(); ++i) fields[i].description = list[i].description.view();
        return analytics::recurring_descriptions(fields);
      },
      &kept_descriptions_bytes);
}

}  // namespace kiru::analysis
