// The cloud session of the running process, registered once as managed state and
// shared by every command and background task that talks to the cloud service.
// Thread-safe only through `mutex`: hold it for the whole operation that reads or
// changes `session`, including across network requests. The functions below that
// take a session expect the caller to hold that lock.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "platform/http.h"

namespace kiru::relay {
struct RelayState;
}

namespace kiru::cloud {

struct CloudSession {
  // A token counts only when it is a non-empty text.
  std::optional<std::string> auth_token;
  std::optional<std::string> refresh_token;
  // The account record as the cloud gave it; it may hold JSON null.
  std::optional<json::Value> account_info;
  bool logged_in = false;
  // The random state of a browser sign-in in progress.
  std::optional<std::string> pending_oauth_state;
  bool relay_enabled = false;
  std::optional<std::string> relay_passphrase;
  bool mobile_enabled = false;
  // The shared client of the cloud requests (30 s per request); none only when no
  // client at all could be built, and then every request fails as a builder error.
  std::optional<platform::http::HttpClient> cloud_client;
};

struct CloudState {
  std::mutex mutex;
  CloudSession session;  // guarded by mutex
};

// The 30-second client, else the default client, else none.
std::optional<platform::http::HttpClient> build_cloud_client();

// The session restored from "auth.json", "relay.json" and "mobile.json" in the
// data directory, with a new client. Never fails: a file that cannot be used
// leaves its fields at their initial values. Called once, before registration.
CloudSession restore_cloud_state();

// Writers of the three protected files. A protection failure is logged and leaves
// the previous file; a write failure is ignored. No result.
void persist_auth_state(const CloudSession& session);
void persist_relay_config(const CloudSession& session);
void persist_mobile_config(bool enabled);
// Sets the phone-access flag, writes "mobile.json" and logs the change.
void set_mobile_enabled(CloudSession& session, bool enabled);
// Removes "auth.json", ignoring every error. Does not touch the session.
void delete_auth_file();

// The auth token, or "Not logged in — please sign in first.".
Result<std::string> require_auth_token(const CloudSession& session);
void set_pending_oauth_state(CloudSession& session, std::string state);
bool cloud_is_authenticated(const CloudSession& session);
// {"account": account_info or {}, "authenticated": true} with a token, else
// {"authenticated": false}.
json::Value account_status_json(const CloudSession& session);

}  // namespace kiru::cloud
