// For tests only: what orderings.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "analytics/orderings.h"

namespace kiru::analytics {

// By date_text, earliest first; undated items first.
void sort_by_date_asc(ReportItems& items);

}  // namespace kiru::analytics
