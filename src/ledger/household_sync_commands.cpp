// The household document to and from the cloud: the store is read before the
// CloudState lock is taken and written after it is released, so cloud commands
// never wait for the store.
#include <mutex>

#include "cloud/cloud_state.h"
#include "cloud/household_sync.h"
#include "ledger/commands.h"
#include "ledger/household_sync.h"
#include "store/store_error.h"

namespace kiru::ledger {

Result<json::Value> household_sync_push(cloud::CloudState& state) {
  json::Value document;
  try {
    document = build_household_sync_payload();
  } catch (const store::StoreError& e) {
    return failf("Failed to build sync payload: {}", e.what());
  }
  std::lock_guard lock(state.mutex);
  return cloud::push_household_sync(state.session, document);
}

Result<json::Value> household_sync_pull(cloud::CloudState& state) {
  Result<json::Value> pulled;
  {
    std::lock_guard lock(state.mutex);
    pulled = cloud::pull_household_sync(state.session);
  }
  if (!pulled) return pulled;
  return merge_household_pull(*pulled);
}

}  // namespace kiru::ledger
