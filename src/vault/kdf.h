// Passphrase key derivation shared by the legacy vault migration and the vault-sync
// bundles. Stateless; safe from any thread.
#pragma once
#include <string>
#include <string_view>

namespace kiru::vault {

constexpr unsigned PBKDF2_ITERATIONS = 600000;

// The 32-byte key PBKDF2-HMAC-SHA256 gives for `password` (bytes as they are) and
// `salt` at 600,000 iterations. Never fails.
std::string pbkdf2_derive_key(std::string_view password, std::string_view salt);

}  // namespace kiru::vault
