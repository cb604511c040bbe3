// Small TCP servers on 127.0.0.1 for the browser callbacks (bank link, sign-in).
// This layer owns only the socket plumbing: binding the first free port of a range,
// the accept loop on its own thread, a read deadline per connection, the server's
// lifetime, and raw byte reads and writes. Reading and answering requests stays with
// each caller, byte for byte.
//
// A Server is a handle: copies share one server, and it may be used from any thread. Once serving, the server runs by
// itself like a detached task: dropping the handle does not stop it; its lifetime,
// an accept error or stop() does. Connection handlers run on their own threads and
// may outlive the server.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kiru::platform::loopback {

// One accepted connection. Used by one handler thread; closed when the handler
// returns (or by close()).
class Connection {
 public:
  // Reads up to `max` bytes into `out` (appending). Returns the count, 0 when the
  // peer closed its side. Error: the read failed, the connection's read deadline
  // passed (text "read deadline passed") or the server closed it to make room for
  // a newer one ("closed for a newer connection").
  Result<size_t> read_some(std::string& out, size_t max);
  // Writes all of `bytes`. Error: the peer went away, or the deadline passed.
  // From the first write on, the connection counts as being answered.
  Status write_all(std::string_view bytes);
  // Shuts down the sending side (the peer sees the end of the answer).
  Status shutdown_send();
  void close();

  // Whether the server closed it to make room for a newer connection: nothing of
  // what it read may be acted on, since the rest of it will never come.
  bool closed_for_newer() const;

  // The remote port (for logs and tests).
  uint16_t peer_port() const { return peer_port_; }
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }

  // What the accept loop keeps of an open connection to close it for a newer one.
  struct Tracker;

  Connection(int fd, uint16_t peer_port, std::chrono::steady_clock::time_point deadline,
             std::shared_ptr<Tracker> tracker = {})
      : fd_(fd), peer_port_(peer_port), deadline_(deadline), tracker_(std::move(tracker)) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 private:
  int fd_;
  uint16_t peer_port_;
  std::chrono::steady_clock::time_point deadline_;
  std::shared_ptr<Tracker> tracker_;
};

// Why a server stopped accepting.
enum class EndReason {
  Lifetime,     // its lifetime passed
  AcceptError,  // accepting failed; `error` holds the system's text
  Stopped,      // stop() was called
};

using Handler = std::function<void(Connection&)>;
using EndCallback = std::function<void(EndReason reason, const std::string& error)>;

struct ServeOptions {
  // The server closes its port when this has passed since serve().
  std::chrono::milliseconds lifetime{std::chrono::seconds(300)};
  // Each connection's reads and writes fail once this has passed since accept.
  std::chrono::milliseconds read_deadline{std::chrono::seconds(30)};
  // Open connections at most: past it the oldest one still waiting for its
  // request is closed (one being answered is kept; with every one being answered
  // the newcomer is closed).
  size_t max_connections = 16;
};

class Server {
 public:
  // Binds a listener on 127.0.0.1 to the first port of [first_port, last_port]
  // that is free (a port in use is skipped). Error: none was free ("no free port
  // in {first}-{last}"), or the local address could not be read.
  static Result<Server> bind(uint16_t first_port, uint16_t last_port);
  // The same on a port the system picks (tests).
  static Result<Server> bind_any();

  uint16_t port() const;

  // Starts the accept loop on its own thread. Each connection runs `handler` on a
  // new thread with its own copy of `handler`; at most `max_connections` are open. `on_end` runs once, on the accept
  // thread, after the listener is closed. The server drops its own copy of the
  // handler when it ends. Call once.
  void serve(ServeOptions options, Handler handler, EndCallback on_end = {});

  // Closes the port now (EndReason::Stopped). Connections in progress go on.
  void stop();
  // Waits until the server has ended (the port is closed and on_end has returned);
  // false on time-out.
  bool wait_for(std::chrono::milliseconds timeout) const;
  bool ended() const;
  // Connections whose handler has not returned yet.
  size_t active_connections() const;

  Server() = default;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------- browser callbacks

// What a browser callback server (bank link, sign-in) logs and fails with.
struct CallbackServerNames {
  std::string log_target;    // the caller's log target
  std::string tag;           // "[{tag}] Listening on localhost:{port}", …
  std::string service;       // "Could not bind {service} callback server to any port in …"
  std::string timeout_tail;  // after "[{tag}] Timeout after {N}s"
};

// Binds the first free port of [first_port, last_port] and logs "[{tag}] Listening
// on localhost:{port}" (info). Error: "Could not bind {service} callback server to
// any port in {first}-{last}" when none is free, else the system's text.
Result<Server> bind_callback_server(const CallbackServerNames& names, uint16_t first_port,
                                    uint16_t last_port);

// The end callback of such a server: an accept error logs "[{tag}] accept error: {}"
// (warn), the end of `lifetime` "[{tag}] Timeout after {N}s{timeout_tail}" (info,
// whole seconds); a stop logs nothing.
EndCallback callback_end_logger(const CallbackServerNames& names, std::chrono::milliseconds lifetime);

// ---------------------------------------------------------------- request helpers

// The query parameters of a request target: the text after its first "?" up to a
// further "?" (none: empty), split at "&", each piece at its first "=" (a piece
// without one is skipped). Keys are taken as sent; values are percent-decoded ("+"
// stays "+"), or kept as sent when the decoded bytes are not UTF-8. A later key
// replaces an earlier one. Never fails.
std::unordered_map<std::string, std::string> parse_query_params(std::string_view target);

// The values of every header line called `name` (ASCII case ignored) in the head
// of `request` (the text before its first empty line), blanks around them removed.
std::vector<std::string> request_header_values(std::string_view request, std::string_view name);

// True when the request was meant for this loopback server, not sent to it by
// another site or through a foreign host name: exactly one Host header, of
// "localhost:{port}" or "127.0.0.1:{port}", and no Origin or exactly one, of
// "http://" followed by one of those.
bool is_own_loopback_request(std::string_view request, uint16_t port);
// The same Host rule, with an Origin, when there is one, among `origins`.
bool is_loopback_request_from(std::string_view request, uint16_t port,
                              std::span<const std::string_view> origins);

// The method and target of a request's first line (up to its first line feed, a
// carriage return before it dropped), split at runs of blanks: an empty method
// when the line is blank, the target "/" when it has none. Views into `request`.
struct RequestLine {
  std::string_view method;
  std::string_view target = "/";
};
RequestLine request_line(std::string_view request);

}  // namespace kiru::platform::loopback
