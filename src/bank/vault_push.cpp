#include "bank/vault_push.h"

#include <mutex>

#include "cloud/cloud_state.h"

namespace kiru::bank {

// Vault sync is not part of the program yet, so no sync key can exist and there is
// nothing to push; its auto-push is to be called here with the locked session.
void push_vault_after_bank_change(cloud::CloudState& cloud) { std::lock_guard lock(cloud.mutex); }

}  // namespace kiru::bank
