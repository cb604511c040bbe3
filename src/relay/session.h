// The relay task's body: one outbound secure websocket to the relay service,
// announced by a hello, kept alive by Pings, answering the phone's commands one at
// a time under a per-client rate limit, and reconnecting with back-off until its
// stop is requested. Every diagnostic line goes to the relay log; the token never
// does. Each call runs on the calling thread (the relay task's own).
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "common/result.h"
#include "platform/runtime.h"
#include "relay/rate_table.h"

namespace kiru::relay {

// One command's answer: a JSON value, or the compact text dump() writes for one
// (a large answer its maker writes straight to text).
class RelayAnswer {
 public:
  RelayAnswer(json::Value value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static RelayAnswer from_json_text(std::string text) {
    RelayAnswer answer(json::Value{});
    answer.text_ = std::move(text);
    return answer;
  }
  // The compact JSON text.
  std::string take_text() && { return text_ ? std::move(*text_) : json::dump(value_); }

 private:
  json::Value value_;
  std::optional<std::string> text_;
};

// Answers one phone command (its name and parameters) with one JSON value. Runs
// on a pool task of its own; a throw counts as no answer. Must be copyable and
// safe to call from any thread.
using RelayDispatcher = std::function<RelayAnswer(const std::string& cmd, const json::Value& params)>;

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
                             platform::OneShotSender<RelayAnswer> reply,
                             const RelayDispatcher& dispatch);

// The reply text for a command's answer: {"data":DATA,"error":null,"req_id":…},
// `data_text` being the answer's compact JSON.
std::string relay_answer_reply_text(std::string_view data_text, std::string_view req_id);

}  // namespace kiru::relay
