// The one place where a change of the bank credentials or enrollments is offered
// to vault sync. Thread-safe: it takes the cloud session's lock for the push.
#pragma once

namespace kiru::cloud {
struct CloudState;
}

namespace kiru::bank {

// Locks `cloud` and pushes the vault to the user's cloud bundle when vault sync
// is set up; logs its own failures and never fails towards the caller.
void push_vault_after_bank_change(cloud::CloudState& cloud);

}  // namespace kiru::bank
