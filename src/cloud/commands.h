// The cloud account commands of the page. Each takes the CloudState lock for its
// whole exchange; see register.cpp for the names.
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::shell {
class Registry;
}
namespace kiru::relay {
struct RelayState;
}

namespace kiru::cloud {

struct CloudState;

void register_cloud_commands(shell::Registry& r);

// Account status and sign-out.
Result<json::Value> cloud_account_status(CloudState& state);
Result<json::Value> cloud_logout(CloudState& state, relay::RelayState& relay);

}  // namespace kiru::cloud
