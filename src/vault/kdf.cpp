/*
 * Fixes the iteration count and key length, so equal inputs give equal keys.
 */
#include "vault/kdf.h"

#include "common/crypto.h"

namespace kiru::vault {

std::string pbkdf2_derive_key(std::string_view password, std::string_view salt) {
  return crypto::pbkdf2_sha256(password, salt, PBKDF2_ITERATIONS, 32);
}

}  // namespace kiru::vault
