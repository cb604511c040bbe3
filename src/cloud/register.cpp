#include "cloud/cloud_state.h"
#include "cloud/commands.h"
#include "relay/relay_state.h"
#include "shell/registry.h"

namespace kiru::cloud {

void register_cloud_commands(shell::Registry& r) {
  r.set<"cloud_account_status", &cloud_account_status>();
  r.set<"cloud_logout", &cloud_logout>();
}

}  // namespace kiru::cloud
