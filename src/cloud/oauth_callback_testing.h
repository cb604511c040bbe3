// For tests only: what oauth_callback.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "cloud/oauth_callback.h"

namespace kiru::cloud {

// The page the browser is shown on success, whole.
std::string oauth_success_page();

}  // namespace kiru::cloud
