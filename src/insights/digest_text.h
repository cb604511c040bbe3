// The insights digest as text: the figures of an InsightsDigestData laid out in
// their fixed sections, with the display caps and fallbacks. Pure; safe from any
// thread.
#pragma once
#include <string>

#include "insights/digest_data.h"

namespace kiru::insights {

// The digest text; it ends right after the charity recipients, without a line
// feed. Never fails.
std::string render_insights_digest(const InsightsDigestData& d);

}  // namespace kiru::insights
