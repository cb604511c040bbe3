// What the suspicious-charge clusters take from their transaction objects: the
// texts that word a cluster's label, range and narrative. Pure functions; safe from
// any thread.
#pragma once
#include <string>
#include <vector>

#include "analytics/orderings.h"

namespace kiru::analytics {

// The "description" texts, ASCII letters lower-cased; objects without a text
// "description" give nothing.
std::vector<std::string> lowercase_descriptions(const ReportItems& cluster);

// The "date" texts, in order; objects without a text "date" give nothing.
std::vector<std::string> cluster_dates(const ReportItems& cluster);

// The distinct "parsed_merchant" texts, in ascending text order.
std::vector<std::string> cluster_merchant_names(const ReportItems& cluster);

}  // namespace kiru::analytics
