/*
 * Runs a browser sign-in from its start to the page's completion event. start_oauth_attempt makes
 * the random state, records it in the session, starts the callback server and opens the browser,
 * then returns without waiting; a detached thread runs complete_oauth_login, which waits for the
 * result, verifies the tokens under the CloudState lock and emits one event whatever the outcome.
 * cloud_oauth_login takes tokens already in hand straight to the same verification.
 */
#include "cloud/oauth_signin.h"

#include <mutex>
#include <thread>
#include <utility>

#include "cloud/client.h"
#include "cloud/cloud_state.h"
#include "cloud/commands.h"
#include "common/crypto.h"
#include "common/log.h"
#include "platform/http.h"
#include "relay/relay_state.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::cloud::oauth_signin"

namespace kiru::cloud {
namespace {

constexpr std::string_view OAUTH_STATE_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t OAUTH_STATE_LENGTH = 32;

uint32_t secure_u32() {
  const std::string bytes = crypto::random_bytes(4);
  uint32_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  return v;
}

}  // namespace

std::string make_oauth_state(const RandomU32& next) {
  std::string state;
  state.reserve(OAUTH_STATE_LENGTH);
  while (state.size() < OAUTH_STATE_LENGTH) {
    // The top six bits give 0 to 63, but the alphabet has 62 characters: 62 and 63 are drawn again
    // rather than wrapped, which would favour "A" and "B". For example 0x04000000 gives index 1,
    // "B", and 0xF8000000 gives 62 and is dropped.
    const uint32_t index = (next ? next() : secure_u32()) >> 26;
    if (index < OAUTH_STATE_ALPHABET.size()) state.push_back(OAUTH_STATE_ALPHABET[index]);
  }
  return state;
}

void complete_oauth_login(const commands::AppHandle& app, std::shared_ptr<CloudState> state,
                          std::shared_ptr<relay::RelayState> relay,
                          OAuthCallbackReceiver receiver, std::chrono::milliseconds wait) {
  // Waits without the lock, so other cloud commands can run while the user is in the browser.
  std::optional<OAuthCallbackResult> received = receiver->recv_for(wait);
  if (!received) {
    (void)app.emit_to_frontend(
        OAUTH_COMPLETE_EVENT,
        json::Value{{"error", "Login timed out. Please try again."}, {"success", false}});
    return;
  }
  if (auto* error = std::get_if<OAuthCallbackError>(&*received)) {
    (void)app.emit_to_frontend(OAUTH_COMPLETE_EVENT,
                               json::Value{{"error", error->message}, {"success", false}});
    return;
  }
  const auto& tokens = std::get<OAuthTokens>(*received);
  std::unique_lock lock(state->mutex);
  auto verified = verify_oauth_tokens(state->session, *relay, tokens.access_token,
                                      tokens.refresh_token);
  if (!verified) {
    // Other cloud work waits until the page has heard of the failure.
    (void)app.emit_to_frontend(OAUTH_COMPLETE_EVENT,
                               json::Value{{"error", verified.error()}, {"success", false}});
    return;
  }
  // Released before the page hears of the success, so a cloud command it sends in reply does not
  // have to wait.
  lock.unlock();
  (void)app.focus_window("main");
  (void)app.emit_to_frontend(OAUTH_COMPLETE_EVENT,
                             json::Value{{"result", std::move(*verified)}, {"success", true}});
}

Result<json::Value> start_oauth_attempt(std::string_view provider, CloudState& state,
                                        const commands::AppHandle& app,
                                        const OAuthAttemptOptions& options) {
  log::info(LOG_TARGET, "[Cloud] cloud_oauth_start: provider={}", provider);
  // The waiting task outlives the command: it holds the application's own states.
  std::shared_ptr<CloudState> cloud = app.cloud_state_ref();
  std::shared_ptr<relay::RelayState> relay = app.relay_state_ref();
  // Both must be one object: the state is recorded through the parameter, while the thread
  // verifies through the shared pointer.
  if (cloud.get() != &state || !relay) return fail("the application's cloud state is not registered");
  std::string oauth_state = make_oauth_state();
  {
    // The lock covers just this write; the server and browser are started without it.
    std::lock_guard lock(state.mutex);
    set_pending_oauth_state(state.session, oauth_state);
  }
  auto server = start_oauth_callback_server(oauth_state, options.server);
  if (!server) return failf("Failed to start callback server: {}", server.error());

  // The provider is the page's text: one path segment, whatever it holds.
  const std::string address =
      fmt::format("{}/auth/{}?client=desktop&local_port={}&state={}", cloud_auth_base_url(),
                  platform::http::percent_encode_path_segment(provider), server->port, oauth_state);
  // The opener's result is ignored: with none, or a failed one, the attempt stays open until a
  // callback comes or its time runs out.
  if (commands::Opener opener = app.opener()) (void)opener({"xdg-open", address});

  // Detached because a jthread joins when destroyed, which would hold the command for the whole
  // wait. The captured pointers keep both states alive, and mutable lets them be moved on.
  std::jthread([app, cloud = std::move(cloud), relay = std::move(relay),
                receiver = std::move(server->receiver), wait = options.wait]() mutable {
    complete_oauth_login(app, std::move(cloud), std::move(relay), std::move(receiver), wait);
  }).detach();
  return json::Value{{"status", "connecting"}};
}

Result<json::Value> cloud_oauth_start(std::string provider, CloudState& state,
                                      const commands::AppHandle& app) {
  return start_oauth_attempt(provider, state, app, OAuthAttemptOptions{});
}

Result<json::Value> cloud_oauth_login(std::string access_token, std::string refresh_token,
                                      CloudState& state, relay::RelayState& relay) {
  log::info(LOG_TARGET, "[Cloud] cloud_oauth_login called");
  std::lock_guard lock(state.mutex);
  return verify_oauth_tokens(state.session, relay, access_token, refresh_token);
}

}  // namespace kiru::cloud

#undef LOG_TARGET
