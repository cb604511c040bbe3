// The loopback server of one bank-link attempt: it serves the launcher page that
// opens the bank's Connect widget in the user's browser, takes the new enrollment
// the page posts back when its state matches, and hands it on, at most once,
// through a one-shot channel. Each start makes its own server (port, state, page,
// channel); servers run by themselves until their lifetime passes. Thread-safe.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/one_result_server.h"
#include "platform/runtime.h"

namespace kiru::bank {

// What the browser posted: the new enrollment and its access token.
struct TellerCallbackResult {
  std::string enrollment_id;
  std::string access_token;
};

using TellerCallbackReceiver = std::shared_ptr<platform::OneShot<TellerCallbackResult>>;

inline constexpr uint16_t TELLER_CALLBACK_FIRST_PORT = 17360;
inline constexpr uint16_t TELLER_CALLBACK_LAST_PORT = 17369;

struct TellerCallbackOptions {
  uint16_t first_port = TELLER_CALLBACK_FIRST_PORT;
  uint16_t last_port = TELLER_CALLBACK_LAST_PORT;
  std::chrono::milliseconds lifetime{std::chrono::seconds(300)};
  // A connection that has not sent its whole request by then is read no further.
  std::chrono::milliseconds read_deadline{std::chrono::seconds(10)};
};

using TellerCallbackServer = platform::loopback::OneResultServer<TellerCallbackResult>;

// Binds the first free port of the range on 127.0.0.1, renders the launcher page
// for `app_id` and `environment` with a fresh 32-hex-digit state and starts
// serving. Errors: "Could not bind Teller callback server to any port in
// {first}-{last}", or the system's text when the bound address cannot be read.
Result<TellerCallbackServer> start_teller_callback_server(std::string_view app_id,
                                                          std::string_view environment,
                                                          uint64_t timeout_secs);
Result<TellerCallbackServer> start_teller_callback_server(std::string_view app_id,
                                                          std::string_view environment,
                                                          const TellerCallbackOptions& options);

// 16 secure random bytes as 32 lower-case hex digits.
std::string make_callback_state();

}  // namespace kiru::bank
