// How the core talks to the cloud service: one request helper for every cloud
// call, the error-reply message, and the two routines that keep a token pair
// valid. Every function here runs with the CloudState lock held by its caller
// and sends through the session's client; blocking.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/http.h"

namespace kiru::relay {
struct RelayState;
}

namespace kiru::cloud {

// The two base addresses (KIRU_CLOUD_AUTH_URL, KIRU_CLOUD_API_URL), no final "/".
std::string cloud_auth_base_url();
std::string cloud_api_base_url();

struct CloudRequest {
  std::string method = "GET";
  // A path of the cloud contract; "/auth/…" goes to the auth base, the rest to
  // the API base. A path outside the contract is refused as a builder error.
  std::string path;
  std::optional<json::Value> body;    // sent as JSON (keys in byte order)
  std::optional<std::string> bearer;  // "Authorization: Bearer …" only when set
  std::optional<std::chrono::milliseconds> timeout;  // else the client's 30 s
  std::optional<size_t> max_body_bytes;               // else the client's cap
};

// Sends one request through the session's client. Error: the client's own
// failure (message() is the text shown to the user).
platform::http::HttpResult<platform::http::HttpResponse> send_cloud(const CloudSession& session,
                                                                   const CloudRequest& request);

// True when `path` (query excluded) is one the cloud contract knows.
bool is_cloud_contract_path(std::string_view path);

// The body of an error reply as text; empty when it could not be read.
std::string error_body_text(const platform::http::HttpResponse& response);

// "code: message" from an error reply's JSON (message, else detail), or one of
// them alone, else "HTTP {status} {reason}".
std::string cloud_error_message(std::string_view body, int status);

// Checks tokens a browser sign-in delivered against /auth/me; on success runs
// the user-switch check (stopping the previous user's relay after a wipe),
// stores the session, writes "auth.json" and returns {"account":R,"status":"ok"}.
// Error: the client's text, or the reply's `detail` / "HTTP …" text.
Result<json::Value> verify_oauth_tokens(CloudSession& session, relay::RelayState& relay,
                                        const std::string& access_token,
                                        const std::string& refresh_token);

// Exchanges the refresh token for new tokens. True when the session holds new
// tokens, written to "auth.json" (the account record too when /auth/me answers
// with JSON; otherwise the old one stays). False leaves the session as it was;
// clearing it is the caller's decision.
bool refresh_auth_token(CloudSession& session);

// The account-recovery requests: no token, the session untouched. {"status":"ok"}
// on any 2xx (the body is not read); else the service's message, logged.
Result<json::Value> resend_code(const CloudSession& session, const std::string& email,
                                const std::string& purpose);
Result<json::Value> forgot_password(const CloudSession& session, const std::string& email);
Result<json::Value> reset_password(const CloudSession& session, const std::string& email,
                                   const std::string& code, const std::string& new_password);

}  // namespace kiru::cloud
