/*
 * Runs one community merchant exchange with the cloud session locked, so requests and merge see
 * one unchanging session.
 */
#include "intel/commands.h"

#include <mutex>

#include "cloud/cloud_state.h"
#include "intel/exchange.h"

namespace kiru::intel {

Result<json::Value> merchant_intel_sync(cloud::CloudState& state) {
  std::lock_guard lock(state.mutex);
  sync_community_merchants(state.session);
  return json::Value{{"ok", true}};
}

}  // namespace kiru::intel
