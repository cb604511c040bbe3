// Browser sign-in attempts: the sign-in state, the start of an attempt and the
// task that waits for its callback. Each attempt is independent; thread-safe.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cloud/oauth_callback.h"
#include "commands/app_handle.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::relay {
struct RelayState;
}

namespace kiru::cloud {

struct CloudState;

inline constexpr std::string_view OAUTH_COMPLETE_EVENT = "cloud_oauth_complete";

// A sign-in state: 32 characters of A–Z, a–z, 0–9, one 32-bit value each (its top
// six bits index the alphabet; 62 and 63 are drawn again). `next` gives the values;
// by default the secure random source.
using RandomU32 = std::function<uint32_t()>;
std::string make_oauth_state(const RandomU32& next = {});

struct OAuthAttemptOptions {
  OAuthCallbackOptions server;
  std::chrono::milliseconds wait{std::chrono::seconds(120)};
};

// cloud_oauth_start with its ports and times as given. The waiting task holds the
// application's own references to the session and the relay.
Result<json::Value> start_oauth_attempt(std::string_view provider, CloudState& state,
                                        const commands::AppHandle& app,
                                        const OAuthAttemptOptions& options);

// Waits up to `wait` for the callback, verifies tokens under the CloudState lock
// (a user switch it detects stops `relay`), focuses the window "main" on success
// and emits "cloud_oauth_complete" once.
void complete_oauth_login(const commands::AppHandle& app, std::shared_ptr<CloudState> state,
                          std::shared_ptr<relay::RelayState> relay,
                          OAuthCallbackReceiver receiver, std::chrono::milliseconds wait);

}  // namespace kiru::cloud
