/*
 * Seals and opens byte strings with AES-256-GCM under one per-user key, and derives per-purpose
 * secrets from the same key. Sealing, opening and deriving all ask user_key() for the key. The
 * first call that can settle it fixes for the process whether the login keyring or the key file
 * holds the key, while errors that leave the question open are returned and the next call looks
 * again. identity() goes into both the associated data and the derived secrets, so another uid or
 * machine id makes old blobs fail to open and changes the secrets. One mutex guards the key
 * source, another the test identity.
 */
#include "platform/protect.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include "common/crypto.h"
#include "common/files.h"
#include "common/log.h"
#include "common/process_state.h"
#include "common/text.h"
#include "platform/protect_keyring.h"

#define LOG_TARGET "kiru::platform::protect"

namespace kiru::platform {
namespace {

namespace fs = std::filesystem;

// Leads each blob and also goes into the associated data, so the format mark is authenticated
// together with the ciphertext.
constexpr std::string_view MAGIC = "KDP1";
// With the 4-byte mark, the shortest blob accepted is 4 + 12 + 16 = 32 bytes, which is what
// sealing empty data gives.
constexpr size_t NONCE_LEN = 12;
constexpr size_t TAG_LEN = 16;
constexpr size_t KEY_LEN = 32;
constexpr uint64_t MAX_DATA_LEN = 4294967295ULL;
constexpr const char* KEY_FILE = "protect.key";

std::unexpected<std::string> fail_os(int code) { return fail(files::os_error(code)); }

// ---- identity --------------------------------------------------------------

std::mutex g_identity_mu;
// Set through testing::set_identity(); empty means the real value. Both are read under one lock,
// so identity() sees a matching pair.
std::optional<uint32_t> g_uid_override;
std::optional<std::string> g_machine_override;

// Takes the first non-blank first line of the two files, trimmed; an unreadable or blank file
// passes on to the next. When neither gives an id the result is empty, and identity() carries on
// with an empty machine part instead of failing.
std::string read_machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto text = files::read_file(path);
    if (!text) continue;
    std::string_view first_line = *text;
    // Without a line feed find() gives npos, and substr() then keeps the whole text.
    first_line = first_line.substr(0, first_line.find('\n'));
    std::string id(text::trim(first_line));
    if (!id.empty()) return id;
  }
  return {};
}

// Read once and kept, so a machine id that changes while the process runs does not split its blobs
// between two identities.
const std::string& real_machine_id() {
  static const std::string id = read_machine_id();
  return id;
}

// The text every blob and secret is bound to.
std::string identity() {
  uint32_t uid;
  std::string machine;
  {
    std::lock_guard lock(g_identity_mu);
    uid = g_uid_override.value_or(static_cast<uint32_t>(::getuid()));
    machine = g_machine_override.value_or(real_machine_id());
  }
  // For uid 1000 and machine id "abc" this gives "uid=1000", a zero byte, then "machine=abc". A
  // change to this layout would make existing blobs impossible to open and alter every user
  // secret.
  std::string out = "uid=";
  out += std::to_string(uid);
  out.push_back('\0');
  out += "machine=";
  out += machine;
  return out;
}

// Not stored in the blob: opening rebuilds it from the current identity, so a different user or
// machine shows up as a failed tag.
std::string associated_data() {
  std::string aad(MAGIC);
  aad.push_back('\0');
  aad += identity();
  return aad;
}

// ---- per-user key ----------------------------------------------------------

std::optional<fs::path> key_dir() {
  // Only an absolute XDG_DATA_HOME counts; a relative or empty one is passed over for HOME.
  // XDG_DATA_HOME=/data gives /data/kiru, while HOME=/home/u alone gives
  // /home/u/.local/share/kiru.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / "kiru";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home) / ".local" / "share" / "kiru";
  // Last resort when HOME is unset or empty. The strings behind `found` live in `buf`, so the path
  // has to be built before this function returns.
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir) / ".local" / "share" / "kiru";
  }
  return std::nullopt;
}

// The key folder exists, is ours and is closed to others.
Status ensure_key_dir(const fs::path& dir) {
  // An error from creating the parents is not looked at: if they are missing, mkdir() below fails
  // and its errno is the one returned.
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  // The mode is given at creation, so a new folder is at no moment open to others. An existing one
  // is accepted here and judged by the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail_os(errno);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return fail_os(errno);
  if (!S_ISDIR(st.st_mode)) return fail_os(ENOTDIR);
  // Another user's folder is refused, because its owner could replace the key file in it.
  if (st.st_uid != ::geteuid()) return fail_os(EACCES);
  // A folder that is too open is tightened, not refused: 0755 & 077 leaves 055, so it is set to
  // 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail_os(errno);
  return ok();
}

// Reads the key file; nullopt when it does not exist.
Result<std::optional<std::string>> read_key(const fs::path& path) {
  // O_NOFOLLOW turns a symbolic link at this path into an error. The checks below use fstat() on
  // the open descriptor, so they concern the very file that is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Only a missing file counts as "no key". Other failures stay errors, otherwise a caller would
    // make a new key beside one it merely could not read.
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail_os(errno);
  }
  struct stat st;
  int err = 0;
  std::string key(KEY_LEN, '\0');
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    err = EACCES;
  } else if (st.st_size != static_cast<off_t>(KEY_LEN)) {
    err = EBADMSG;  // damaged; never replaced, or every blob made under it is lost
  } else {
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    size_t got = 0;
    // read() may return fewer bytes than asked or be interrupted, so this goes on until all 32 are
    // in; an early end of the file counts as damage.
    while (got < KEY_LEN) {
      ssize_t n = ::read(fd, key.data() + got, KEY_LEN - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = n < 0 ? errno : EBADMSG;
        break;
      }
      got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  if (err != 0) {
    // Part of the key may already be in the buffer.
    crypto::secure_wipe(key);
    return fail_os(err);
  }
  return std::optional<std::string>(std::move(key));
}

// Writes a fresh key under a temporary name and links it into place, so two
// processes racing to create it agree on one key.
Result<std::string> create_key(const fs::path& dir, const fs::path& path) {
  std::string key;
  try {
    key = crypto::random_bytes(KEY_LEN);
  } catch (const std::exception&) {
    return fail_os(EIO);
  }
  std::string tmpl = (dir / ".protect.key.XXXXXX").string();
  // Made in the key folder itself, because link() works only within one file system.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail_os(errno);
  ::fchmod(fd, 0600);
  int err = files::write_all(fd, key);
  // Synced before linking, so the final name does not come to stand for a key whose bytes could
  // still be lost in a crash.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  // link() fails with EEXIST when the name is taken, where rename() would replace the file; this
  // is what lets the first process win.
  if (err == 0 && ::link(tmpl.c_str(), path.c_str()) != 0) err = errno;
  ::unlink(tmpl.c_str());
  // Another process linked its key first. Ours has sealed nothing yet, so it is dropped and the
  // winner's key is read and used.
  if (err == EEXIST) {
    crypto::secure_wipe(key);
    auto existing = read_key(path);
    if (!existing) return fail(existing.error());
    if (!*existing) return fail_os(ENOENT);
    return std::move(**existing);
  }
  if (err != 0) {
    crypto::secure_wipe(key);
    return fail_os(err);
  }
  return key;
}

// Reads the key file on each call, making the folder and the key when they are missing.
// create_key() is reached only when read_key() reports no file, not when it fails.
Result<std::string> file_key() {
  auto dir = key_dir();
  if (!dir) return fail_os(ENOENT);
  if (auto st = ensure_key_dir(*dir); !st) return fail(st.error());
  fs::path path = *dir / KEY_FILE;
  auto existing = read_key(path);
  if (!existing) return fail(existing.error());
  if (*existing) return std::move(**existing);
  return create_key(*dir, path);
}

// ---- where the key is held ----------------------------------------------

enum class KeySource { file, keyring };

// user_key() holds this for its whole run, file and bus work included, so threads arriving
// together wait for one decision instead of each making a key.
std::mutex g_source_mu;
std::optional<KeySource> g_source;  // decided once per process
std::string g_keyring_key;          // the key, once the keyring holds it
bool g_fail_read_back = false;

// The caller holds g_source_mu. When it decides for the keyring it must also fill g_keyring_key
// before unlocking, since later calls hand out that copy without a check.
void decide(KeySource source, std::string_view why, bool quiet = false) {
  g_source = source;
  if (quiet) {
    log::debug(LOG_TARGET, "[Protect] Key held in the {}", why);
  } else {
    log::info(LOG_TARGET, "[Protect] Key held in the {}", why);
  }
}

// The key file's path, existing or not.
std::optional<fs::path> key_file_path() {
  auto dir = key_dir();
  if (!dir) return std::nullopt;
  return *dir / KEY_FILE;
}

// The key file's key, without creating one; nullopt when there is no file.
Result<std::optional<std::string>> existing_file_key() {
  // An unknown home folder counts as "no file" here, so the keyring can still be used; file_key()
  // treats it as an error.
  auto path = key_file_path();
  if (!path) return std::optional<std::string>{};
  return read_key(*path);
}

// Writes the moved key file over, then unlinks it.
Status erase_key_file(const fs::path& path) {
  // Opened without O_TRUNC, so the zeros go over the existing bytes. fsync() comes before unlink()
  // because the system need not write out the data of a file that is already gone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail_os(errno);
  int err = files::write_all(fd, std::string(KEY_LEN, '\0'));
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err == 0 && ::unlink(path.c_str()) != 0) err = errno;
  if (err != 0) return fail_os(err);
  return ok();
}

std::string keyring_error(keyring::State state) {
  switch (state) {
    case keyring::State::locked:
      return "The login keyring is locked (0x8009000B)";
    case keyring::State::timed_out:
      return "The login keyring did not answer in time (0x800705B4)";
    case keyring::State::unavailable:
      return "No login keyring is available (0x80090016)";
    default:
      return "The login keyring could not be used (0x80090020)";
  }
}

// Stores `key` in the keyring and reads it back: found only when the copy matches.
keyring::State keep_in_keyring(const std::string& key, std::string& why) {
  // A state other than found is passed on unchanged, so user_key() can tell a locked or slow
  // keyring from other failures.
  auto stored = keyring::store_key(key);
  if (stored.state != keyring::State::found) {
    why = stored.detail.empty() ? keyring_error(stored.state) : stored.detail;
    return stored.state;
  }
  // A reported success is not enough: the caller may erase the key file next, so an equal copy has
  // to come back first.
  auto back = keyring::find_key();
  if (back.state == keyring::State::found && g_fail_read_back) back.key[0] ^= 0x01;
  bool same = back.state == keyring::State::found && crypto::constant_time_equals(back.key, key);
  crypto::secure_wipe(back.key);
  if (same) return keyring::State::found;
  why = "the key read back differs";
  return keyring::State::failed;
}

// A key file left beside the keyring's key by a move that stopped before unlinking.
void finish_interrupted_move(const std::string& key) {
  // A missing or unreadable file ends this quietly, since the keyring's key is already in use.
  // Only an equal file is erased; a different one stays, because blobs may have been sealed under
  // it.
  auto path = key_file_path();
  if (!path) return;
  auto existing = read_key(*path);
  if (!existing || !*existing) return;
  if (crypto::constant_time_equals(**existing, key)) {
    if (auto st = erase_key_file(*path); !st) {
      log::warn(LOG_TARGET, "[Protect] The moved key file could not be removed: {}", st.error());
    }
  } else {
    log::warn(LOG_TARGET, "[Protect] A key file other than the keyring's key is kept at {}",
              path->string());
  }
  crypto::secure_wipe(**existing);
}

Result<std::string> user_key() {
  std::lock_guard lock(g_source_mu);
  // Once decided, a keyring key is served from memory without a bus call, while a file key is read
  // from disk again.
  if (g_source == KeySource::keyring) return std::string(g_keyring_key);
  if (g_source == KeySource::file) return file_key();

  const char* mode = std::getenv("KIRU_PROTECT_KEY_STORE");
  std::string_view want = mode ? mode : "";
  if (want == "file") {
    decide(KeySource::file, "key file (KIRU_PROTECT_KEY_STORE=file)");
    return file_key();
  }
  // Unset and empty both mean automatic choice. An unknown word is an error and decides nothing,
  // so a misspelt setting does not silently pick a place.
  if (!want.empty() && want != "keyring") {
    return fail("KIRU_PROTECT_KEY_STORE must be file or keyring (0x80070057)");
  }
  bool forced = want == "keyring";

  auto found = keyring::find_key();
  switch (found.state) {
    case keyring::State::found:
      g_keyring_key = std::move(found.key);
      decide(KeySource::keyring, "login keyring");
      finish_interrupted_move(g_keyring_key);
      return std::string(g_keyring_key);
    case keyring::State::unavailable:
      // When the keyring is not forced, the key file is used for the rest of the process, even if
      // a keyring service appears later.
      if (forced) return fail(keyring_error(found.state));
      // A run with no session bus at all (a server, a test) has nothing to be told.
      decide(KeySource::file, "key file (no Secret Service)", found.detail == keyring::NO_BUS);
      return file_key();
    // The keyring answered and holds no usable key, the one case in which a key is moved into it
    // or made for it.
    case keyring::State::absent:
      break;
    default:
      // Never a new key here: it would orphan every blob made under the held one.
      if (!found.detail.empty()) log::warn(LOG_TARGET, "[Protect] {}", found.detail);
      return fail(keyring_error(found.state));
  }

  auto existing = existing_file_key();
  if (!existing) return fail(existing.error());
  std::string why;
  if (*existing) {
    std::string key = std::move(**existing);
    if (keep_in_keyring(key, why) == keyring::State::found) {
      // Reached only after an equal copy was read back. A failed removal is just logged, as the
      // keyring already has the key. The path is known here, since a key was read from it.
      if (auto st = erase_key_file(*key_file_path()); !st) {
        log::warn(LOG_TARGET, "[Protect] The moved key file could not be removed: {}", st.error());
      }
      g_keyring_key = key;
      decide(KeySource::keyring, "login keyring (moved from the key file)");
      return key;
    }
    log::warn(LOG_TARGET, "[Protect] The key could not be moved into the login keyring ({}); "
              "the key file is kept", why);
    // With the keyring forced, the file's key is not handed out, though the file stays in place.
    if (forced) {
      crypto::secure_wipe(key);
      return fail(keyring_error(keyring::State::failed));
    }
    decide(KeySource::file, "key file (the move into the keyring failed)");
    return key;
  }

  std::string key;
  try {
    key = crypto::random_bytes(KEY_LEN);
  } catch (const std::exception&) {
    return fail_os(EIO);
  }
  auto kept = keep_in_keyring(key, why);
  if (kept == keyring::State::found) {
    g_keyring_key = key;
    decide(KeySource::keyring, "login keyring");
    return key;
  }
  crypto::secure_wipe(key);
  log::warn(LOG_TARGET, "[Protect] The login keyring did not keep a new key ({})", why);
  // Both states can pass, so nothing is decided and the next call tries again; choosing the file
  // here would bind the process to it over a brief hindrance.
  if (kept == keyring::State::locked || kept == keyring::State::timed_out) {
    return fail(keyring_error(kept));
  }
  if (forced) return fail(keyring_error(keyring::State::failed));
  // A key the keyring may still hold after a failed read-back orphans nothing: no
  // blob was made under it.
  decide(KeySource::file, "key file (the keyring did not keep a new key)");
  return file_key();
}

std::string too_large() {
  return fmt::format("input too large for DPAPI (>{} bytes)", MAX_DATA_LEN);
}

}  // namespace

std::optional<fs::path> protection_key_dir() { return key_dir(); }

Result<std::string> dpapi_protect(std::string_view data) {
  if (data.size() > MAX_DATA_LEN) return fail(too_large());
  auto key = user_key();
  if (!key) return fail(key.error());
  std::string nonce;
  try {
    // Fresh for each blob, since GCM loses its protection when a key meets the same nonce twice.
    // Sealing the same data again therefore gives a different blob.
    nonce = crypto::random_bytes(NONCE_LEN);
  } catch (const std::exception&) {
    crypto::secure_wipe(*key);
    return fail_os(EIO);
  }
  auto sealed = crypto::aes256gcm_seal(*key, nonce, data, associated_data());
  // Wiped before the result is checked, so success and failure are both covered.
  crypto::secure_wipe(*key);
  if (!sealed) return fail_os(EIO);
  std::string blob;
  // The sealed part already includes the tag: 100 bytes of data give 4 + 12 + 116 = 132.
  blob.reserve(MAGIC.size() + nonce.size() + sealed->size());
  blob += MAGIC;
  blob += nonce;
  blob += *sealed;
  return blob;
}

Result<std::string> dpapi_unprotect(std::string_view blob) {
  if (blob.size() > MAX_DATA_LEN) return fail(too_large());
  // Checked before the key is fetched, so input that is no blob does not reach the keyring. The
  // length test also keeps the substr() calls below in range.
  if (blob.size() < MAGIC.size() + NONCE_LEN + TAG_LEN || blob.substr(0, MAGIC.size()) != MAGIC) {
    return fail_os(EINVAL);
  }
  auto key = user_key();
  if (!key) return fail(key.error());
  auto nonce = blob.substr(MAGIC.size(), NONCE_LEN);
  auto opened = crypto::aes256gcm_open(*key, nonce, blob.substr(MAGIC.size() + NONCE_LEN),
                                       associated_data());
  crypto::secure_wipe(*key);
  // A wrong key, another identity and damaged bytes all fail the same tag check and cannot be told
  // apart here.
  if (!opened) return fail_os(EBADMSG);
  return std::move(*opened);
}

Result<std::string> user_secret(std::string_view purpose) {
  auto key = user_key();
  if (!key) return fail(key.error());
  // The HMAC input is a fixed label, the purpose and the identity, parted by zero bytes. Changing
  // any of it changes the secrets callers already rely on.
  std::string info = "kiru user secret";
  info.push_back('\0');
  info += purpose;
  info.push_back('\0');
  info += identity();
  std::string secret = crypto::hmac_sha256(*key, info);
  crypto::secure_wipe(*key);
  return secret;
}

namespace testing {
// Drops only what this process remembers; the keyring item and the key file stay, and the next
// user_key() looks for them again.
void forget_key_source() {
  std::lock_guard lock(g_source_mu);
  g_source.reset();
  crypto::secure_wipe(g_keyring_key);
  g_keyring_key.clear();
}

void fail_keyring_read_back(bool on) {
  std::lock_guard lock(g_source_mu);
  g_fail_read_back = on;
}

void set_identity(std::optional<uint32_t> uid, std::optional<std::string> machine_id) {
  std::lock_guard lock(g_identity_mu);
  g_uid_override = uid;
  g_machine_override = std::move(machine_id);
}

// The constant exists so that the registration runs during static initialisation. The reset
// restores the real identity and drops the remembered key.
const bool IDENTITY_STATE_REGISTERED = process_state::add([] {
  set_identity(std::nullopt, std::nullopt);
  forget_key_source();
});
}  // namespace testing

}  // namespace kiru::platform

#undef LOG_TARGET
