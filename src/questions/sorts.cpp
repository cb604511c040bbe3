#include "questions/sorts.h"

namespace kiru::questions {

// The analytics reports order their (label, total) pairs the same way.
void sort_totals_desc(std::vector<TotalPair>& pairs) { analytics::sort_pairs_by_total_desc(pairs); }

}  // namespace kiru::questions
