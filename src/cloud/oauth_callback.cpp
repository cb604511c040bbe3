/*
 * Answers the browser's requests during one sign-in and turns a matching callback into a single
 * result. The server started at the end calls handle_oauth_callback for a connection: it reads the
 * request head, refuses foreign hosts and origins, answers preflights and the icon, and passes
 * callbacks to answer_oauth_callback. There the state is compared before any other parameter is
 * used, and tokens or an error go out through the shared result. Refused requests deliver nothing,
 * so the attempt goes on waiting for the right one.
 */
#include "cloud/oauth_callback.h"
#include "cloud/oauth_callback_testing.h"

#include <utility>

#include "cloud/client.h"
#include "common/crypto.h"
#include "common/html.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/loopback.h"
#include "platform/one_result_server.h"
#include "platform/url.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::cloud::oauth_callback"

namespace kiru::cloud {
namespace {

namespace loopback = platform::loopback;

// Bounds what one connection can make the server hold. A longer request is not refused for its
// size: its first 8192 bytes are handled as the request.
constexpr size_t OAUTH_REQUEST_CAP = 8192;

constexpr std::string_view OAUTH_204 = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
constexpr std::string_view OAUTH_404 = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
constexpr std::string_view OAUTH_400 = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
// The length counts the bytes of "State mismatch (403)", 20, and has to change with that text.
constexpr std::string_view OAUTH_403 =
    "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 20\r\n\r\nState mismatch (403)";

// Browsers may refuse to close a tab that no script opened, so the page tries several ways at 250,
// 900 and 1800 ms; at 2600 ms, after the last try, the text tells the user to close it.
constexpr std::string_view SUCCESS_PAGE = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Kiru - Login Successful</title>
<style>
  html, body { margin: 0; padding: 0; height: 100%; }
  body {
    font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif;
    display: flex; align-items: center; justify-content: center; min-height: 100vh;
    background: linear-gradient(135deg, #0f172a, #1e293b); color: #e2e8f0;
  }
  .card {
    text-align: center; padding: 3rem 2.5rem; background: rgba(255, 255, 255, 0.05);
    border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 1rem; max-width: 400px;
  }
  .icon { margin-bottom: 1.25rem; }
  h1 { font-size: 1.5rem; font-weight: 600; margin: 0 0 0.5rem; }
  .text { color: #94a3b8; font-size: 0.95rem; line-height: 1.5; margin: 0; }
  #status { margin: 1.5rem 0 0; font-size: 0.85rem; color: #64748b; }
</style>
</head>
<body>
<div class="card">
  <svg class="icon" width="64" height="64" viewBox="0 0 24 24" fill="none" stroke="#10b981" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
    <path d="M3.85 8.62a4 4 0 0 1 4.78-4.77 4 4 0 0 1 6.74 0 4 4 0 0 1 4.78 4.78 4 4 0 0 1 0 6.74 4 4 0 0 1-4.77 4.78 4 4 0 0 1-6.75 0 4 4 0 0 1-4.78-4.77 4 4 0 0 1 0-6.76Z"/>
    <path d="m9 12 2 2 4-4"/>
  </svg>
  <h1>Login Successful</h1>
  <p class="text">You're now signed into Kiru.</p>
  <p id="status">Closing this tab...</p>
</div>
<script>
(function () {
  var status = document.getElementById("status");
  status.textContent = "Closing this tab...";
  function tryClose() {
    try { window.close(); } catch (e) {}
    try { self.close(); } catch (e) {}
    try { window.open(window.location.href, "_self"); window.close(); } catch (e) {}
    try { window.open("about:blank", "_self").close(); } catch (e) {}
  }
  [250, 900, 1800].forEach(function (ms) { setTimeout(tryClose, ms); });
  setTimeout(function () {
    status.textContent = "If this browser blocked auto-close, you can close this tab and return to Kiru.";
  }, 2600);
})();
</script>
</body>
</html>
)";

// Ends inside the open message paragraph, which FAILURE_PAGE_TAIL closes: the two parts make a
// whole page only with the escaped message between them.
constexpr std::string_view FAILURE_PAGE_HEAD = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Kiru - Login Failed</title>
<style>
  html, body { margin: 0; padding: 0; height: 100%; }
  body {
    font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif;
    display: flex; align-items: center; justify-content: center; min-height: 100vh;
    background: linear-gradient(135deg, #111827, #1f2937); color: #e5e7eb;
  }
  .card {
    text-align: center; padding: 3rem 2.5rem; background: rgba(255, 255, 255, 0.05);
    border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 1rem; max-width: 420px;
  }
  .icon { margin-bottom: 1.25rem; }
  h1 { font-size: 1.5rem; font-weight: 600; margin: 0 0 0.75rem; }
  .message { color: #cbd5e1; font-size: 0.95rem; line-height: 1.5; margin: 0; }
  .hint { margin: 1.25rem 0 0; font-size: 0.85rem; color: #94a3b8; }
</style>
</head>
<body>
<div class="card">
  <svg class="icon" width="64" height="64" viewBox="0 0 24 24" fill="none" stroke="#f59e0b" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
    <circle cx="12" cy="12" r="10"/>
    <line x1="12" y1="8" x2="12" y2="13"/>
    <line x1="12" y1="16" x2="12.01" y2="16"/>
  </svg>
  <h1>Login Not Completed</h1>
  <p class="message">)";

constexpr std::string_view FAILURE_PAGE_TAIL = R"(</p>
  <p class="hint">You can close this tab and return to Kiru.</p>
</div>
</body>
</html>
)";

std::string html_answer(std::string_view status_line, std::string_view page) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
      "Content-Length: {}\r\n\r\n{}",
      status_line, page.size(), page);
}

// The origin ("https://host[:port]") of the cloud's sign-in pages, the only site
// whose pages may call this server from a browser.
std::string auth_origin() {
  auto url = platform::parse_url(cloud_auth_base_url());
  if (!url) return {};
  const bool default_port = (url->scheme == "https" && url->port == 443) ||
                            (url->scheme == "http" && url->port == 80);
  std::string origin = url->scheme + "://" + url->host;
  if (!default_port) origin += ":" + std::to_string(url->port);
  return origin;
}

// Answers the question a browser asks before its real request. A page from a public site that
// calls a loopback address may need the private-network permission as well as the origin's;
// without it such a browser drops the call.
std::string preflight_answer(std::string_view origin) {
  return fmt::format(
      "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: {}\r\n"
      "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: *\r\n"
      "Access-Control-Allow-Private-Network: true\r\nConnection: close\r\n\r\n",
      origin);
}

// What a connection's handler needs to know of its attempt. It is filled once, when the port is
// known, and the handlers take it as const; the result is shared, so it lives as long as its last
// holder.
struct OAuthShared {
  uint16_t port = 0;
  // An empty value refuses every callback, since it would otherwise match a callback that carries
  // no state.
  std::string expected_state;
  std::string origin;
  std::shared_ptr<loopback::OneResult<OAuthCallbackResult>> result;
};

void deliver(const OAuthShared& shared, OAuthCallbackResult result) {
  shared.result->deliver(std::move(result));
}

// Reads until the head has arrived, the cap is reached or the peer stops sending.
// Nothing when a read failed (the deadline passed): such a peer gets no answer.
std::optional<std::string> read_request_head(loopback::Connection& conn) {
  std::string buffer;
  buffer.reserve(OAUTH_REQUEST_CAP);
  while (buffer.size() < OAUTH_REQUEST_CAP) {
    // Asks for no more than the room left, for example 192 bytes when 8000 are held, so the buffer
    // stays within the cap.
    auto n = conn.read_some(buffer, OAUTH_REQUEST_CAP - buffer.size());
    if (!n) return std::nullopt;
    // A body is not waited for: all that is used stands in the request line and headers.
    if (*n == 0 || buffer.find("\r\n\r\n") != std::string::npos) break;
  }
  return buffer;
}

void answer_oauth_callback(loopback::Connection& conn, std::string_view target,
                           const OAuthShared& shared) {
  auto params = loopback::parse_query_params(target);
  auto value = [&params](const char* key) -> std::string {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  };
  // A callback must name this attempt: without the state anyone on the machine
  // could hand the app tokens of their choosing.
  if (!crypto::constant_time_equals(value("state"), shared.expected_state) ||
      shared.expected_state.empty()) {
    log::error(LOG_TARGET, "[OAuthCallback] CSRF state mismatch — rejecting callback");
    (void)conn.write_all(OAUTH_403);
    // Nothing is delivered, so a stray callback does not use up the one result.
    return;
  }
  if (params.contains("error")) {
    std::string description = value("error_description");
    std::string message =
        description.empty() ? "OAuth error: " + value("error") : std::move(description);
    (void)conn.write_all(html_answer("400 Bad Request", oauth_failure_page(message)));
    (void)conn.shutdown_send();
    deliver(shared, OAuthCallbackError{std::move(message)});
    return;
  }
  OAuthTokens tokens{value("access_token"), value("refresh_token")};
  (void)conn.write_all(html_answer("200 OK", SUCCESS_PAGE));
  (void)conn.shutdown_send();
  // Without an access token nothing is handed on and the receiver keeps waiting; a missing refresh
  // token passes as an empty text.
  if (!tokens.access_token.empty()) deliver(shared, std::move(tokens));
}

void handle_oauth_callback(loopback::Connection& conn, const OAuthShared& shared) {
  auto read = read_request_head(conn);
  if (!read) return;
  const std::string request = text::lossy_utf8(*read);
  if (!request.empty()) {
    const std::string_view origins[] = {shared.origin};
    // Checked before the method, so a preflight from another origin gets no permission either. An
    // empty request has no headers to check.
    if (!loopback::is_loopback_request_from(request, shared.port, origins)) {
      log::warn(LOG_TARGET, "[OAuthCallback] request for another host or origin — rejecting");
      (void)conn.write_all(OAUTH_403);
      return;
    }
  }
  const auto [method, target] = loopback::request_line(request);
  if (method == "OPTIONS") {
    (void)conn.write_all(preflight_answer(shared.origin));
  } else if (method != "GET" && method != "POST") {
    (void)conn.write_all(OAUTH_400);
  } else if (target == "/favicon.ico") {
    (void)conn.write_all(OAUTH_204);
  } else if (target.starts_with("/auth/callback")) {
    answer_oauth_callback(conn, target, shared);
  } else {
    (void)conn.write_all(OAUTH_404);
  }
}

}  // namespace

std::string oauth_success_page() { return std::string(SUCCESS_PAGE); }

std::string oauth_failure_page(std::string_view message) {
  std::string page(FAILURE_PAGE_HEAD);
  // The message can come straight from the callback's query; escaped, it shows as text and cannot
  // add markup.
  page += html::html_escape(message);
  page += FAILURE_PAGE_TAIL;
  return page;
}

Result<OAuthCallbackServer> start_oauth_callback_server(std::string expected_state,
                                                        uint64_t timeout_secs) {
  OAuthCallbackOptions options;
  // Capped at a day: 86400 s is 86,400,000 ms, while a huge count would overflow on the way to
  // milliseconds.
  options.lifetime = std::chrono::seconds(std::min<uint64_t>(timeout_secs, 86400));
  return start_oauth_callback_server(std::move(expected_state), options);
}

Result<OAuthCallbackServer> start_oauth_callback_server(std::string expected_state,
                                                        const OAuthCallbackOptions& options) {
  const loopback::CallbackServerNames names{LOG_TARGET, "OAuthCallback", "OAuth", ", shutting down"};
  // The shared state is built in a callback because the port is known only after binding, and the
  // host check needs it. expected_state is moved out there, so the builder is good for one call.
  return loopback::start_one_result_server<OAuthCallbackResult>(
      names, options,
      [&](uint16_t port, auto result) {
        OAuthShared shared;
        shared.port = port;
        shared.expected_state = std::move(expected_state);
        shared.origin = auth_origin();
        shared.result = std::move(result);
        return shared;
      },
      &handle_oauth_callback);
}

}  // namespace kiru::cloud

#undef LOG_TARGET
