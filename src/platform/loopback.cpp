#include "platform/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"

namespace kiru::platform::loopback {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up, at least 0.
int remaining_ms(Clock::time_point deadline) {
  // Rounding up matters: with 0.4 ms left this gives 1, so callers don't take the deadline as
  // passed too early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // The cap keeps the count within an int for poll. Callers loop and ask again, so a longer wait
  // still runs to its real deadline.
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

// Waits until `fd` is ready for `events` or the deadline passes. 1 ready, 0 deadline, -1 error.
int wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Computed anew on every pass, so a wait interrupted by signals does not grow longer.
    int ms = remaining_ms(deadline);
    if (ms == 0) return 0;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) continue;  // re-check the clock
    // revents is not looked at: an error or hang-up also counts as ready, and the recv or send
    // that follows reports it.
    return 1;
  }
}

// Binds and listens on 127.0.0.1:port; -1 with errno set when that fails.
int listen_on(uint16_t port) {
  // Non-blocking, because a connection that poll announced can be gone by the time it is accepted,
  // and accept4 would then block the loop.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // close may overwrite errno, and the caller needs the reason for the failed bind or listen.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

// ---------------------------------------------------------------- Connection

struct Connection::Tracker {
  // Guards fd, so that closing the descriptor and shutting it down from the accept thread can't
  // overlap.
  std::mutex m;
  int fd;  // -1 once the connection closed it
  // Set by the first write_all and not cleared again; from then on make_room passes this
  // connection over.
  std::atomic<bool> answering{false};
  std::atomic<bool> evicted{false};

  explicit Tracker(int fd) : fd(fd) {}

  bool closed() {
    std::lock_guard lock(m);
    return fd < 0;
  }
  // Ends the connection under its handler's feet: its wait returns at once. The
  // descriptor stays the handler's to close, so it is never reused meanwhile.
  void evict() {
    std::lock_guard lock(m);
    if (fd < 0) return;
    // Set before the shutdown, so a handler woken by it already finds the flag.
    evicted = true;
    ::shutdown(fd, SHUT_RDWR);
  }
};

Connection::~Connection() { close(); }

void Connection::close() {
  if (fd_ < 0) return;
  if (tracker_) {
    // The lock covers both the close and the -1. Without it, evict could shut down a descriptor
    // number the system had already given to something else.
    std::lock_guard lock(tracker_->m);
    ::close(fd_);
    tracker_->fd = -1;
  } else {
    ::close(fd_);
  }
  // Makes a second close, such as the destructor's after an explicit one, do nothing.
  fd_ = -1;
}

bool Connection::closed_for_newer() const { return tracker_ && tracker_->evicted.load(); }

// Appends at most max bytes to out and returns how many came; 0 for a non-zero max means the peer
// has finished sending. On failure out gets its old length back. The deadline is one point in time
// for the whole connection, not a fresh allowance for each call.
Result<size_t> Connection::read_some(std::string& out, size_t max) {
  if (fd_ < 0) return fail("connection closed");
  if (max == 0) return size_t{0};
  int ready = wait_fd(fd_, POLLIN, deadline_);
  if (ready == 0) return fail("read deadline passed");
  if (ready < 0) return fail(files::os_message(errno));
  size_t old = out.size();
  out.resize(old + max);
  for (;;) {
    // Accepted sockets are blocking, since accept4 is not given SOCK_NONBLOCK. MSG_DONTWAIT keeps
    // a false readiness report from holding the thread past its deadline.
    ssize_t n = ::recv(fd_, out.data() + old, max, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int again = wait_fd(fd_, POLLIN, deadline_);
      if (again > 0) continue;
      out.resize(old);
      return fail(again == 0 ? "read deadline passed" : files::os_message(errno));
    }
    if (n < 0) {
      int err = errno;
      out.resize(old);
      return fail(files::os_message(err));
    }
    out.resize(old + static_cast<size_t>(n));
    // A shutdown by evict looks like the peer's normal end, with recv returning 0; the flag tells
    // the two apart.
    if (n == 0 && closed_for_newer()) return fail("closed for a newer connection");
    return static_cast<size_t>(n);
  }
}

// Sends everything or fails, and a failure can come after part of the bytes has gone out. It runs
// against the same deadline as the reads.
Status Connection::write_all(std::string_view bytes) {
  if (fd_ < 0) return fail("connection closed");
  // Marked before the first byte goes out, so a connection whose answer has begun is not picked to
  // make room for a newer one.
  if (tracker_) tracker_->answering = true;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; otherwise SIGPIPE could end the
    // process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int ready = wait_fd(fd_, POLLOUT, deadline_);
      if (ready == 0) return fail("write deadline passed");
      if (ready < 0) return fail(files::os_message(errno));
      continue;
    }
    if (n < 0) return fail(files::os_message(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

// Ends only the sending side: the peer sees the end of the answer while this side can still read.
// The descriptor stays open until close.
Status Connection::shutdown_send() {
  if (fd_ < 0) return fail("connection closed");
  if (::shutdown(fd_, SHUT_WR) != 0) return fail(files::os_message(errno));
  return ok();
}

// ---------------------------------------------------------------- Server

struct Server::State {
  int listen_fd = -1;
  int wake_fd = -1;
  uint16_t port = 0;
  std::atomic<bool> serving{false};
  std::atomic<size_t> active{0};
  mutable std::mutex m;
  mutable std::condition_variable cv;
  bool ended = false;

  // Runs when the last shared pointer goes, be it the server's, the accept thread's or a
  // connection thread's, so none of them finds these descriptors closed by it.
  ~State() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void close_listener() {
    std::lock_guard lock(m);
    if (listen_fd >= 0) {
      ::close(listen_fd);
      // Keeps the destructor from closing the same number again.
      listen_fd = -1;
    }
  }

  void mark_ended() {
    std::lock_guard lock(m);
    ended = true;
    cv.notify_all();
  }
};

namespace {

// bind returns this text and bind_callback_server compares against it to recognise the case, so
// both must build it here.
std::string no_free_port(uint16_t first_port, uint16_t last_port) {
  return fmt::format("no free port in {}-{}", first_port, last_port);
}

// The open connections of one server in accept order, kept under `cap`.
class OpenConnections {
 public:
  // A cap of 0 is raised to 1; with 0 no connection could be admitted.
  explicit OpenConnections(size_t cap) : cap_(std::max<size_t>(cap, 1)) {}

  // Room for one more: past the cap the oldest connection still waiting for its
  // request is closed; false when every open one is being answered.
  bool make_room() {
    // Connections their handlers have closed leave the list first, so they don't count towards the
    // cap.
    std::erase_if(open_, [](const auto& t) { return t->closed(); });
    if (open_.size() < cap_) return true;
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      // add appends, so the search runs from oldest to newest. With a cap of 2, the older one
      // answering and the newer one still waiting, the newer one is shut down.
      if ((*it)->answering.load()) continue;
      (*it)->evict();
      open_.erase(it);
      return true;
    }
    return false;
  }
  void add(std::shared_ptr<Connection::Tracker> t) { open_.push_back(std::move(t)); }

 private:
  size_t cap_;
  std::deque<std::shared_ptr<Connection::Tracker>> open_;
};

}  // namespace

// Takes the first port in the range that can be bound. The reasons for skipped ports are dropped,
// and a range with first above last gives the same "no free port" error.
Result<Server> Server::bind(uint16_t first_port, uint16_t last_port) {
  // The counter is wider than a port on purpose: with last_port 65535, a uint16_t would wrap to 0
  // and the loop would not end.
  for (uint32_t p = first_port; p <= last_port; ++p) {
    int fd = listen_on(static_cast<uint16_t>(p));
    if (fd < 0) continue;
    Server s;
    s.state_ = std::make_shared<State>();
    s.state_->listen_fd = fd;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Asks the system for the real port, which matters for port 0, where the kernel chooses it.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(files::os_message(errno));
    s.state_->port = ntohs(addr.sin_port);
    s.state_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.state_->wake_fd < 0) return fail(files::os_message(errno));
    return s;
  }
  return fail(no_free_port(first_port, last_port));
}

Result<Server> Server::bind_any() { return bind(0, 0); }

uint16_t Server::port() const { return state_ ? state_->port : 0; }

void Server::serve(ServeOptions options, Handler handler, EndCallback on_end) {
  // The exchange lets one caller through; a later call returns without starting a second accept
  // thread.
  if (!state_ || ended() || state_->serving.exchange(true)) return;
  // The threads hold the state themselves, so they can outlive the Server object.
  auto state = state_;
  auto lifetime_end = Clock::now() + options.lifetime;
  std::thread([state, options, lifetime_end, handler = std::move(handler),
               on_end = std::move(on_end)]() mutable {
    EndReason reason = EndReason::Lifetime;
    std::string error;
    OpenConnections open(options.max_connections);
    for (;;) {
      int ms = remaining_ms(lifetime_end);
      if (ms == 0) break;
      pollfd fds[2] = {{state->listen_fd, POLLIN, 0}, {state->wake_fd, POLLIN, 0}};
      int r = ::poll(fds, 2, ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        reason = EndReason::AcceptError;
        error = files::os_message(errno);
        break;
      }
      if (r == 0) continue;
      // Checked before the listener, so a stop wins over a connection waiting at the same moment.
      if (fds[1].revents) {
        reason = EndReason::Stopped;
        break;
      }
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(state->listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd < 0) {
        int err = errno;
        // These concern a single attempt, such as a client that left before it was accepted. Other
        // errors end the loop with AcceptError.
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) continue;
        reason = EndReason::AcceptError;
        error = files::os_message(err);
        break;
      }
      if (!open.make_room()) {
        ::close(fd);
        continue;
      }
      // Counted from the accept and used for reading and writing alike.
      auto deadline = Clock::now() + options.read_deadline;
      auto tracker = std::make_shared<Connection::Tracker>(fd);
      open.add(tracker);
      auto conn = std::make_unique<Connection>(fd, ntohs(peer.sin_port), deadline, std::move(tracker));
      // Counted before the thread starts, so the number doesn't lag behind an accepted connection;
      // the catch below takes it back.
      state->active.fetch_add(1);
      try {
        std::thread([state, h = handler, conn = std::move(conn)]() mutable {
          try {
            if (h) h(*conn);
          } catch (...) {
            // A handler's failure ends only its own connection.
          }
          // The socket closes and the handler copy is released before the count drops, so a count
          // of 0 means no handler still holds either.
          conn.reset();
          h = nullptr;
          state->active.fetch_sub(1);
        }).detach();
      } catch (const std::system_error&) {
        state->active.fetch_sub(1);  // no thread: the connection closes here
      }
    }
    // Closed before the callback, so the port no longer accepts connections when on_end runs.
    state->close_listener();
    handler = nullptr;
    if (on_end) {
      try {
        on_end(reason, error);
      } catch (...) {
      }
    }
    on_end = nullptr;
    // Comes last, so a successful wait_for means the end callback has returned. Connection
    // handlers may still be running.
    state->mark_ended();
  }).detach();
}

// Returns without waiting for the accept thread; wait_for does that. Open connections are not
// interrupted. A server that never served has no thread to wake and is ended right here.
void Server::stop() {
  if (!state_) return;
  if (!state_->serving.load()) {
    state_->close_listener();
    state_->mark_ended();
    return;
  }
  // An eventfd takes exactly eight bytes. The loop doesn't read the counter back, so a stop sent
  // before its poll is still noticed.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(state_->wake_fd, &one, sizeof one);
}

bool Server::wait_for(std::chrono::milliseconds timeout) const {
  if (!state_) return true;
  std::unique_lock lock(state_->m);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->ended; });
}

bool Server::ended() const {
  if (!state_) return true;
  std::lock_guard lock(state_->m);
  return state_->ended;
}

size_t Server::active_connections() const { return state_ ? state_->active.load() : 0; }

// ---------------------------------------------------------------- request helpers

std::unordered_map<std::string, std::string> parse_query_params(std::string_view target) {
  std::unordered_map<std::string, std::string> params;
  // "/cb?code=a%20b&x&state=1" gives code "a b" and state "1": a piece without '=' is skipped.
  // Names are not decoded, and a repeated name keeps its last value.
  size_t q = target.find('?');
  if (q == std::string_view::npos) return params;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('?'));
  for (std::string_view piece : text::split(query, "&")) {
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view raw = piece.substr(eq + 1);
    std::string value = text::percent_decode(raw);
    // A value that doesn't decode to UTF-8 stays as it was sent: "%FF" remains "%FF".
    if (!text::is_valid_utf8(value)) value = std::string(raw);
    params[std::string(piece.substr(0, eq))] = std::move(value);
  }
  return params;
}

std::vector<std::string> request_header_values(std::string_view request, std::string_view name) {
  std::vector<std::string> values;
  // Cuts off the body, so a line in it can't pass for a header. Without a blank line yet, the
  // whole text is searched.
  std::string_view head = request.substr(0, request.find("\r\n\r\n"));
  size_t nl = head.find('\n');
  if (nl == std::string_view::npos) return values;  // a request line only
  head.remove_prefix(nl + 1);
  while (!head.empty()) {
    nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    // Moves on before the line is examined, so the continue below can't repeat it.
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !text::ascii_iequals(line.substr(0, colon), name)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    values.emplace_back(value);
  }
  return values;
}

bool is_loopback_request_from(std::string_view request, uint16_t port,
                              std::span<const std::string_view> origins) {
  const std::string local = "localhost:" + std::to_string(port);
  const std::string numeric = "127.0.0.1:" + std::to_string(port);
  auto hosts = request_header_values(request, "host");
  // Exactly one Host header is required, and it must name this port: a request made under another
  // host name that happens to resolve here is refused.
  if (hosts.size() != 1) return false;
  std::string host = text::ascii_lower(hosts.front());
  if (host != local && host != numeric) return false;
  auto given = request_header_values(request, "origin");
  // Origin is optional, as browsers leave it out of plain page visits. When present, there must be
  // one, and it has to be in the list.
  if (given.empty()) return true;
  if (given.size() != 1) return false;
  std::string origin = text::ascii_lower(given.front());
  for (std::string_view allowed : origins) {
    if (origin == text::ascii_lower(allowed)) return true;
  }
  return false;
}

bool is_own_loopback_request(std::string_view request, uint16_t port) {
  const std::string local = "http://localhost:" + std::to_string(port);
  const std::string numeric = "http://127.0.0.1:" + std::to_string(port);
  // Views into the two strings above, which live until the call returns.
  const std::string_view own[] = {local, numeric};
  return is_loopback_request_from(request, port, own);
}

// Missing words leave their fields at the default, so an empty request is no error. The protocol
// version is ignored.
RequestLine request_line(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto words = text::split_whitespace(line);
  RequestLine out;
  if (!words.empty()) out.method = words[0];
  if (words.size() >= 2) out.target = words[1];
  return out;
}

Result<Server> bind_callback_server(const CallbackServerNames& names, uint16_t first_port,
                                    uint16_t last_port) {
  auto server = Server::bind(first_port, last_port);
  if (!server) {
    // Only the case of no free port gets the message with the service's name; other errors pass
    // through unchanged.
    if (server.error() == no_free_port(first_port, last_port)) {
      return failf("Could not bind {} callback server to any port in {}-{}", names.service,
                   first_port, last_port);
    }
    return fail(std::move(server.error()));
  }
  log::info(names.log_target, "[{}] Listening on localhost:{}", names.tag, server->port());
  return server;
}

EndCallback callback_end_logger(const CallbackServerNames& names, std::chrono::milliseconds lifetime) {
  // Whole seconds, cut off: 1500 ms is logged as 1s. An end by stop logs nothing.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(lifetime).count();
  return [names, seconds](EndReason reason, const std::string& error) {
    if (reason == EndReason::AcceptError) {
      log::warn(names.log_target, "[{}] accept error: {}", names.tag, error);
    } else if (reason == EndReason::Lifetime) {
      log::info(names.log_target, "[{}] Timeout after {}s{}", names.tag, seconds,
                names.timeout_tail);
    }
  };
}

}  // namespace kiru::platform::loopback
