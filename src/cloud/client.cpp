/*
 * Sends requests to the cloud service and keeps the session's token pair current. Requests go
 * through send_cloud, which checks the path against the contract, picks the base address and uses
 * the session's client; a failed exchange comes back as an error, while an HTTP error status is
 * still a response that the caller must test. verify_oauth_tokens and refresh_auth_token build on
 * it: both leave the tokens alone until a usable reply has arrived, then store the new ones and
 * write the auth file.
 */
#include "cloud/client.h"

#include <array>

#include "cloud/user_data.h"
#include "common/log.h"
#include "platform/endpoints.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::cloud::client"

namespace kiru::cloud {
namespace {

namespace http = platform::http;

// substr clamps the length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// One non-empty path segment after `prefix`, optionally followed by `suffix`.
bool segment_route(std::string_view path, std::string_view prefix, std::string_view suffix) {
  if (!starts_with(path, prefix)) return false;
  std::string_view rest = path.substr(prefix.size());
  if (!suffix.empty()) {
    if (!rest.ends_with(suffix)) return false;
    rest.remove_suffix(suffix.size());
  }
  // For "/marketplace/listings/42/reviews" with the suffix "/reviews", "42" is left and matches.
  // Without a suffix, "42/reviews" is left and its slash rejects it.
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

// Gives local refusals the same error type as the client's own failures, so callers handle both in
// one branch.
http::HttpError builder_error(std::string what) {
  http::HttpError e;
  e.kind = http::HttpError::Kind::Builder;
  e.message = "builder error: " + what;
  return e;
}

std::string http_status_message(int status) { return "HTTP " + http::status_text(status); }

}  // namespace

std::string cloud_auth_base_url() { return platform::endpoints::cloud_auth_url(); }
std::string cloud_api_base_url() { return platform::endpoints::cloud_api_url(); }

bool is_cloud_contract_path(std::string_view path) {
  // Without a '?', find gives npos and the whole path is kept. Only this local view is cut;
  // send_cloud still sends the query.
  path = path.substr(0, path.find('?'));
  static constexpr std::array<std::string_view, 19> EXACT = {
      "/auth/me", "/auth/refresh", "/auth/login", "/auth/register", "/auth/verify-email",
      "/auth/resend-code", "/auth/forgot-password", "/auth/reset-password", "/vault/sync",
      "/api/v1/household/sync", "/marketplace/search", "/marketplace/purchases",
      "/marketplace/checkout", "/marketplace/install", "/developer/balance",
      "/developer/stripe/onboard", "/connect/refresh", "/intel/pull", "/intel/contribute"};
  for (std::string_view p : EXACT) {
    if (path == p) return true;
  }
  return segment_route(path, "/auth/", "") ||  // the browser sign-in page of a provider
         segment_route(path, "/marketplace/listings/", "") ||
         segment_route(path, "/marketplace/listings/", "/reviews") ||
         segment_route(path, "/developer/listings/", "") ||
         segment_route(path, "/developer/submissions/", "");
}

http::HttpResult<http::HttpResponse> send_cloud(const CloudSession& session,
                                                const CloudRequest& request) {
  if (!is_cloud_contract_path(request.path)) {
    return std::unexpected(builder_error("not a cloud service path: " + request.path));
  }
  if (!session.cloud_client) return std::unexpected(builder_error("no HTTP client"));
  http::HttpRequest req;
  req.method = request.method;
  // The bases have no final slash and each contract path starts with one, so plain joining gives a
  // well-formed address.
  req.url = (starts_with(request.path, "/auth/") ? cloud_auth_base_url() : cloud_api_base_url()) +
            request.path;
  if (request.body) {
    req.body = json::dump(*request.body);
    req.headers.add("Content-Type", "application/json");
  }
  if (request.bearer) req.headers.add("Authorization", "Bearer " + *request.bearer);
  req.timeout = request.timeout;
  req.max_body_bytes = request.max_body_bytes;
  return session.cloud_client->send(req);
}

std::string error_body_text(const http::HttpResponse& response) {
  auto text = response.text();
  return text ? *text : std::string();
}

std::string cloud_error_message(std::string_view body, int status) {
  auto parsed = json::parse(body);
  if (!parsed) return http_status_message(status);
  auto code = json::opt_string(*parsed, "code");
  auto message = json::opt_string(*parsed, "message");
  // "detail" is read only when "message" gave nothing: a code "E1" with only a detail "Bad"
  // becomes "E1: Bad".
  if (!message) message = json::opt_string(*parsed, "detail");
  if (code && message) return *code + ": " + *message;
  if (code) return *code;
  if (message) return *message;
  return http_status_message(status);
}

Result<json::Value> verify_oauth_tokens(CloudSession& session, relay::RelayState& relay,
                                        const std::string& access_token,
                                        const std::string& refresh_token) {
  log::info(LOG_TARGET, "[Cloud] oauth_login: verifying tokens with cloud API");
  // The token under test is passed explicitly, because the session may still hold an earlier
  // sign-in's token at this point.
  auto res = send_cloud(session,
                        {"GET", "/auth/me", std::nullopt, access_token, std::nullopt, std::nullopt});
  if (!res) return fail(res.error().message);
  if (!res->is_success()) {
    auto body = json::parse(error_body_text(*res));
    // Only "detail" is taken from the reply here; a "code" or "message" is not shown, unlike in
    // cloud_error_message.
    std::optional<std::string> detail = body ? json::opt_string(*body, "detail") : std::nullopt;
    std::string message = detail ? *detail : http_status_message(res->status());
    log::error(LOG_TARGET, "[Cloud] oauth_login: verification failed: {}", message);
    return fail(message);
  }
  auto account = res->json();
  if (!account) return fail(account.error().message);
  log::info(LOG_TARGET, "[Cloud] oauth_login: verified");
  // The user-switch check runs while the session still holds the previous values. The new tokens
  // and account are stored only after it, and the file is written last, from the complete session.
  isolate_user(session, relay, *account);
  session.auth_token = access_token;
  session.refresh_token = refresh_token;
  session.logged_in = true;
  session.account_info = *account;
  persist_auth_state(session);
  return json::Value{{"account", *account}, {"status", "ok"}};
}

bool refresh_auth_token(CloudSession& session) {
  if (!session.refresh_token || session.refresh_token->empty()) {
    log::info(LOG_TARGET, "[Cloud] no refresh token available");
    return false;
  }
  log::info(LOG_TARGET, "[Cloud] attempting token refresh");
  // The caller holds the session lock throughout, so this request and the account request below
  // are limited to 8 and 5 seconds instead of the client's 30.
  auto res = send_cloud(session, {"POST", "/auth/refresh",
                                  json::Value{{"refresh_token", *session.refresh_token}},
                                  std::nullopt, std::chrono::seconds(8), std::nullopt});
  if (!res) {
    log::warn(LOG_TARGET, "[Cloud] token refresh request failed: {}", res.error().message);
    return false;
  }
  if (!res->is_success()) {
    log::warn(LOG_TARGET, "[Cloud] token refresh returned {}", http::status_text(res->status()));
    return false;
  }
  auto reply = res->json();
  if (!reply) return false;
  // A present "access_token" hides "token", whatever it holds.
  const json::Value* access = json::find(*reply, "access_token");
  if (!access) access = json::find(*reply, "token");
  if (!access || !access->is_string()) return false;
  std::string new_access = access->get<std::string>();
  std::optional<std::string> new_refresh = json::opt_string(*reply, "refresh_token");

  // From here on the function returns true, so the checks that can reject the reply must stay
  // above this line.
  session.auth_token = new_access;
  // A reply without a refresh token, or with an empty one, keeps the current token, so the next
  // refresh still has something to send.
  if (new_refresh && !new_refresh->empty()) session.refresh_token = std::move(*new_refresh);

  // The rotated pair is kept whatever the account request does: the old refresh
  // token may already be spent.
  auto me = send_cloud(session, {"GET", "/auth/me", std::nullopt, new_access,
                                 std::chrono::seconds(5), std::nullopt});
  // An error status here, even 401, does not undo the refresh; it only leaves the account record
  // as it was.
  if (me && me->is_success()) {
    if (auto account = me->json()) session.account_info = std::move(*account);
  }
  session.logged_in = true;
  persist_auth_state(session);
  log::info(LOG_TARGET, "[Cloud] token refresh succeeded");
  return true;
}

}  // namespace kiru::cloud

#undef LOG_TARGET
