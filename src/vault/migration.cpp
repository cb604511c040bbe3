/*
 * Copies the entries of an encrypted legacy JSON file into the vault. The passphrase is unwrapped
 * first, a key is derived from it and the file's own salt, and the decrypted object is flattened
 * to dotted keys. Keys the vault lacks are then set one by one, and the old file is renamed. A
 * return before the copy loop leaves that file in place, so the next start tries again.
 */
#include "vault/migration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/crypto.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/data_dir.h"
#include "platform/protect.h"
#include "vault/kdf.h"
#include "vault/vault_store.h"

namespace kiru::vault {
namespace {

namespace fs = std::filesystem;

constexpr size_t SALT_LEN = 32;
// The file is laid out as salt, nonce, then sealed text.
constexpr size_t HEADER_LEN = SALT_LEN + crypto::AES256GCM_NONCE_LEN;

// {"a":{"b":1,"c":"x"}} gives "a.b" = "1" and "a.c" = "x". When two members reach the same key the
// later one wins: a literal "a.b" sorts after "a" and replaces the nested value.
void flatten_into(const std::string& key, const json::Value& value,
                  std::map<std::string, std::string>& out) {
  if (value.is_string()) {
    out.insert_or_assign(key, value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    // nlohmann keeps members in byte order of their names.
    for (const auto& [name, member] : value.items()) flatten_into(key + "." + name, member, out);
  } else {
    out.insert_or_assign(key, json::dump(value));
  }
}

Result<std::string> load_passphrase(const fs::path& path) {
  auto blob = files::read_file(path);
  if (!blob) return failf("read: {}", blob.error());
  auto plain = platform::dpapi_unprotect(*blob);
  if (!plain) return failf("DPAPI unprotect: {}", plain.error());
  if (auto bad = text::utf8_error(*plain)) {
    crypto::secure_wipe(*plain);
    return failf("UTF-8: {}", *bad);
  }
  return std::move(*plain);
}

// `file` must be longer than HEADER_LEN, because substr throws when it starts past the end. The
// key and the plaintext are wiped as soon as they have been used, on failure too.
Result<json::Value> decrypt_legacy(const std::string& file, const std::string& passphrase) {
  std::string key = pbkdf2_derive_key(passphrase, std::string_view(file).substr(0, SALT_LEN));
  auto plain = crypto::aes256gcm_open(key, std::string_view(file).substr(SALT_LEN, crypto::AES256GCM_NONCE_LEN),
                                      std::string_view(file).substr(HEADER_LEN));
  crypto::secure_wipe(key);
  // Authentication fails alike for a wrong key and for altered bytes, so the text only suggests
  // the passphrase.
  if (!plain) return fail("decryption failed (wrong passphrase?)");
  auto parsed = json::parse_or_error(*plain);
  crypto::secure_wipe(*plain);
  if (!parsed) return failf("JSON parse: {}", parsed.error());
  if (!parsed->is_object()) {
    return failf("JSON parse: invalid type: {}, expected a map", parsed->type_name());
  }
  return std::move(*parsed);
}

}  // namespace

std::map<std::string, std::string> flatten_legacy_vault_json(const json::Value& object) {
  std::map<std::string, std::string> out;
  if (!object.is_object()) return out;
  for (const auto& [name, value] : object.items()) flatten_into(name, value, out);
  return out;
}

void migrate_legacy_vault_json() {
  const fs::path dir = platform::user_data_dir();
  // Done before the early returns, so the vault has its path even when there is nothing to
  // migrate.
  vault_set_file_path(dir / "vault.enc");

  const fs::path legacy = dir / "vault.json";
  const fs::path passphrase_file = dir / ".vault_passphrase";
  std::error_code ec;
  if (!fs::exists(legacy, ec) || !fs::exists(passphrase_file, ec)) return;

  auto file = files::read_file(legacy);
  if (!file) {
    log::eprintln("vault migration: failed to read vault.json: {}", file.error());
    return;
  }
  // A file of exactly HEADER_LEN bytes holds no sealed text, so it is refused too.
  if (file->size() <= HEADER_LEN) {
    log::stderr_line("vault migration: vault.json too short, skipping");
    return;
  }
  auto passphrase = load_passphrase(passphrase_file);
  if (!passphrase) {
    log::eprintln("vault migration: failed to load passphrase: {}", passphrase.error());
    return;
  }
  auto object = decrypt_legacy(*file, *passphrase);
  // Wiped before the result is looked at, so both outcomes are covered.
  crypto::secure_wipe(*passphrase);
  if (!object) {
    log::eprintln("vault migration: failed to decrypt vault.json: {}", object.error());
    return;
  }
  if (object->empty()) {
    log::stderr_line("vault migration: old vault is empty, skipping");
    return;
  }

  size_t migrated = 0;
  for (const auto& [key, value] : flatten_legacy_vault_json(*object)) {
    auto existing = vault_entry_get(key);
    if (!existing) {
      log::eprintln("vault migration: failed to check key '{}': {}", key, existing.error());
      // One key's failure does not stop the others.
      continue;
    }
    if (*existing) continue;  // the vault's own value wins
    if (auto st = vault_entry_set(key, value); !st) {
      log::eprintln("vault migration: failed to set key '{}': {}", key, st.error());
      continue;
    }
    ++migrated;
  }
  if (migrated > 0) {
    log::eprintln("vault migration: migrated {} keys from vault.json to vault.enc", migrated);
  }

  fs::path done = legacy;
  // Only ".json" is replaced, which turns "vault.json" into "vault.json.migrated".
  done.replace_extension("json.migrated");
  // Without the rename, a key later deleted from the vault would be copied back at the next start.
  fs::rename(legacy, done, ec);
  if (ec) log::eprintln("vault migration: failed to rename vault.json: {}", files::os_error(ec.value()));
}

}  // namespace kiru::vault
