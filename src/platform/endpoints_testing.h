// For tests only: what endpoints.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "platform/endpoints.h"

namespace kiru::platform::endpoints {

// The update manifest ("…/update.json").
std::string update_feed_url();

}  // namespace kiru::platform::endpoints
