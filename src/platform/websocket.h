// An outgoing secure websocket connection (RFC 6455 over TLS, Boost.Beast inside).
//  - Connecting resolves the host, tries each address in turn, then TLS with SNI
//    and host-name verification against the trust anchors of platform/tls_trust.h,
//    then the upgrade with the caller's extra headers. The answered
//    Sec-WebSocket-Protocol must be one of the offered values.
//  - A received Ping is answered with a Pong carrying its payload; a received
//    Close gets the closing reply and ends reading. The connection never starts a
//    close of its own: dropping it just closes the socket.
//  - Every wait (connecting, sending, reading) ends at once when the stop token
//    given to connect() is requested.
// A connection belongs to one thread: it is not safe to share.
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kiru::platform::websocket {

struct ConnectOptions {
  std::string url;  // "wss://host[:port]/path[?query]"; any other scheme is refused
  // Extra upgrade headers, sent in this order; values are checked before sending.
  std::vector<std::pair<std::string, std::string>> headers;
  // Offered subprotocols, sent as one "Sec-WebSocket-Protocol" joined by ", ".
  std::vector<std::string> subprotocols;
  size_t max_message_bytes = 16u << 20;
  // How long one send may take before the connection counts as broken.
  std::chrono::milliseconds send_limit{30000};
};

// What one read brought.
struct Incoming {
  enum class Kind {
    Text,     // a text message (payload as received, not checked for UTF-8)
    Binary,   // a binary message
    Pong,     // a Pong frame's payload
    Timeout,  // the deadline passed first
    Closed,   // the peer sent a Close (already answered)
    Stopped,  // the stop token was requested
    Failed,   // reading failed; `payload` holds the error text
  };
  Kind kind = Kind::Failed;
  std::string payload;
};

class Connection {
 public:
  // Connects and upgrades; blocks until done, failed or stopped. Error texts name
  // the failing step ("HTTP error: 403 Forbidden", a resolution, TCP or TLS
  // failure, "stopped").
  static Result<std::unique_ptr<Connection>> connect(const ConnectOptions& options,
                                                     std::stop_token stop);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The upgrade answer: "101 Switching Protocols", and the chosen subprotocol.
  const std::string& status_text() const;
  const std::string& subprotocol() const;

  // Sends one message or Ping; error on a transport failure, the send limit or a stop.
  Status send_text(std::string_view text);
  Status send_ping(std::string_view payload);

  // Waits for the next message, Pong, Close or failure until `deadline`.
  Incoming read_until(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiru::platform::websocket
