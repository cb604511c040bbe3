// The controller of the phone relay, registered once as managed state. Thread-safe
// only through `mutex`: hold it while starting, stopping or inspecting the relay.
#pragma once
#include <filesystem>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "common/thread_annotations.h"

namespace kiru::relay {

// What the relay task runs: the cloud auth token it was started with and the stop
// token that ends it. It should return soon after a stop is requested, and must not
// take the RelayState lock: a stop waits for the body while holding it.
using RelayTaskBody = std::function<void(std::string token, std::stop_token stop)>;

// The body used until the relay session is wired in: it only waits for its stop.
void idle_relay_loop(std::string token, std::stop_token stop);

// The handle of a running relay task: its thread runs the body with `stop`'s
// token. Stopping asks it to end and joins the thread; so does destroying a handle
// that still holds its thread. A default-made handle has no thread (tests).
// Move-only.
struct RelayTaskHandle {
  RelayTaskHandle() = default;
  RelayTaskHandle(RelayTaskHandle&&) = default;
  RelayTaskHandle& operator=(RelayTaskHandle&&) = delete;
  ~RelayTaskHandle() { stop.request_stop(); }

  std::stop_source stop;
  // Set by the thread when its body has returned.
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;  // declared last: joined after the stop request above
};

// Lock order: a caller that holds the cloud state's lock as well takes it first.
struct RelayState {
  Mutex mutex;
  // The running relay task; empty at start and after a stop.
  std::optional<RelayTaskHandle> task KIRU_GUARDED_BY(mutex);
  // The body a start runs; set before the first start.
  RelayTaskBody body KIRU_GUARDED_BY(mutex) = idle_relay_loop;
};

// Whether a relay session runs (the caller holds the lock): a task is held, its body
// has not returned, and the body is a session rather than the idle wait.
bool relay_running(const RelayState& state) KIRU_REQUIRES(state.mutex);

// "relay_token.json" in the data directory.
std::filesystem::path relay_token_path();

// Starts the relay task in `slot` (the caller holds the RelayState lock) unless a
// handle is already held, in which case nothing happens and `token` is dropped.
// Otherwise logs "[MobileRelay] starting relay task", writes "relay_token.json"
// (0600, base64 of the protected {"auth_token":…}; a protection failure is logged
// and leaves an earlier file as it was; a write failure is ignored), and runs
// `body` with the token on a thread of its own, whatever the file's outcome.
void start_relay_task(std::optional<RelayTaskHandle>& slot, std::string token,
                      const RelayTaskBody& body);

// Takes the handle out of `slot` (the caller holds the RelayState lock); when
// there was one, requests its stop, waits for its thread and logs "[MobileRelay]
// relay task stopped". Then, in every case, removes "relay_token.json" from the data
// directory when it exists, ignoring errors. Returns whether a task was held.
bool stop_relay_task(std::optional<RelayTaskHandle>& slot);

}  // namespace kiru::relay
