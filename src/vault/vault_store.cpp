#include "vault/vault_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>

#include "common/crypto.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/process_state.h"
#include "common/text.h"
#include "common/time.h"

namespace kiru::vault {
namespace {

namespace fs = std::filesystem;

// Build-time settings of the machine key.
constexpr std::string_view KEY_LABEL = "kiru-vault";          // 10 characters
constexpr std::string_view KEY_SEPARATOR = "::";              // 2 characters
constexpr std::string_view HOST_FALLBACK = "localhost";       // 9 characters
constexpr std::string_view USER_FALLBACK = "kiru-user";       // 9 characters
constexpr std::string_view KEY_SALT = "kiru.vault.salt.v1";   // 18 characters
constexpr uint32_t KEY_ITERATIONS = 100000;

constexpr const char* POISONED = "poisoned lock: another task failed inside";

struct State {
  std::optional<fs::path> path_override;
  bool loaded = false;
  std::map<std::string, std::string> entries;
  // A vault file that existed but could not be read, opened or parsed; it is moved
  // aside before the first save would replace it.
  std::optional<fs::path> unreadable;
  // The version of the file the map was loaded from or last saved as; another
  // process's save changes it, and the map is loaded again.
  files::FileStamp stamp;
  // Why the file that is there could not be opened: its key was not to be had
  // (a locked or missing keyring). Nothing is loaded then; the next use tries again.
  std::optional<std::string> key_error;
  bool poisoned = false;
};

std::mutex g_mutex;
State g_state;

// Holds the lock; marks the store poisoned when left by an exception.
class Locked {
 public:
  Locked() : lock_(g_mutex), exceptions_(std::uncaught_exceptions()) {}
  ~Locked() {
    if (std::uncaught_exceptions() > exceptions_) g_state.poisoned = true;
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

// ---- files ----------------------------------------------------------------

struct ReadOutcome {
  std::string bytes;
  int error = 0;
};

ReadOutcome read_file(const fs::path& path) {
  ReadOutcome out;
  out.error = files::read_file_errno(path, out.bytes);
  return out;
}

// Missing folders are created closed to other users.
void create_folders(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  create_folders(dir.parent_path());
  ::mkdir(dir.c_str(), 0700);
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// ---- paths ------------------------------------------------------------------

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

fs::path vault_file_path() {
  if (g_state.path_override) return *g_state.path_override;
  // The data directory's rule, without creating it.
  auto base = env_text("USERPROFILE");
  if (!base) base = env_text("HOME");
  return fs::path(base.value_or(".")) / ".kiru" / "vault.enc";
}

fs::path backup_path_of(fs::path path) { return path.replace_extension("enc.bak"); }

fs::path vault_read_path() {
  fs::path path = vault_file_path();
  if (file_exists(path)) return path;
  fs::path former = path.parent_path() / "vault.json";
  if (file_exists(former)) return former;
  return path;
}

// ---- key and image ----------------------------------------------------------

Result<std::string> machine_key() {
  auto secret = vault_key_secret();
  if (!secret) return fail(secret.error());
  std::string host = env_text("COMPUTERNAME")
                         .or_else([] { return env_text("HOSTNAME"); })
                         .value_or(std::string(HOST_FALLBACK));
  std::string user = env_text("USERNAME")
                         .or_else([] { return env_text("USER"); })
                         .value_or(std::string(USER_FALLBACK));
  std::string password;
  password += KEY_LABEL;
  password += KEY_SEPARATOR;
  password += host;
  password += KEY_SEPARATOR;
  password += user;
  password += KEY_SEPARATOR;
  password += crypto::hex_encode(*secret);
  crypto::secure_wipe(*secret);
  std::string key = crypto::pbkdf2_sha256(password, KEY_SALT, KEY_ITERATIONS, 32);
  crypto::secure_wipe(password);
  return key;
}

// Opens a file image with the key: the plaintext, or nullopt.
std::optional<std::string> open_image(std::string_view key, std::string_view image) {
  auto opened = crypto::aes256gcm_open(key, image.substr(0, crypto::AES256GCM_NONCE_LEN), image.substr(crypto::AES256GCM_NONCE_LEN));
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

// A JSON object whose values are all strings.
std::optional<std::map<std::string, std::string>> parse_entries(std::string_view plain) {
  auto value = json::parse(plain);
  if (!value || !value->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto& [k, v] : value->items()) {
    if (!v.is_string()) return std::nullopt;
    out.emplace(k, v.get_ref<const std::string&>());
  }
  return out;
}

// Reads, opens and parses one file; nullopt on any failure.
std::optional<std::map<std::string, std::string>> load_backup(const fs::path& path,
                                                              const Result<std::string>& key) {
  if (!key) return std::nullopt;
  auto read = read_file(path);
  if (read.error != 0 || read.bytes.size() <= crypto::AES256GCM_NONCE_LEN) return std::nullopt;
  auto plain = open_image(*key, read.bytes);
  if (!plain) return std::nullopt;
  auto entries = parse_entries(*plain);
  crypto::secure_wipe(*plain);
  return entries;
}

// ---- load and save ------------------------------------------------------------

void load_once() {
  State& s = g_state;
  if (s.loaded) return;
  s.loaded = true;
  fs::path read_path = vault_read_path();
  // Only the vault file itself is replaced by a save; a former-name file is not.
  bool saved_over = read_path == vault_file_path();
  s.stamp = files::file_stamp(read_path);

  auto read = read_file(read_path);
  if (read.error != 0) {
    if (read.error != ENOENT && saved_over && file_exists(read_path)) s.unreadable = read_path;
    return;
  }
  if (read.bytes.size() <= crypto::AES256GCM_NONCE_LEN) return;

  auto key = machine_key();
  if (!key) {
    // Without its key the file is not empty, only closed for now.
    s.key_error = key.error();
    s.loaded = false;
    return;
  }
  std::optional<std::string> plain = open_image(*key, read.bytes);
  if (plain) {
    auto entries = parse_entries(*plain);
    crypto::secure_wipe(*plain);
    if (entries) {
      s.entries = std::move(*entries);
    } else if (saved_over) {
      s.unreadable = read_path;
    }
  } else {
    log::stderr_line("vault: decryption failed, attempting backup recovery");
    if (auto entries = load_backup(backup_path_of(read_path), key)) {
      s.entries = std::move(*entries);
      log::stderr_line("vault: recovered from backup");
    } else {
      log::stderr_line("vault: backup recovery also failed, starting with empty vault");
      if (saved_over) s.unreadable = read_path;
    }
  }
  crypto::secure_wipe(*key);
}

// Moves an unreadable vault file to "<name>.unreadable-<UTC time>" so a save never
// destroys secrets that merely failed to open here.
Status keep_unreadable_aside() {
  State& s = g_state;
  if (!s.unreadable) return ok();
  fs::path from = *s.unreadable;
  if (!file_exists(from)) {
    s.unreadable.reset();
    return ok();
  }
  auto now = std::chrono::floor<std::chrono::seconds>(time::now());
  std::string stem =
      fmt::format("{}.unreadable-{}", from.string(), date::format("%Y%m%dT%H%M%SZ", now));
  fs::path to;
  if (const int err = files::move_aside(from, stem, 1, to); err != 0) {
    return failf("vault write failed: could not move unreadable {} aside: {}", from.string(),
                 files::os_error(err));
  }
  s.unreadable.reset();
  log::stderr_line(fmt::format("vault: unreadable vault file kept as {}", to.string()));
  return ok();
}

Status save_file() {
  State& s = g_state;
  json::Value object = json::Value::object();
  for (const auto& [k, v] : s.entries) object[k] = v;
  std::string plain = json::dump(object);

  auto key = machine_key();
  if (!key) {
    crypto::secure_wipe(plain);
    return failf("vault encryption failed: {}", key.error());
  }
  std::string nonce;
  try {
    nonce = crypto::random_bytes(crypto::AES256GCM_NONCE_LEN);
  } catch (const std::exception& e) {
    crypto::secure_wipe(plain);
    crypto::secure_wipe(*key);
    return failf("vault encryption failed: {}", e.what());
  }
  auto sealed = crypto::aes256gcm_seal(*key, nonce, plain);
  crypto::secure_wipe(plain);
  crypto::secure_wipe(*key);
  if (!sealed) return failf("vault encryption failed: {}", sealed.error());
  std::string image = nonce + *sealed;

  fs::path path = vault_file_path();
  create_folders(path.parent_path());
  if (auto st = keep_unreadable_aside(); !st) return st;
  if (file_exists(path)) {
    auto previous = read_file(path);
    if (previous.error == 0) files::replace_file_errno(backup_path_of(path), previous.bytes);
  }
  if (int err = files::replace_file_errno(path, image); err != 0) {
    return failf("vault write failed: {}", files::os_error(err));
  }
  s.stamp = files::file_stamp(path);
  return ok();
}

enum class Access { Read, Write };

// Runs `op` under the lock, and the lock shared with other processes, with the map
// loaded from the newest file. A file whose key cannot be had fails every
// operation with the key store's text (after "vault encryption failed: " for a
// write) and runs nothing.
template <class Op>
auto with_vault(Access access, Op op) -> decltype(op()) {
  Locked locked;
  if (g_state.poisoned) return fail(POISONED);
  // Without a lock file (its folder cannot be made) no save can succeed either;
  // reads still go on.
  auto shared = files::FileLock::acquire(vault_file_path());
  if (g_state.loaded && files::file_stamp(vault_read_path()) != g_state.stamp) {
    g_state.loaded = false;
    g_state.entries.clear();
    g_state.unreadable.reset();
  }
  g_state.key_error.reset();
  load_once();
  if (g_state.key_error) {
    if (access == Access::Write) return failf("vault encryption failed: {}", *g_state.key_error);
    return fail(*g_state.key_error);
  }
  return op();
}

}  // namespace

Result<std::optional<std::string>> vault_entry_get(std::string_view key) {
  return with_vault(Access::Read, [&]() -> Result<std::optional<std::string>> {
    auto it = g_state.entries.find(std::string(key));
    if (it == g_state.entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  });
}

Status vault_entry_set(std::string_view key, std::string_view value) {
  return with_vault(Access::Write, [&]() -> Status {
    g_state.entries.insert_or_assign(std::string(key), std::string(value));
    return save_file();
  });
}

Status vault_entries_set(const std::vector<std::pair<std::string, std::string>>& entries) {
  return with_vault(Access::Write, [&]() -> Status {
    for (const auto& [key, value] : entries) g_state.entries.insert_or_assign(key, value);
    return save_file();
  });
}

Result<bool> vault_entry_remove(std::string_view key) {
  return with_vault(Access::Write, [&]() -> Result<bool> {
    if (g_state.entries.erase(std::string(key)) == 0) return false;
    if (auto st = save_file(); !st) return fail(st.error());
    return true;
  });
}

Result<std::vector<std::string>> vault_keys_with_prefix(std::string_view prefix) {
  return with_vault(Access::Read, [&]() -> Result<std::vector<std::string>> {
    std::vector<std::string> keys;
    for (const auto& [k, v] : g_state.entries) {
      if (k.starts_with(prefix)) keys.push_back(k);
    }
    return keys;
  });
}

Status vault_entries_remove(const std::vector<std::string>& keys) {
  return with_vault(Access::Write, [&]() -> Status {
    for (const auto& k : keys) g_state.entries.erase(k);
    return save_file();
  });
}

void vault_set_file_path(std::filesystem::path path) {
  Locked locked;
  if (g_state.poisoned) return;
  g_state.path_override = std::move(path);
  g_state.loaded = false;
  g_state.entries.clear();
  g_state.unreadable.reset();
}

namespace testing {

void reset() {
  std::lock_guard lock(g_mutex);
  g_state = State{};
}

const bool VAULT_STATE_REGISTERED = process_state::add(&reset);

void run_locked(const std::function<void()>& fn) {
  Locked locked;
  fn();
}

Result<std::string> seal_with_machine_key(std::string_view plaintext) {
  auto key = machine_key();
  if (!key) return fail(key.error());
  std::string nonce = crypto::random_bytes(crypto::AES256GCM_NONCE_LEN);
  auto sealed = crypto::aes256gcm_seal(*key, nonce, plaintext);
  if (!sealed) return fail(sealed.error());
  return nonce + *sealed;
}

}  // namespace testing

}  // namespace kiru::vault
