// The relay task's body: one outbound secure websocket to the relay service,
// announced by a hello, kept alive by Pings, answering the phone's commands one at
// a time under a per-client rate limit, and reconnecting with back-off until its
// stop is requested. Every diagnostic line goes to the relay log; the token never
// does. Each call runs on the calling thread (the relay task's own).
#pragma once
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "platform/runtime.h"
#include "relay/rate_table.h"

namespace kiru::relay {

// Answers one phone command (its name and parameters) with one JSON value. Runs
// on a pool task of its own; a throw counts as no answer. Must be copyable and
// safe to call from any thread.
using RelayDispatcher = std::function<json::Value(const std::string& cmd, const json::Value& params)>;

// The session's durations; tests shorten them.
struct RelaySettings {
  std::chrono::milliseconds ping_period{3000};
  std::chrono::milliseconds rate_window{60000};
  std::chrono::milliseconds rate_prune_age{120000};
  std::chrono::milliseconds dispatch_limit{120000};
  std::chrono::milliseconds backoff_unit{1000};  // one "second" of the back-off
  // A send that takes longer counts as failed (a peer that stopped reading).
  std::chrono::milliseconds send_limit{30000};
};

// Reads the device identity once, then connects to the relay address
// (KIRU_RELAY_URL) again and again: at once after an orderly end, after 1, 2, 4 …
// 30 back-off units after failures. Returns only once `stop` is requested, within
// moments, whatever it was waiting for.
void relay_loop(std::string jwt, std::stop_token stop, const RelayDispatcher& dispatch,
                const RelaySettings& settings = {});

// One connection to `url`, from the upgrade to its end. Success: the connection
// ended in an orderly way (the relay closed it, or a Ping or reply could not be
// sent). Error: the request could not be formed, connecting, the hello or reading
// failed, or `stop` was requested.
Status run_relay_session(const std::string& url, const std::string& jwt,
                         const std::string& device_id, const std::string& device_name,
                         ClientRateTable& rates, const RelayDispatcher& dispatch,
                         const RelaySettings& settings, std::stop_token stop);

// Runs `dispatch` on the command and offers its value to `reply`; a throw closes
// the channel without a value. The value is dropped when nobody waits any more.
void run_relay_dispatch_task(std::string cmd, json::Value params,
                             platform::OneShotSender<json::Value> reply,
                             const RelayDispatcher& dispatch);

}  // namespace kiru::relay
