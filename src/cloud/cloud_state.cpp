/*
 * Restores the cloud session from three files in the user data directory and writes them back. A
 * file that does not unprotect to a readable record is tried as plain JSON, and accepted settings
 * are written again in protected form, which turns a plain file into a protected one. For
 * auth.json the plain attempt is allowed only while the marker file ".auth_migrated" is absent.
 * The remaining functions read or change single parts of a session the caller has locked.
 */
#include "cloud/cloud_state.h"

#include <chrono>
#include <filesystem>
#include <string_view>

#include "cloud/session_files.h"
#include "cloud/user_data.h"
#include "common/files.h"
#include "common/log.h"
#include "platform/data_dir.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::cloud::cloud_state"

namespace kiru::cloud {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;

fs::path data_file(std::string_view name) { return platform::user_data_dir() / name; }

bool has_text(const std::optional<std::string>& v) { return v && !v->empty(); }

void restore_auth(CloudSession& s) {
  fs::path path = data_file("auth.json");
  auto text = read_file_text(path);
  if (!text) return;
  std::optional<AuthState> record;
  // Both steps must succeed; text that unprotects but does not parse is treated like text that
  // does not unprotect.
  if (auto inner = unprotect_file_text(*text)) {
    if (auto parsed = parse_auth_state(*inner)) record = std::move(*parsed);
  }
  if (!record) {
    std::error_code ec;
    // Only a definite not_found allows the plain attempt. symlink_status does not follow links, so
    // a dangling link counts as present, and so does a look-up that fails for another reason.
    if (fs::symlink_status(data_file(".auth_migrated"), ec).type() !=
        fs::file_type::not_found) {
      log::warn(LOG_TARGET,
                "[Cloud] DPAPI decrypt failed and migration already done \u2014 ignoring "
                "plaintext auth.json");
      return;
    }
    log::info(LOG_TARGET, "[Cloud] DPAPI decrypt failed, trying one-time plaintext migration");
    auto plain = parse_auth_state(*text);
    (void)files::replace_file(data_file(".auth_migrated"), "1", 0600);
    // The marker is written before this check, so text that does not parse uses up the single
    // attempt as well.
    if (!plain) return;
    record = std::move(*plain);
  }
  // A record without an access token restores nothing, not even its refresh token or account, and
  // the file is left as it is.
  if (!record->auth_token) return;
  s.auth_token = std::move(record->auth_token);
  s.refresh_token = std::move(record->refresh_token);
  s.account_info = std::move(record->account_info);
  s.logged_in = true;
  // Runs for records read either way; after a plain read this is what replaces the readable tokens
  // on disk.
  persist_auth_state(s);
  if (s.account_info) stamp_restored_user(*s.account_info);
  log::info(LOG_TARGET, "[Cloud] restored auth from disk");
}

// Reads a protected file, falling back to its text as plain JSON.
template <class Record, class Parse>
std::optional<Record> read_config(std::string_view name, Parse parse, bool log_fallback) {
  auto text = read_file_text(data_file(name));
  if (!text) return std::nullopt;
  // Failure to unprotect or to parse falls through to the plain attempt below.
  if (auto inner = unprotect_file_text(*text)) {
    if (auto parsed = parse(*inner)) return std::move(*parsed);
  }
  if (log_fallback) {
    log::info(LOG_TARGET,
              "[Cloud] DPAPI decrypt failed for relay config, trying plaintext migration");
  }
  auto plain = parse(*text);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

}  // namespace

std::optional<http::HttpClient> build_cloud_client() {
  http::HttpClientConfig config;
  config.timeout = std::chrono::seconds(30);
  if (auto client = http::HttpClient::create(config)) return std::move(*client);
  // The fallback is created without the config above, so the 30-second setting does not apply to
  // it.
  if (auto fallback = http::HttpClient::create()) return std::move(*fallback);
  return std::nullopt;
}

CloudSession restore_cloud_state() {
  CloudSession s;
  s.cloud_client = build_cloud_client();
  restore_auth(s);
  if (auto relay = read_config<RelayConfig>("relay.json", parse_relay_config, true)) {
    s.relay_enabled = relay->enabled;
    s.relay_passphrase = std::move(relay->passphrase);
    // Writes the record back at once, so a file accepted as plain JSON does not stay that way.
    persist_relay_config(s);
    log::info(LOG_TARGET, "[Cloud] restored relay config: enabled={}, has_passphrase={}",
              s.relay_enabled, s.relay_passphrase.has_value());
  }
  if (auto mobile = read_config<MobileConfig>("mobile.json", parse_mobile_config, false)) {
    s.mobile_enabled = mobile->enabled;
    persist_mobile_config(s.mobile_enabled);
    log::info(LOG_TARGET, "[Cloud] restored mobile config: enabled={}", s.mobile_enabled);
  }
  return s;
}

void persist_auth_state(const CloudSession& session) {
  // logged_in is not part of the record; restore_auth sets it again when the record holds an
  // access token.
  AuthState r{session.auth_token, session.refresh_token, session.account_info};
  if (auto st = write_protected_file(data_file("auth.json"), record_text(r)); !st) {
    log::error(LOG_TARGET, "[Cloud] DPAPI protect failed, auth NOT persisted to disk: {}",
               st.error());
  }
}

void persist_relay_config(const CloudSession& session) {
  RelayConfig r{session.relay_enabled, session.relay_passphrase};
  if (auto st = write_protected_file(data_file("relay.json"), record_text(r)); !st) {
    log::error(LOG_TARGET, "[Cloud] DPAPI protect failed for relay config, NOT persisted: {}",
               st.error());
  }
}

void persist_mobile_config(bool enabled) {
  if (auto st = write_protected_file(data_file("mobile.json"), record_text(MobileConfig{enabled}));
      !st) {
    log::error(LOG_TARGET, "[Cloud] DPAPI protect failed for mobile config: {}", st.error());
  }
}

void set_mobile_enabled(CloudSession& session, bool enabled) {
  session.mobile_enabled = enabled;
  // The session changes first and a failed write is only logged, so the flag can hold for this run
  // while the file keeps the old value.
  persist_mobile_config(enabled);
  log::info(LOG_TARGET, "[Cloud] mobile_access_enabled={}", enabled);
}

void delete_auth_file() {
  std::error_code ec;
  // The error_code overload keeps a locked file from throwing; a missing file is not an error to
  // remove().
  fs::remove(data_file("auth.json"), ec);
}

Result<std::string> require_auth_token(const CloudSession& session) {
  if (!has_text(session.auth_token)) return fail("Not logged in \u2014 please sign in first.");
  // Returns a copy, so the caller's token stays valid if the session is later cleared or
  // refreshed.
  return *session.auth_token;
}

void set_pending_oauth_state(CloudSession& session, std::string state) {
  session.pending_oauth_state = std::move(state);
}

// The token alone decides; logged_in is not consulted, so clearing only that flag would not sign
// the user out here.
bool cloud_is_authenticated(const CloudSession& session) { return has_text(session.auth_token); }

json::Value account_status_json(const CloudSession& session) {
  json::Value out = json::Value::object();
  out["authenticated"] = cloud_is_authenticated(session);
  if (cloud_is_authenticated(session)) {
    // The empty object is used only when no record is held; a record holding JSON null goes out as
    // null.
    out["account"] = session.account_info ? *session.account_info : json::Value::object();
  }
  return out;
}

}  // namespace kiru::cloud

#undef LOG_TARGET
