// The page's command of the community merchant exchange. See register.cpp for
// the name.
#pragma once
#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}
namespace kiru::cloud {
struct CloudState;
}

namespace kiru::intel {

// One exchange under the CloudState lock, held throughout; always {"ok": true}
// (what failed is only logged).
Result<json::Value> merchant_intel_sync(cloud::CloudState& state);

void register_intel_commands(commands::Registry& r);

}  // namespace kiru::intel
