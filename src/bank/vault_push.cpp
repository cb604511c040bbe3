/*
 * Holds the cloud mutex for the whole push, because the push works on the shared session.
 */
#include "bank/vault_push.h"

#include <mutex>

#include "cloud/cloud_state.h"
#include "cloud/vault_sync_transport.h"

namespace kiru::bank {

void push_vault_after_bank_change(cloud::CloudState& cloud) {
  std::lock_guard lock(cloud.mutex);
  cloud::auto_push_vault(cloud.session);
}

}  // namespace kiru::bank
