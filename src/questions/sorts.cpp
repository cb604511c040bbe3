#include "questions/sorts.h"

#include <algorithm>
#include <string_view>

namespace kiru::questions {

// The analytics reports order their (label, total) pairs the same way.
void sort_totals_desc(std::vector<TotalPair>& pairs) { analytics::sort_pairs_by_total_desc(pairs); }

void sort_pairs_by_label_desc(std::vector<LabelValue>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const LabelValue& a, const LabelValue& b) {
    return std::string_view(a.first) > std::string_view(b.first);
  });
}

void sort_merchant_totals_desc(std::vector<MerchantTotal>& totals) {
  analytics::stable_sort_by_key_desc(totals, [](const MerchantTotal& t) { return t.total; });
}

}  // namespace kiru::questions
