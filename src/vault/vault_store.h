// The vault store: one process-wide map of text keys to text values, loaded once
// from "vault.enc" and written back whole, encrypted under a key bound to this
// machine and user, after every change. Thread-safe: one blocking lock is held for
// the whole of each operation, file and key work included. An operation that throws
// while holding the lock poisons the store; every later operation then fails with
// "poisoned lock: another task failed inside". While the data-protection key of a
// vault file that is there cannot be had (a locked or missing login keyring), every
// read fails with the key store's own text, e.g. "The login keyring is locked
// (0x8009000B)", and every change with "vault encryption failed: " and that text:
// such a vault is never taken for an empty one.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kiru::vault {

// The value of `key`, or nullopt when it is absent.
Result<std::optional<std::string>> vault_entry_get(std::string_view key);

// Inserts or replaces the entry, then saves. Errors: "vault encryption failed: {}",
// "vault write failed: {}". A failed save keeps the change in memory.
Status vault_entry_set(std::string_view key, std::string_view value);

// Inserts or replaces every entry of `entries` (in order; a later one with the
// same key wins), then saves once: other holders of the lock see all of them or
// none. Errors as vault_entry_set; a failed save keeps the changes in memory.
Status vault_entries_set(const std::vector<std::pair<std::string, std::string>>& entries);
// Removes `key` and saves; true when it was present. An absent key saves nothing.
Result<bool> vault_entry_remove(std::string_view key);

// The keys whose bytes begin with `prefix` (every key for ""), unsorted.
Result<std::vector<std::string>> vault_keys_with_prefix(std::string_view prefix);

// Removes every listed key that is present, then saves, even when none was.
Status vault_entries_remove(const std::vector<std::string>& keys);

// Points the store at `path`, empties the map and loads it again on next use.
// Without it the store uses "vault.enc" in the data directory.
void vault_set_file_path(std::filesystem::path path);

// Supplied by the program that links the store: a per-user secret mixed into the
// machine key, so that a copied file opens only for this user on this machine.
Result<std::string> vault_key_secret();

namespace testing {
// Back to the state of a fresh process: no path, nothing loaded, not poisoned.
void reset();
// Runs `fn` while holding the store's lock (to show what a failure inside does).
void run_locked(const std::function<void()>& fn);
// A file image of `plaintext` under the current machine key, as a save writes it.
Result<std::string> seal_with_machine_key(std::string_view plaintext);
}  // namespace testing

}  // namespace kiru::vault
