// The vault-sync key: the user's 32-byte secret for the end-to-end encrypted
// credential bundle, kept in the local vault in protected form and shown to the
// user as "kiru-vk-" followed by base-62 digits, the text typed on another
// device. Thread-safe: generating, storing and the check-and-generate of
// ensure_sync_key are serialised (also across processes sharing the data
// folder), so no caller returns a text that is not the stored key (unless a
// later generate replaced it).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::cloud {

inline constexpr std::string_view SYNC_KEY_ENTRY = "vault_sync.key";
inline constexpr std::string_view SYNC_KEY_PREFIX = "kiru-vk-";
inline constexpr size_t SYNC_KEY_BYTES = 32;

// The base-62 digits of `key` (32 bytes): one "0" per leading zero byte, then
// the big-endian value with no leading zero digit.
std::string encode_sync_key_base62(std::string_view key);

// The 32 bytes of a typed text form. Blanks around the text and after the
// prefix are allowed. Errors: "Vault key must start with 'kiru-vk-'", "Invalid
// base62 character: '{}'", "Invalid vault key length: expected 32 bytes, got {}".
Result<std::string> parse_sync_key_text(std::string_view text);

// Makes, stores and returns a new key's text form, replacing any stored key.
// Errors: the protection's and the vault's texts.
Result<std::string> generate_sync_key();
// Stores `key` (32 bytes), replacing any stored key.
Status store_sync_key(std::string_view key);
// The stored key. Errors: the vault's text, "No vault key stored locally —
// generate one first", the base64 decoder's and the protection's texts,
// "Corrupt vault key: expected 32 bytes, got {}".
Result<std::string> load_sync_key();
// The stored key's text form; nullopt when none is stored (or the vault cannot
// be read). Errors: load_sync_key's.
Result<std::optional<std::string>> sync_key_display();
// The stored key's text form, or a new key's when none is stored.
Result<std::string> ensure_sync_key();
// Whether the vault holds the entry, whatever its value; false on a read error.
bool has_sync_key();

// Commands (no cloud lock): {"has_key"}, {"vault_key"} (generate, ensure),
// {"vault_key": text or null} (display).
Result<json::Value> vault_has_key();
Result<json::Value> vault_generate_key();
Result<json::Value> vault_ensure_key();
Result<json::Value> vault_get_key_display();

}  // namespace kiru::cloud
