// The merchant key the merchant answers group by; one rule with the spending
// analysis' subscriptions report, so it lives with the analytics.
#pragma once
#include "analytics/merchant_key.h"

namespace kiru::questions {

using analytics::normalize_merchant_key;

}  // namespace kiru::questions
