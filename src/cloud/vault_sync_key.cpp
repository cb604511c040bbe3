/*
 * Creates, stores, reads and converts the vault-sync key. In the vault the key is base64 of a
 * protected blob; towards the user it is the prefix plus base-62 digits, and the encoder and
 * parser here are exact inverses for 32-byte keys. Functions that write the key take the sync-key
 * lock and call the _locked helpers, while plain reads take no lock. Raw key bytes returned to a
 * caller are plaintext, which that caller has to wipe.
 */
#include "cloud/vault_sync_key.h"

#include <mutex>
#include <vector>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/file_lock.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/data_dir.h"
#include "platform/protect.h"
#include "vault/vault_store.h"

#define LOG_TARGET "kiru::cloud::vault_sync_key"

namespace kiru::cloud {
namespace {

// A digit's position is its value, so this order must agree with base62_value; changing either one
// makes key texts already written down unreadable.
constexpr std::string_view BASE62_DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Orders generate, store and ensure's check-and-generate, in this process and
// (through a lock file beside the vault) across processes sharing the folder.
std::mutex& sync_key_mutex() {
  static std::mutex m;
  return m;
}
// The caller keeps the returned object in a named variable until its work is done, because the
// lock lasts only as long as that object.
files::StoreLock lock_sync_key() {
  return files::StoreLock(sync_key_mutex(), platform::user_data_dir() / "vault_sync.key.lock");
}

// Upper and lower case are different digits: 'Z' is 35, 'a' is 36 and 'z' is 61. Anything else
// gives -1.
int base62_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

// The caller must hold the sync-key lock. The length is not checked here; load_sync_key refuses a
// stored key that is not 32 bytes.
Status store_key_locked(std::string_view key) {
  auto blob = platform::dpapi_protect(key);
  if (!blob) return fail(std::move(blob.error()));
  return vault::vault_entry_set(SYNC_KEY_ENTRY, base64::encode(*blob));
}

// The caller must hold the sync-key lock. The text is returned only once the key is stored; if
// storing fails, the text is wiped too, so nobody is shown a key the vault does not hold.
Result<std::string> generate_locked() {
  std::string key = crypto::random_bytes(SYNC_KEY_BYTES);
  std::string text = std::string(SYNC_KEY_PREFIX) + encode_sync_key_base62(key);
  auto stored = store_key_locked(key);
  crypto::secure_wipe(key);
  if (!stored) {
    crypto::secure_wipe(text);
    return fail(std::move(stored.error()));
  }
  log::info(LOG_TARGET, "[VaultSync] Generated new vault key");
  return text;
}

}  // namespace

std::string encode_sync_key_base62(std::string_view key) {
  // Leading zero bytes add nothing to the number, so they are counted apart and written as one '0'
  // each; without them the parser could not restore the length.
  size_t zeros = 0;
  while (zeros < key.size() && key[zeros] == '\0') ++zeros;
  std::vector<unsigned> digits;  // least significant first
  for (unsigned char b : key) {
    unsigned carry = b;
    // Multiplies the number so far by 256 and adds the byte. For bytes 01 00, the first gives
    // digits {1}; the second makes 256, which leaves 8 and carries 4, so the digits are {8, 4} and
    // the text is "48".
    for (unsigned& d : digits) {
      unsigned value = d * 256 + carry;
      d = value % 62;
      carry = value / 62;
    }
    while (carry > 0) {
      digits.push_back(carry % 62);
      carry /= 62;
    }
  }
  std::string out(zeros, '0');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += BASE62_DIGITS[*it];
  return out;
}

Result<std::string> parse_sync_key_text(std::string_view text) {
  std::string_view t = text::trim(text);
  if (!t.starts_with(SYNC_KEY_PREFIX)) return fail("Vault key must start with 'kiru-vk-'");
  std::string_view digits = text::trim(t.substr(SYNC_KEY_PREFIX.size()));
  std::vector<unsigned> bytes;  // least significant first, no leading zero byte
  for (size_t i = 0; i < digits.size();) {
    int v = base62_value(digits[i]);
    if (v < 0) {
      // Quotes the whole character rather than its first byte, so the message stays readable for
      // non-ASCII input; a length of 0 falls back to one byte.
      size_t len = text::char_len_at(digits, i);
      return failf("Invalid base62 character: '{}'", digits.substr(i, len == 0 ? 1 : len));
    }
    unsigned carry = static_cast<unsigned>(v);
    // The reverse step, times 62 plus the digit: "48" starts as {4}, then 4 * 62 + 8 = 256 leaves
    // byte 0 and carries 1, giving 01 00 once reversed.
    for (unsigned& b : bytes) {
      unsigned value = b * 62 + carry;
      b = value & 0xFF;
      carry = value >> 8;
    }
    while (carry > 0) {
      bytes.push_back(carry & 0xFF);
      carry >>= 8;
    }
    ++i;
  }
  size_t zeros = 0;
  while (zeros < digits.size() && digits[zeros] == '0') ++zeros;
  std::string key(zeros, '\0');
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) key += static_cast<char>(*it);
  // Catches missing or surplus digits: the prefix alone gives 0 bytes, and one extra leading '0'
  // on a valid text gives 33.
  if (key.size() != SYNC_KEY_BYTES) {
    size_t got = key.size();
    crypto::secure_wipe(key);
    return failf("Invalid vault key length: expected 32 bytes, got {}", got);
  }
  return key;
}

// Replaces the stored key without asking. A bundle sealed under the old key does not open with the
// new one.
Result<std::string> generate_sync_key() {
  auto lock = lock_sync_key();
  return generate_locked();
}

Status store_sync_key(std::string_view key) {
  auto lock = lock_sync_key();
  return store_key_locked(key);
}

Result<std::string> load_sync_key() {
  auto stored = vault::vault_entry_get(SYNC_KEY_ENTRY);
  if (!stored) return fail(std::move(stored.error()));
  if (!stored->has_value()) return fail("No vault key stored locally \u2014 generate one first");
  auto blob = base64::decode(**stored);
  if (!blob) return fail(std::move(blob.error()));
  auto key = platform::dpapi_unprotect(*blob);
  if (!key) return fail(std::move(key.error()));
  if (key->size() != SYNC_KEY_BYTES) {
    size_t got = key->size();
    crypto::secure_wipe(*key);
    return failf("Corrupt vault key: expected 32 bytes, got {}", got);
  }
  return std::move(*key);
}

Result<std::optional<std::string>> sync_key_display() {
  auto stored = vault::vault_entry_get(SYNC_KEY_ENTRY);
  if (!stored) return fail(std::move(stored.error()));
  // Absence is tested here because load_sync_key reports it as an error; a failed vault read is
  // still returned as an error, not as nullopt.
  if (!stored->has_value()) return std::optional<std::string>();
  auto key = load_sync_key();
  if (!key) return fail(std::move(key.error()));
  std::string text = std::string(SYNC_KEY_PREFIX) + encode_sync_key_base62(*key);
  crypto::secure_wipe(*key);
  return std::optional<std::string>(std::move(text));
}

Result<std::string> ensure_sync_key() {
  auto lock = lock_sync_key();
  auto shown = sync_key_display();
  if (!shown) return fail(std::move(shown.error()));
  if (*shown) return std::move(**shown);
  // Calls the _locked helper because this thread already holds the mutex, and generate_sync_key
  // would lock it again. A read failure has returned above, so an unreadable vault does not lead
  // to a replacement key.
  return generate_locked();
}

bool has_sync_key() {
  auto stored = vault::vault_entry_get(SYNC_KEY_ENTRY);
  return stored && stored->has_value();
}

Result<json::Value> vault_has_key() {
  // A vault that cannot be read is not one without a key.
  auto stored = vault::vault_entry_get(SYNC_KEY_ENTRY);
  if (!stored) return fail(std::move(stored.error()));
  return json::Value{{"has_key", stored->has_value()}};
}

Result<json::Value> vault_generate_key() {
  auto text = generate_sync_key();
  if (!text) return fail(std::move(text.error()));
  return json::Value{{"vault_key", std::move(*text)}};
}

Result<json::Value> vault_ensure_key() {
  auto text = ensure_sync_key();
  if (!text) return fail(std::move(text.error()));
  return json::Value{{"vault_key", std::move(*text)}};
}

Result<json::Value> vault_get_key_display() {
  auto text = sync_key_display();
  if (!text) return fail(std::move(text.error()));
  if (!*text) return json::Value{{"vault_key", nullptr}};
  return json::Value{{"vault_key", std::move(**text)}};
}

}  // namespace kiru::cloud

#undef LOG_TARGET
