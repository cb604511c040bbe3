// The fake relay on plain sockets and OpenSSL. One thread accepts; each
// connection has a thread of its own, the only one that touches its SSL object:
// its socket is non-blocking and the thread polls it together with an eventfd that
// senders signal when they queue frames (and the destructor, to stop it).
#include "fakes/fake_relay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "common/base64.h"
#include "common/text.h"
#include "fakes/tls_server.h"

namespace kiru::fakes {

namespace {

// Server messages longer than this go out as several frames, so that clients
// meet fragmentation.
constexpr size_t RELAY_FRAGMENT_BYTES = 4096;
constexpr size_t RELAY_HEAD_LIMIT = 64 * 1024;
// How many bytes of frames are made ready to write at a time.
constexpr size_t RELAY_OUT_BATCH = 256 * 1024;
// How long a closing connection waits for the peer's close_notify.
constexpr std::chrono::seconds RELAY_SHUTDOWN_WAIT{2};

// Frame opcodes.
constexpr uint8_t RELAY_CONTINUATION = 0x0;
constexpr uint8_t RELAY_TEXT = 0x1;
constexpr uint8_t RELAY_BINARY = 0x2;
constexpr uint8_t RELAY_CLOSE = 0x8;
constexpr uint8_t RELAY_PING = 0x9;
constexpr uint8_t RELAY_PONG = 0xa;

constexpr uint16_t RELAY_CLOSE_NORMAL = 1000;
constexpr uint16_t RELAY_CLOSE_PROTOCOL_ERROR = 1002;

// One unmasked frame; `first` holds FIN and the opcode.
void append_relay_frame(std::string& out, uint8_t first, std::string_view payload) {
  out.push_back(static_cast<char>(first));
  uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xffff) {
    out.push_back(126);
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  } else {
    out.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  out.append(payload);
}

void append_relay_close(std::string& out, uint16_t code) {
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  append_relay_frame(out, 0x80 | RELAY_CLOSE, std::string_view(payload, 2));
}

// Whether a comma-separated header value lists `token` (ASCII case ignored).
bool relay_lists_token(const std::optional<std::string>& value, std::string_view token) {
  if (!value) return false;
  for (std::string_view part : text::split(*value, ",")) {
    if (text::ascii_iequals(text::trim(part), token)) return true;
  }
  return false;
}

// Whether a request is a websocket upgrade a server may accept.
bool relay_upgrade_valid(const RelayUpgrade& up, std::string_view version) {
  auto key = up.header("Sec-WebSocket-Key");
  if (!key) return false;
  auto nonce = base64::decode(*key);
  return nonce && nonce->size() == 16 && up.method == "GET" && version == "HTTP/1.1" &&
         relay_lists_token(up.header("Upgrade"), "websocket") && relay_lists_token(up.header("Connection"), "upgrade") &&
         up.header("Sec-WebSocket-Version") == "13";
}

// Sec-WebSocket-Accept for a client's key.
std::string relay_accept_key(std::string_view key) {
  std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr);
  return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace

// A frame or action queued for one connection.
struct RelayOutgoing {
  enum class Kind { Text, Binary, Ping, Pong, Close, Raw, Drop };
  Kind kind;
  std::string payload;
};
using Outgoing = RelayOutgoing;

std::optional<std::string> RelayUpgrade::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::ascii_iequals(k, name)) return v;
  }
  return std::nullopt;
}

struct FakeRelay::Impl {
  // What one connection's thread shares with the senders and the destructor.
  struct Conn {
    size_t id = 0;
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::deque<Outgoing> queue;  // guarded by Impl::m
    std::atomic<bool> ended{false};

    Conn() = default;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn() { ::close(wake); }
    void signal() {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    }
  };
  struct Worker {
    std::shared_ptr<Conn> conn;
    std::thread thread;
  };
  class Link;

  TlsServerContext ctx;
  int listen_fd = -1;
  int wake_fd = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<Worker> workers;  // the accepting thread's; the destructor's once it ended

  mutable std::mutex m;
  mutable std::condition_variable cv;
  int status = 101;
  std::optional<std::string> protocol = "relay-v1";
  bool hold = false;
  std::vector<RelayUpgrade> upgrade_log;
  std::vector<RelayFrame> frame_log;
  size_t connection_count = 0;
  size_t failed_tls = 0;
  size_t accepted_count = 0;
  std::shared_ptr<Conn> newest;  // the newest accepted connection

  void record(RelayFrame::Kind kind, std::string payload, size_t connection) {
    {
      std::lock_guard lock(m);
      frame_log.push_back({kind, std::move(payload), std::chrono::steady_clock::now(), connection});
    }
    cv.notify_all();
  }

  void accept_loop();

  // Joins the threads of connections that ended.
  void reap() {
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->conn->ended) {
        ++it;
        continue;
      }
      it->thread.join();
      it = workers.erase(it);
    }
  }

  void send(Outgoing out) {
    std::shared_ptr<Conn> to;
    {
      std::lock_guard lock(m);
      if (!newest) return;
      newest->queue.push_back(std::move(out));
      to = newest;
    }
    to->signal();
  }

  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m);
    return cv.wait_for(lock, timeout, pred);
  }
};

// One connection from the TLS handshake to its end. The socket is closed when
// the link goes.
class FakeRelay::Impl::Link {
 public:
  Link(Impl& owner, std::shared_ptr<Conn> conn, int fd) : owner_(owner), conn_(std::move(conn)), fd_(fd) {}
  ~Link() {
    if (ssl_) SSL_free(ssl_);
    ERR_clear_error();
    ::close(fd_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  void run() {
    if (!handshake()) return;
    std::optional<RequestHead> head = read_head();
    if (!head) return;
    RelayUpgrade up{head->method, head->target, std::move(head->headers), conn_->id};
    bool valid = relay_upgrade_valid(up, head->version);
    std::optional<std::string> key = up.header("Sec-WebSocket-Key");
    int status;
    std::optional<std::string> protocol;
    bool hold;
    {
      std::lock_guard lock(owner_.m);
      owner_.upgrade_log.push_back(std::move(up));
      status = owner_.status;
      protocol = owner_.protocol;
      hold = owner_.hold;
    }
    owner_.cv.notify_all();
    if (hold) return hold_open();
    if (status != 101) return refuse(status, "refused");
    if (!valid) return refuse(400, "not a websocket upgrade");

    out_ += "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n";
    out_ += "Sec-WebSocket-Accept: " + relay_accept_key(*key) + "\r\n";
    if (protocol) out_ += "Sec-WebSocket-Protocol: " + *protocol + "\r\n";
    out_ += "\r\n";
    if (!flush()) return;
    {
      std::lock_guard lock(owner_.m);
      ++owner_.accepted_count;
      owner_.newest = conn_;
    }
    owner_.cv.notify_all();
    serve_frames();
  }

 private:
  enum class Io { Blocked, Ended };

  // Waits until the socket is ready for `events`, the eventfd is signalled or
  // `timeout` passes; false once the relay stops.
  bool wait_io(short events, int timeout_ms = -1) {
    pollfd fds[2] = {{fd_, events, 0}, {conn_->wake, POLLIN, 0}};
    while (::poll(fds, 2, timeout_ms) < 0 && errno == EINTR) {
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(conn_->wake, &count, sizeof count);
    }
    return !owner_.stopping;
  }

  bool wait_until(short events, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 && wait_io(events, static_cast<int>(left.count()));
  }

  bool handshake() {
    ssl_ = SSL_new(owner_.ctx.get());
    if (!ssl_) return false;
    SSL_set_fd(ssl_, fd_);
    // `out_` may grow (and move) while a write waits to be retried.
    SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    for (;;) {
      int r = SSL_accept(ssl_);
      if (r == 1) return true;
      int e = SSL_get_error(ssl_, r);
      short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (events == 0) {
        if (!owner_.stopping) {
          std::lock_guard lock(owner_.m);
          ++owner_.failed_tls;
        }
        owner_.cv.notify_all();
        return false;
      }
      if (!wait_io(events)) return false;
    }
  }

  // Appends what TLS has to `in_` until it would block; Ended once the peer
  // closed or the stream failed.
  Io pump_read() {
    char chunk[16384];
    for (;;) {
      int r = SSL_read(ssl_, chunk, sizeof chunk);
      if (r > 0) {
        in_.append(chunk, static_cast<size_t>(r));
        continue;
      }
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        read_wants_ = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        return Io::Blocked;
      }
      return Io::Ended;
    }
  }

  // Writes as much of `out_` as the socket takes; false on an error. A write
  // that would block is retried later with the same length.
  bool pump_write() {
    while (out_off_ < out_.size()) {
      size_t n = retry_len_ ? retry_len_ : std::min<size_t>(out_.size() - out_off_, 16384);
      int r = SSL_write(ssl_, out_.data() + out_off_, static_cast<int>(n));
      if (r > 0) {
        out_off_ += static_cast<size_t>(r);
        retry_len_ = 0;
        continue;
      }
      int e = SSL_get_error(ssl_, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
      retry_len_ = n;
      write_wants_ = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      return true;
    }
    out_.clear();
    out_off_ = 0;
    write_wants_ = 0;
    return true;
  }

  // Writes all of `out_`; false on an error or a stop.
  bool flush() {
    for (;;) {
      if (!pump_write()) return false;
      if (out_.empty()) return true;
      if (!wait_io(write_wants_)) return false;
    }
  }

  // Sends close_notify and waits a little for the peer's (dropping what else
  // arrives), so that closing the socket resets nothing the peer has yet to read.
  void close_gracefully() {
    auto deadline = std::chrono::steady_clock::now() + RELAY_SHUTDOWN_WAIT;
    int r;
    while ((r = SSL_shutdown(ssl_)) < 0) {
      int e = SSL_get_error(ssl_, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return;
      if (!wait_until(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return;
    }
    if (r == 1) return;
    for (;;) {
      in_.clear();
      if (pump_read() == Io::Ended || !wait_until(read_wants_, deadline)) return;
    }
  }

  // The request head; nullopt when the peer ends, the head is malformed or too long.
  std::optional<RequestHead> read_head() {
    bool ended = false;
    for (;;) {
      if (size_t end = in_.find("\r\n\r\n"); end != std::string::npos) {
        auto head = parse_request_head(std::string_view(in_).substr(0, end));
        in_.erase(0, end + 4);
        return head;
      }
      if (ended || in_.size() > RELAY_HEAD_LIMIT) return std::nullopt;
      size_t had = in_.size();
      ended = pump_read() == Io::Ended;
      if (!ended && in_.size() == had && !wait_io(read_wants_)) return std::nullopt;
    }
  }

  // A held upgrade: nothing is answered until the relay stops or the peer leaves.
  void hold_open() {
    for (;;) {
      in_.clear();
      if (pump_read() == Io::Ended || !wait_io(read_wants_)) return;
    }
  }

  void refuse(int status, std::string_view body) {
    out_ = "HTTP/1.1 " + std::to_string(status) + " " + standard_reason(status) +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out_ += body;
    if (flush()) close_gracefully();
  }

  void serve_frames() {
    for (;;) {
      if (owner_.stopping) return;
      take_queued();
      if (fill_out()) return;  // a drop is due
      if (!pump_write()) return;
      if (out_.empty() && finished_) return close_gracefully();
      bool more = out_.empty() && !pending_.empty();
      if (!finished_) {
        size_t before = out_.size();
        bool ended = pump_read() == Io::Ended;
        parse_frames();
        if (ended) return;
        // A reply to write, or the closing to finish.
        if (out_.size() != before || finished_) continue;
      }
      if (more) continue;
      if (!wait_io(static_cast<short>((finished_ ? 0 : read_wants_) | write_wants_))) return;
    }
  }

  void take_queued() {
    std::lock_guard lock(owner_.m);
    for (Outgoing& item : conn_->queue) pending_.push_back(std::move(item));
    conn_->queue.clear();
  }

  // Turns pending items into bytes in `out_`, a bounded batch at a time so that a
  // long message is never copied whole; true once a drop is due (what was queued
  // before it all written; what follows it is discarded).
  bool fill_out() {
    while (!pending_.empty() && out_.size() < RELAY_OUT_BATCH) {
      Outgoing& item = pending_.front();
      switch (item.kind) {
        case Outgoing::Kind::Text:
        case Outgoing::Kind::Binary: {
          if (close_sent_) break;
          size_t n = std::min(RELAY_FRAGMENT_BYTES, item.payload.size() - pending_at_);
          bool last = pending_at_ + n == item.payload.size();
          uint8_t op = pending_at_ > 0 ? RELAY_CONTINUATION
                       : item.kind == Outgoing::Kind::Text ? RELAY_TEXT
                                                           : RELAY_BINARY;
          append_relay_frame(out_, static_cast<uint8_t>((last ? 0x80 : 0) | op),
                             std::string_view(item.payload).substr(pending_at_, n));
          pending_at_ += n;
          if (!last) continue;
          break;
        }
        case Outgoing::Kind::Ping:
        case Outgoing::Kind::Pong:
          if (!close_sent_) {
            append_relay_frame(out_, 0x80 | (item.kind == Outgoing::Kind::Ping ? RELAY_PING : RELAY_PONG),
                               std::string_view(item.payload).substr(0, 125));
          }
          break;
        case Outgoing::Kind::Close:
          send_close(RELAY_CLOSE_NORMAL);
          break;
        case Outgoing::Kind::Raw:
          out_ += item.payload;
          break;
        case Outgoing::Kind::Drop:
          return out_.empty();
      }
      pending_.pop_front();
      pending_at_ = 0;
    }
    return false;
  }

  void send_close(uint16_t code) {
    if (close_sent_) return;
    append_relay_close(out_, code);
    close_sent_ = true;
  }

  // Handles the complete frames in `in_`; stops at the first that ends the
  // connection.
  void parse_frames() {
    while (!finished_) {
      const auto* p = reinterpret_cast<const unsigned char*>(in_.data()) + in_off_;
      size_t avail = in_.size() - in_off_;
      if (avail < 2) break;
      bool fin = p[0] & 0x80;
      uint8_t op = p[0] & 0x0f;
      bool masked = p[1] & 0x80;
      uint64_t len = p[1] & 0x7f;
      size_t head = 2;
      if (len == 126) {
        if (avail < 4) break;
        len = (uint64_t{p[2]} << 8) | p[3];
        head = 4;
      } else if (len == 127) {
        if (avail < 10) break;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
        head = 10;
      }
      bool control = op & 0x08;
      bool known = op <= RELAY_BINARY || (op >= RELAY_CLOSE && op <= RELAY_PONG);
      bool starts_message = op == RELAY_TEXT || op == RELAY_BINARY;
      if ((p[0] & 0x70) || !masked || !known || (control && (!fin || len > 125)) ||
          (op == RELAY_CONTINUATION && !in_message_) || (starts_message && in_message_) ||
          (op == RELAY_CLOSE && len == 1)) {
        send_close(RELAY_CLOSE_PROTOCOL_ERROR);
        finished_ = true;
        break;
      }
      head += 4;  // the mask
      if (avail < head || avail - head < len) break;
      const unsigned char* mask = p + head - 4;
      std::string payload(reinterpret_cast<const char*>(p + head), static_cast<size_t>(len));
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      in_off_ += head + static_cast<size_t>(len);
      on_frame(op, fin, std::move(payload));
    }
    if (in_off_ == in_.size()) {
      in_.clear();
      in_off_ = 0;
    } else if (in_off_ > (1u << 20)) {
      in_.erase(0, in_off_);
      in_off_ = 0;
    }
  }

  void on_frame(uint8_t op, bool fin, std::string payload) {
    switch (op) {
      case RELAY_CONTINUATION:
        message_ += payload;
        if (fin) finish_message();
        break;
      case RELAY_TEXT:
      case RELAY_BINARY:
        message_kind_ = op == RELAY_TEXT ? RelayFrame::Kind::Text : RelayFrame::Kind::Binary;
        message_ = std::move(payload);
        in_message_ = true;
        if (fin) finish_message();
        break;
      case RELAY_PING:
        if (!close_sent_) append_relay_frame(out_, 0x80 | RELAY_PONG, payload);
        owner_.record(RelayFrame::Kind::Ping, std::move(payload), conn_->id);
        break;
      case RELAY_PONG:
        owner_.record(RelayFrame::Kind::Pong, std::move(payload), conn_->id);
        break;
      case RELAY_CLOSE: {
        uint16_t code = RELAY_CLOSE_NORMAL;
        if (payload.size() >= 2) {
          code = static_cast<uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                       static_cast<unsigned char>(payload[1]));
        }
        owner_.record(RelayFrame::Kind::Close, payload.size() > 2 ? payload.substr(2) : std::string(), conn_->id);
        send_close(code);
        finished_ = true;
        break;
      }
    }
  }

  // A whole message; after our Close, messages are drained unrecorded.
  void finish_message() {
    in_message_ = false;
    if (!close_sent_) owner_.record(message_kind_, std::move(message_), conn_->id);
    message_.clear();
  }

  Impl& owner_;
  std::shared_ptr<Conn> conn_;
  int fd_;
  SSL* ssl_ = nullptr;
  std::string in_;
  size_t in_off_ = 0;
  std::deque<Outgoing> pending_;  // taken from the queue, not yet in `out_`
  size_t pending_at_ = 0;         // how much of the front message is in `out_`
  std::string out_;
  size_t out_off_ = 0;
  size_t retry_len_ = 0;
  short read_wants_ = POLLIN;
  short write_wants_ = 0;
  bool close_sent_ = false;
  bool finished_ = false;  // a Close received or a protocol error: only the closing is left
  bool in_message_ = false;
  RelayFrame::Kind message_kind_ = RelayFrame::Kind::Text;
  std::string message_;
};

void FakeRelay::Impl::accept_loop() {
  while (!stopping) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0) continue;
    if (fds[1].revents) break;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    reap();
    auto conn = std::make_shared<Conn>();
    {
      std::lock_guard lock(m);
      conn->id = ++connection_count;
    }
    cv.notify_all();
    workers.push_back({conn, std::thread([this, conn, fd] {
                         Link(*this, conn, fd).run();
                         conn->ended = true;
                       })});
  }
}

FakeRelay::FakeRelay(FakeRelayOptions options) : impl_(std::make_unique<Impl>()) {
  // A write to a peer that went away must not kill the test program.
  ::signal(SIGPIPE, SIG_IGN);
  impl_->ctx = make_tls_server_context(options.cert_pem, options.key_pem);
  impl_->listen_fd = listen_on_loopback(impl_->port);
  impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

FakeRelay::~FakeRelay() {
  impl_->stopping = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(impl_->wake_fd, &one, sizeof one);
  impl_->acceptor.join();
  for (auto& w : impl_->workers) w.conn->signal();
  for (auto& w : impl_->workers) w.thread.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake_fd);
}

uint16_t FakeRelay::port() const { return impl_->port; }

std::string FakeRelay::url() const { return "wss://127.0.0.1:" + std::to_string(port()) + "/desktop/relay"; }

void FakeRelay::answer_status(int status) {
  std::lock_guard lock(impl_->m);
  impl_->status = status;
}

void FakeRelay::answer_subprotocol(std::optional<std::string> protocol) {
  std::lock_guard lock(impl_->m);
  impl_->protocol = std::move(protocol);
}

void FakeRelay::hold_upgrades(bool hold) {
  std::lock_guard lock(impl_->m);
  impl_->hold = hold;
}

void FakeRelay::send_text(std::string payload) { impl_->send({Outgoing::Kind::Text, std::move(payload)}); }
void FakeRelay::send_binary(std::string payload) { impl_->send({Outgoing::Kind::Binary, std::move(payload)}); }
void FakeRelay::send_ping(std::string payload) { impl_->send({Outgoing::Kind::Ping, std::move(payload)}); }
void FakeRelay::send_pong(std::string payload) { impl_->send({Outgoing::Kind::Pong, std::move(payload)}); }
void FakeRelay::send_close() { impl_->send({Outgoing::Kind::Close, {}}); }
void FakeRelay::send_raw(std::string bytes) { impl_->send({Outgoing::Kind::Raw, std::move(bytes)}); }
void FakeRelay::drop() { impl_->send({Outgoing::Kind::Drop, {}}); }

std::vector<RelayUpgrade> FakeRelay::upgrades() const {
  std::lock_guard lock(impl_->m);
  return impl_->upgrade_log;
}

std::vector<RelayFrame> FakeRelay::frames() const {
  std::lock_guard lock(impl_->m);
  return impl_->frame_log;
}

std::vector<std::string> FakeRelay::texts() const {
  std::vector<std::string> out;
  for (const auto& f : frames()) {
    if (f.kind == RelayFrame::Kind::Text) out.push_back(f.payload);
  }
  return out;
}

size_t FakeRelay::connections() const {
  std::lock_guard lock(impl_->m);
  return impl_->connection_count;
}

size_t FakeRelay::failed_handshakes() const {
  std::lock_guard lock(impl_->m);
  return impl_->failed_tls;
}

bool FakeRelay::wait_frames(const std::function<bool(const std::vector<RelayFrame>&)>& done,
                            std::chrono::milliseconds timeout) const {
  return impl_->wait([&] { return done(impl_->frame_log); }, timeout);
}

bool FakeRelay::wait_texts(size_t n, std::chrono::milliseconds timeout) const {
  return wait_frames(
      [n](const std::vector<RelayFrame>& frames) {
        size_t texts = 0;
        for (const auto& f : frames) texts += f.kind == RelayFrame::Kind::Text ? 1 : 0;
        return texts >= n;
      },
      timeout);
}

bool FakeRelay::wait_upgrades(size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait([&] { return impl_->upgrade_log.size() >= n; }, timeout);
}

bool FakeRelay::wait_connections(size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait([&] { return impl_->connection_count >= n; }, timeout);
}

bool FakeRelay::wait_accepted(size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait([&] { return impl_->accepted_count >= n; }, timeout);
}

}  // namespace kiru::fakes
