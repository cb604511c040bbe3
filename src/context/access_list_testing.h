// For tests only: what access_list.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "context/access_list.h"

namespace kiru::context {

// The keys in byte order of "plugin:{module}|{command}".
std::span<const AccessKey> access_keys();

}  // namespace kiru::context
