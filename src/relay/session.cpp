/*
 * Keeps the desktop reachable through the relay service: relay_loop opens one session after
 * another until a stop, and each session connects, says hello, then reads messages and pings on a
 * timer. A command passes the rate limit, runs on a pool task and is answered before the next
 * message is read. The Status of a session decides what follows: success reconnects at once, an
 * error waits first. The rate table belongs to the loop, so a reconnect does not reset a client's
 * count.
 */
#include "relay/session.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/endpoints.h"
#include "platform/http.h"
#include "platform/websocket.h"
#include "relay/device_identity.h"
#include "relay/relay_log.h"

namespace kiru::relay {
namespace {

using Clock = std::chrono::steady_clock;
using platform::websocket::Connection;
using platform::websocket::Incoming;

// Longest wait between failed attempts, in backoff units: doubling from 1 gives 1, 2, 4, 8, 16 and
// then 30 instead of 32.
constexpr uint64_t MAX_BACKOFF_SECS = 30;
constexpr size_t DISPATCH_PREVIEW_CHARS = 200;

// What handling one message leaves the session to do.
enum class Next { Read, Leave, Stopped };

json::Value relay_reply(json::Value data, json::Value error, const std::string& req_id) {
  return json::Value{{"data", std::move(data)}, {"error", std::move(error)}, {"req_id", req_id}};
}

json::Value session_error(const char* what) { return json::Value{{"error", what}}; }

// Runs one accepted command on a pool task and waits for its value, the channel
// closing (a failed command) or the limit.
std::optional<RelayAnswer> await_dispatch(const std::string& cmd, const json::Value& params,
                                          const RelayDispatcher& dispatch,
                                          const RelaySettings& settings, std::stop_token stop) {
  auto [sender, channel] = platform::make_oneshot<RelayAnswer>();
  auto task = std::make_shared<platform::OneShotSender<RelayAnswer>>(std::move(sender));
  // The lambda copies what it uses because the command can outlast this wait: a timeout ends the
  // waiting, not the command.
  platform::Runtime::instance().spawn([cmd, params, task, dispatch] {
    run_relay_dispatch_task(cmd, params, std::move(*task), dispatch);
  });
  std::optional<RelayAnswer> value = channel->recv_for(settings.dispatch_limit, stop);
  if (value) return value;
  // Checked before the channel, so that a stop is not reported as a timeout.
  if (stop.stop_requested()) return std::nullopt;
  return session_error(channel->is_closed() ? "dispatch_cancelled" : "dispatch_timeout");
}

Next handle_relay_message(Connection& ws, std::string_view payload, ClientRateTable& rates,
                          const RelayDispatcher& dispatch, const RelaySettings& settings,
                          std::stop_token stop) {
  if (!text::is_valid_utf8(payload)) return Next::Read;
  std::optional<json::Value> message = json::parse(payload);
  if (!message) return Next::Read;
  // Answered before the rate limit, so these pings do not use up a client's commands.
  if (const json::Value* type = json::find(*message, "type"); type && *type == "ping") {
    (void)ws.send_text(R"({"type":"pong"})");
    return Next::Read;
  }
  std::string req_id = json::get_string(*message, "req_id");
  std::string cmd = json::get_string(*message, "cmd");
  // Without both texts there is nothing to run or to answer, so the message is dropped before it
  // is counted.
  if (req_id.empty() || cmd.empty()) return Next::Read;
  const json::Value* given = json::find(*message, "params");
  json::Value params = given ? *given : json::Value::object();
  // Messages that name no client share the one window of "default".
  std::string client = json::get_string(*message, "client_id", "default");

  relay_log(fmt::format("received cmd={} req_id={}", cmd, req_id));
  if (!rates.admit(client, Clock::now(), settings.rate_window, settings.rate_prune_age)) {
    relay_log(fmt::format("rate limited req_id={}", req_id));
    (void)ws.send_text(json::dump(relay_reply(nullptr, "rate_limit_exceeded", req_id)));
    return Next::Read;
  }

  std::optional<RelayAnswer> result = await_dispatch(cmd, params, dispatch, settings, stop);
  if (!result) return Next::Stopped;
  // Only the rate limit fills the reply's error member; a timeout travels as data,
  // {"error":"dispatch_timeout"}, beside a null error.
  const std::string data = std::move(*result).take_text();
  relay_log(fmt::format("dispatched cmd={} \u2192 {}", cmd, text::take_chars(data, DISPATCH_PREVIEW_CHARS)));
  if (!ws.send_text(relay_answer_reply_text(data, req_id))) return Next::Leave;
  return Next::Read;
}

}  // namespace

void run_relay_dispatch_task(std::string cmd, json::Value params,
                             platform::OneShotSender<RelayAnswer> reply,
                             const RelayDispatcher& dispatch) {
  reply.send(dispatch(cmd, params));
}

std::string relay_answer_reply_text(std::string_view data_text, std::string_view req_id) {
  // relay_reply's text with the data written once: its keys in byte order.
  std::string reply;
  // The fixed text takes 32 bytes and the quotes around the id 2, so 40 leaves 6 for escapes; an
  // id that needs more only makes the string grow.
  reply.reserve(data_text.size() + req_id.size() + 40);
  reply += "{\"data\":";
  // Inserted as it stands, so it must already be JSON text, while the id is escaped below. Data
  // {"n":1} and id r1 give {"data":{"n":1},"error":null,"req_id":"r1"}.
  reply += data_text;
  reply += ",\"error\":null,\"req_id\":";
  json::append_string(reply, req_id);
  reply += '}';
  return reply;
}

Status run_relay_session(const std::string& url, const std::string& jwt,
                         const std::string& device_id, const std::string& device_name,
                         ClientRateTable& rates, const RelayDispatcher& dispatch,
                         const RelaySettings& settings, std::stop_token stop) {
  platform::websocket::ConnectOptions options;
  options.url = url;
  options.headers = {{"X-Client", "desktop"}};
  options.subprotocols = {"relay-v1", "bearer-" + jwt};
  options.send_limit = settings.send_limit;
  // The token travels as a subprotocol, so it is checked as part of that header before a
  // connection is attempted.
  if (!platform::http::is_valid_header_value(fmt::format("relay-v1, bearer-{}", jwt))) {
    return fail("invalid header value for Sec-WebSocket-Protocol");
  }

  relay_log("starting WebSocket connection attempt");
  auto connected = Connection::connect(options, stop);
  if (!connected) return std::unexpected(connected.error());
  Connection& ws = **connected;
  relay_log(fmt::format("WebSocket connected! HTTP status={}", ws.status_text()));

  json::Value hello{{"device_id", device_id}, {"device_name", device_name}, {"type", "hello"}};
  if (auto sent = ws.send_text(json::dump(hello)); !sent) return std::unexpected(sent.error());
  relay_log(fmt::format("sent hello (device_id={})", device_id));

  // The timer's first firing is consumed here; missed ones come back-to-back.
  Clock::time_point next_ping = Clock::now() + settings.ping_period;
  for (;;) {
    Incoming in = ws.read_until(next_ping);
    switch (in.kind) {
      case Incoming::Kind::Timeout:
        // Counts from the planned time rather than from now, so a late read does not shift the
        // schedule.
        next_ping += settings.ping_period;
        // A failed ping is treated as a closed connection, not as an error, so the loop reconnects
        // without a wait.
        if (!ws.send_ping("")) return ok();
        break;
      case Incoming::Kind::Closed:
        return ok();
      case Incoming::Kind::Stopped:
        return fail("stopped");
      case Incoming::Kind::Failed:
        return fail(in.payload);
      case Incoming::Kind::Text:
      case Incoming::Kind::Binary:
      // The pings above carry no payload; an empty pong payload is not JSON, so the handler drops
      // it.
      case Incoming::Kind::Pong:
        switch (handle_relay_message(ws, in.payload, rates, dispatch, settings, stop)) {
          case Next::Read:
            break;
          case Next::Leave:
            return ok();
          case Next::Stopped:
            return fail("stopped");
        }
        break;
    }
  }
}

void relay_loop(std::string jwt, std::stop_token stop, const RelayDispatcher& dispatch,
                const RelaySettings& settings) {
  const std::string device_id = load_or_create_device_id();
  const std::string device_name = device_display_name();
  const std::string url = platform::endpoints::relay_url();
  uint64_t backoff_secs = 1;
  ClientRateTable rates;
  relay_log(fmt::format("relay_loop started, device_id={}, device_name={}", device_id, device_name));
  relay_log(fmt::format("jwt length={}", jwt.size()));
  while (!stop.stop_requested()) {
    relay_log(fmt::format("connecting to {}", url));
    Status ended = run_relay_session(url, jwt, device_id, device_name, rates, dispatch, settings, stop);
    // Comes before the result is read, since a stopped session reports an error and would
    // otherwise be logged as one.
    if (stop.stop_requested()) return;
    if (ended) {
      relay_log("connection closed cleanly \u2014 reconnecting immediately");
      backoff_secs = 1;
      continue;
    }
    relay_log(fmt::format("connection error: {} \u2014 retrying in {}s", ended.error(), backoff_secs));
    if (!platform::sleep_for(stop, settings.backoff_unit * static_cast<int64_t>(backoff_secs))) return;
    backoff_secs = std::min(backoff_secs * 2, MAX_BACKOFF_SECS);
  }
}

}  // namespace kiru::relay
