/*
 * Compares the user named by an account with the one named in a marker file and, when they differ,
 * removes the local data before the marker changes. A sign-in enters through isolate_user, which
 * calls check_user_switch; that runs the wipe and stamps the new user. The wipe steps share one
 * report and add a text for each failure, so one failure does not stop the others. A restored
 * session uses stamp_restored_user, which can only write a missing marker. Nothing here locks the
 * files, so callers must serialise these calls.
 */
#include "cloud/user_data.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string_view>

#include "cloud/cloud_state.h"
#include "cloud/session_files.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "relay/relay_state.h"
#include "store/wipe.h"
#include "platform/data_dir.h"
#include "vault/vault_store.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::cloud::user_data"

namespace kiru::cloud {
namespace {

namespace fs = std::filesystem;

// Only the vault entries named here are removed; entries under other names stay.
constexpr std::array<std::string_view, 5> VAULT_KEYS = {
    "teller.app_id", "teller.application_id", "teller.cert_pem", "teller.key_pem",
    "teller.environment"};
// Names directly under the data folder, matched exactly. A new file with per-user content has to
// be added here, or it stays behind for the next user.
constexpr std::array<std::string_view, 13> FILES = {
    "schedules.json",  "playbook.json",        "playbooks.json",    "user_profile.json",
    "installed_skills.json", "skills_backup.json", "learnings.json", "payee_categories.json",
    "mobile.json",     "relay.json",           "relay_token.json",  "gateway_token",
    "device.json"};
constexpr std::array<std::string_view, 4> DATABASES = {"learnings.db", "memory.db", "kiru.db",
                                                        "trace.db"};
// Each database name is joined with each suffix, giving 4 x 3 = 12 paths, such as "kiru.db",
// "kiru.db-shm" and "kiru.db-wal". The last two are SQLite's side files, which can hold rows too.
constexpr std::array<std::string_view, 3> DB_SUFFIXES = {"", "-shm", "-wal"};
constexpr std::array<std::string_view, 7> FOLDERS = {"audit",    "insights", "screenshots",
                                                      "sessions", "user_files", "cache",
                                                      "canvas"};

// The marker is in none of the lists, so the wipe leaves it in place and check_user_switch
// replaces it afterwards.
fs::path marker_path() { return platform::user_data_dir() / ".last_user_id"; }

// The entry itself, links not followed; not_found when nothing is there.
fs::file_type entry_type(const fs::path& p) {
  // The error code overload does not throw. A failure other than absence gives a type that is not
  // not_found, so the file steps still try the removal and report its errno.
  std::error_code ec;
  return fs::symlink_status(p, ec).type();
}

void warn_step(UserWipeReport& report, std::string message) {
  log::warn(LOG_TARGET, "[UserData] {}", message);
  report.failures.push_back(std::move(message));
}

// Removes one listed file (or a link in its place); the errno, or 0.
int remove_entry(const fs::path& p) { return ::unlink(p.c_str()) == 0 ? 0 : errno; }

void wipe_vault(UserWipeReport& report) {
  std::vector<std::string> keys(VAULT_KEYS.begin(), VAULT_KEYS.end());
  if (auto st = vault::vault_entries_remove(keys); !st) {
    warn_step(report, fmt::format("vault wipe failed: {}", st.error()));
  }
}

void wipe_store(UserWipeReport& report) {
  // The names of tables that were not emptied are joined into one text, for example "a, b", so
  // this step adds at most one failure.
  store::WipeReport tables = store::wipe_all_user_tables();
  if (tables.complete()) return;
  std::string names;
  for (const auto& t : tables.failed_tables) {
    if (!names.empty()) names += ", ";
    names += t;
  }
  warn_step(report, fmt::format("teller cache wipe failed: tables not emptied: {}", names));
}

void wipe_files(UserWipeReport& report, const fs::path& dir) {
  for (std::string_view name : FILES) {
    fs::path p = dir / name;
    // A missing file is the wanted end state and is not reported.
    if (entry_type(p) == fs::file_type::not_found) continue;
    if (int err = remove_entry(p)) {
      warn_step(report, fmt::format("failed to remove {}: {}", name, files::os_error(err)));
    }
  }
  for (std::string_view db : DATABASES) {
    for (std::string_view suffix : DB_SUFFIXES) {
      fs::path p = dir / (std::string(db) + std::string(suffix));
      if (entry_type(p) == fs::file_type::not_found) continue;
      if (int err = remove_entry(p)) {
        warn_step(report,
                  fmt::format("failed to remove {}{}: {}", db, suffix, files::os_error(err)));
      }
    }
  }
}

// A listed folder is removed itself, not just emptied. What happens depends on the type of the
// entry found under the name.
void wipe_folders(UserWipeReport& report, const fs::path& dir) {
  for (std::string_view name : FOLDERS) {
    fs::path p = dir / name;
    fs::file_type type = entry_type(p);
    if (type == fs::file_type::not_found) continue;
    std::string error;
    if (type == fs::file_type::directory) {
      // remove_all removes links inside as links; it never enters them.
      std::error_code ec;
      fs::remove_all(p, ec);
      if (ec) error = files::os_error(ec.value());
    } else if (type == fs::file_type::symlink) {
      // Only the link goes; the folder it points to and its contents are kept.
      if (int err = remove_entry(p)) error = files::os_error(err);
    } else {
      // Anything that is neither a folder nor a link is left in place and reported as not a
      // directory.
      error = files::os_error(ENOTDIR);
    }
    if (!error.empty()) {
      warn_step(report, fmt::format("failed to clear dir {}: {}", name, error));
    }
  }
}

}  // namespace

std::optional<std::string> read_last_user_id() {
  auto text = read_file_text(marker_path());
  if (!text) return std::nullopt;
  std::string_view id = text::trim(*text);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

void write_last_user_id(const std::string& user_id) {
  std::error_code ec;
  // The error code is not looked at, because a folder that could not be created makes the write
  // below fail, and that is logged.
  fs::create_directories(marker_path().parent_path(), ec);
  if (auto st = files::replace_file(marker_path(), user_id, 0600); !st) {
    log::warn(LOG_TARGET, "[UserData] failed to write user marker: {}", st.error());
  }
}

std::optional<std::string> extract_user_id(const json::Value& account) {
  if (!account.is_object()) return std::nullopt;
  // The order decides which id wins, and a value that cannot be used falls through to the next
  // key: {"id": "", "user_id": 42} gives "42".
  for (const char* key : {"id", "user_id", "uid", "sub"}) {
    auto it = account.find(key);
    if (it == account.end()) continue;
    if (it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
    // nlohmann keeps non-negative integers as unsigned: both kinds count.
    if (it->is_number_integer()) {
      if (it->is_number_unsigned()) {
        uint64_t u = it->get<uint64_t>();
        // A larger value, such as 9223372036854775808, is not turned into text; the loop moves on
        // to the next key.
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return std::to_string(u);
        }
      } else {
        // Reached only for negative integers, so -5 becomes "-5".
        return std::to_string(it->get<int64_t>());
      }
    }
  }
  auto email = account.find("email");
  if (email != account.end() && email->is_string() &&
      !email->get_ref<const std::string&>().empty()) {
    return email->get<std::string>();
  }
  return std::nullopt;
}

// The steps run in a fixed order, and each runs whatever the earlier ones reported. The caller
// learns of leftovers from the report alone.
UserWipeReport wipe_local_user_data() {
  UserWipeReport report;
  fs::path dir = platform::user_data_dir();
  wipe_vault(report);
  wipe_store(report);
  wipe_files(report, dir);
  wipe_folders(report, dir);
  log::info(LOG_TARGET, "[UserData] Local user data wipe complete");
  return report;
}

std::optional<UserWipeReport> check_user_switch(const json::Value& account) {
  auto user = extract_user_id(account);
  // Without an id there is nothing to compare, so neither the data nor the marker is touched.
  if (!user) {
    log::warn(LOG_TARGET,
              "[UserData] Could not extract user id from account_info; skipping isolation check");
    return std::nullopt;
  }
  auto marker = read_last_user_id();
  if (!marker) {
    // Data made before the first sign-in on this machine is this user's own.
    log::info(LOG_TARGET,
              "[UserData] No prior user marker \u2014 keeping local data and stamping for {}",
              *user);
    write_last_user_id(*user);
    return std::nullopt;
  }
  if (*marker != *user) {
    log::warn(LOG_TARGET,
              "[UserData] User switch detected ({} -> {}). Wiping local user data.", *marker,
              *user);
  } else {
    return std::nullopt;
  }
  // The marker is replaced only after the wipe has run. If the process ends midway, the old marker
  // remains and the next sign-in by the new user starts the wipe again.
  UserWipeReport report = wipe_local_user_data();
  write_last_user_id(*user);
  return report;
}

void stamp_restored_user(const json::Value& account) {
  // An existing marker is kept without comparing it to the account, so a restored session cannot
  // cause a wipe.
  if (read_last_user_id()) return;
  auto user = extract_user_id(account);
  if (!user) return;
  log::info(LOG_TARGET, "[UserData] Stamping initial user marker for restored session");
  write_last_user_id(*user);
}

std::optional<UserWipeReport> isolate_user(CloudSession& session, relay::RelayState& relay,
                                           const json::Value& account) {
  auto report = check_user_switch(account);
  // No report means no wipe ran, so a returning or first user keeps the relay and phone access as
  // they are.
  if (!report) return report;
  {
    // Lock order is CloudState first, then RelayState; code that took them the other way round
    // could deadlock with a sign-in. The inner block frees this lock as soon as the task has been
    // stopped.
    MutexLock lock(relay.mutex);
    relay::stop_relay_task(relay.task);
  }
  session.mobile_enabled = false;
  return report;
}

}  // namespace kiru::cloud

#undef LOG_TARGET
