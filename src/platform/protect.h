// Data protection for the current user on this machine, in place of the Windows
// data-protection API. A blob is "KDP1" | nonce(12) | AES-256-GCM ciphertext | tag(16)
// under a random 32-byte per-user key; the associated data binds it to the user id
// and /etc/machine-id. The key is held in the login keyring (Secret Service) when
// the session has one, else in a 0600 file in a 0700 folder outside the data
// directory ($XDG_DATA_HOME/kiru/, else ~/.local/share/kiru/); a file key is moved
// into the keyring once it is there. KIRU_PROTECT_KEY_STORE=file|keyring forces
// one. Where the key is held is decided once per process. Failures read like the
// platform's: "message (os error N)" or "message (0x8009000B)". Safe from any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiru::platform {

// The protected blob of `data`, or an error text. Never returns the plaintext.
Result<std::string> dpapi_protect(std::string_view data);

// The bytes that were protected. Fails with the system-style text when `blob` is
// not a blob, is damaged, or was made by another user or on another machine.
Result<std::string> dpapi_unprotect(std::string_view blob);

// A 32-byte secret for `purpose`, derived from the per-user key and bound to the
// user id and machine id; the same inputs give the same bytes.
Result<std::string> user_secret(std::string_view purpose);

// The folder that holds the per-user key, worked out from the environment now (it
// may not exist yet); nullopt when no home folder is known.
std::optional<std::filesystem::path> protection_key_dir();

namespace testing {
// Forgets where the key is held, as a new process would.
void forget_key_source();
// Makes the read-back after storing a key in the keyring differ.
void fail_keyring_read_back(bool on);
// Pretends to run as another user or on another machine; nullopt restores the real
// value. Affects blobs and secrets made or opened afterwards.
void set_identity(std::optional<uint32_t> uid, std::optional<std::string> machine_id);
}  // namespace testing

}  // namespace kiru::platform
