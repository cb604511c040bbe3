// The vault store's machine key also carries the data-protection layer's per-user
// secret: host and user names alone are easy to reproduce on another machine.
#include "platform/protect.h"
#include "vault/vault_store.h"

namespace kiru::vault {

Result<std::string> vault_key_secret() { return platform::user_secret("vault.enc"); }

}  // namespace kiru::vault
