// The loopback server of one browser sign-in attempt: the cloud's sign-in page
// sends the tokens (or an error) to it in a callback's query string; the first
// usable outcome whose state matches the attempt's is handed on, at most once,
// through a one-shot channel. Each start makes its own server (port, channel),
// which runs by itself until its lifetime passes. Thread-safe.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "platform/one_result_server.h"
#include "platform/runtime.h"

namespace kiru::cloud {

// What a callback hands over: the tokens (a non-empty access token, a refresh
// token that may be empty) or an error message.
struct OAuthTokens {
  std::string access_token;
  std::string refresh_token;
  bool operator==(const OAuthTokens&) const = default;
};
struct OAuthCallbackError {
  std::string message;
  bool operator==(const OAuthCallbackError&) const = default;
};
using OAuthCallbackResult = std::variant<OAuthTokens, OAuthCallbackError>;
using OAuthCallbackReceiver = std::shared_ptr<platform::OneShot<OAuthCallbackResult>>;

inline constexpr uint16_t OAUTH_CALLBACK_FIRST_PORT = 17343;
inline constexpr uint16_t OAUTH_CALLBACK_LAST_PORT = 17352;

struct OAuthCallbackOptions {
  uint16_t first_port = OAUTH_CALLBACK_FIRST_PORT;
  uint16_t last_port = OAUTH_CALLBACK_LAST_PORT;
  std::chrono::milliseconds lifetime{std::chrono::seconds(120)};
  // A connection that has not sent its request head by then is closed unanswered.
  std::chrono::milliseconds read_deadline{std::chrono::seconds(10)};
};

using OAuthCallbackServer = platform::loopback::OneResultServer<OAuthCallbackResult>;

// Binds the first free port of the range on 127.0.0.1 and serves callbacks that
// must carry `expected_state`. Errors: "Could not bind OAuth callback server to
// any port in {first}-{last}", or the system's text when the bound address
// cannot be read.
Result<OAuthCallbackServer> start_oauth_callback_server(std::string expected_state,
                                                        uint64_t timeout_secs);
Result<OAuthCallbackServer> start_oauth_callback_server(std::string expected_state,
                                                        const OAuthCallbackOptions& options);

// The page the browser is shown on failure, whole; `message` is put into it escaped.
std::string oauth_failure_page(std::string_view message);

}  // namespace kiru::cloud
