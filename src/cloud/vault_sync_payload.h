// The local ends of the credential sync: this device's bank credentials read out
// of the vault into a payload, and a payload written into the vault with its
// secrets protected again for this user. Thread-safe: applying holds the
// enrollment-list lock, and writes its four entries in one vault operation.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "cloud/vault_sync_bundle.h"
#include "common/result.h"

namespace kiru::cloud {

// The bank credentials of the vault and the payee categories file. Errors: the
// vault's text, "No Teller app_id in vault", "No Teller cert in vault", "No
// Teller key in vault", the decoder's, protection's and UTF-8 texts, "Invalid
// enrollments JSON: {}", "Bad base64 in access_token for enrollment '{}': {}".
// Enrollments without a token are skipped with a warning.
Result<VaultSyncPayload> collect_sync_payload();

// Replaces the app id, certificate, key and enrollment list with the payload's.
// Every value is prepared (every secret protected) before anything is written,
// so a failure changes nothing. The payee categories are not written.
Status apply_sync_payload(const VaultSyncPayload& payload);

// The same with `protect` in place of the data protection (tests make it fail).
using ProtectFn = std::function<Result<std::string>(std::string_view)>;
Status apply_sync_payload(const VaultSyncPayload& payload, const ProtectFn& protect);

}  // namespace kiru::cloud
