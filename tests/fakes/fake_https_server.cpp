/*
 * Runs a small HTTP/1.x server for tests on loopback, over TLS or plain TCP. One acceptor thread
 * waits for clients and gives each connection a worker, which reads requests in a loop, records
 * them, picks a reply from the queue, the routes or the fallback, and writes it with the delays or
 * fault it asks for. Workers and public methods share the queue, routes, records and counters
 * under one mutex. Set-up has to finish before the acceptor starts, and shutdown has to end the
 * acceptor before the workers.
 */
#include "fakes/fake_https_server.h"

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
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "fakes/tls_server.h"

namespace kiru::fakes {

namespace {

// Folds only ASCII letters, whatever the locale, which is enough for header names and for values
// such as "close" and "chunked".
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string subject_of(X509* cert) {
  BIO* b = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(b, X509_get_subject_name(cert), 0, XN_FLAG_ONELINE);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // The data pointer belongs to the BIO, so the text is copied out before BIO_free().
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

// One connection's byte stream, TLS or plain.
struct Stream {
  int fd = -1;
  SSL* ssl = nullptr;

  // Bytes read, 0 at the end, -1 on error.
  long read(char* buf, size_t n) {
    if (ssl) {
      int r = SSL_read(ssl, buf, static_cast<int>(n));
      if (r > 0) return r;
      // Only the peer's TLS close message counts as a clean end. A dropped connection or a receive
      // timeout comes back as -1.
      return SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    for (;;) {
      ssize_t r = ::recv(fd, buf, n, 0);
      if (r < 0 && errno == EINTR) continue;
      return static_cast<long>(r);
    }
  }

  bool write(std::string_view data) {
    // One call may send only part of the data, so the loop drops what went out and sends the rest.
    // False means that some of it may already have reached the peer.
    while (!data.empty()) {
      if (ssl) {
        int r = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        if (r <= 0) return false;
        data.remove_prefix(static_cast<size_t>(r));
      } else {
        ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        data.remove_prefix(static_cast<size_t>(r));
      }
    }
    return true;
  }
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

FakeResponse FakeResponse::json(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::text(int status, std::string body, std::string content_type) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

// The mutex m guards the queue, routes, fallback, records, counters, open_fds and workers. The
// options, TLS context and descriptors are set before the acceptor starts and are then read
// without it. cv serves two kinds of waiter: tests waiting for requests, and workers sleeping in
// pause() that must wake on shutdown.
struct FakeHttpsServer::Impl {
  FakeServerOptions options;
  TlsServerContext ctx;
  int listen_fd = -1;
  int wake_fd = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::deque<FakeResponse> queue;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  Handler fallback;
  std::vector<RecordedRequest> records;
  size_t connection_count = 0;
  size_t handshake_ok = 0;
  size_t handshake_failed = 0;
  std::set<int> open_fds;
  std::vector<std::thread> workers;
  std::thread acceptor;

  void setup_tls() {
    ctx = make_tls_server_context(options.cert_pem, options.key_pem);
    if (options.client_ca_pem) {
      X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
      // With a client CA set, a client must present a certificate that chains to it or the
      // handshake fails. The store keeps its own reference to each CA and the client list takes
      // its name, so the local reference is freed.
      for (X509* ca : read_pem_certs(*options.client_ca_pem)) {
        X509_STORE_add_cert(store, ca);
        SSL_CTX_add_client_CA(ctx.get(), ca);
        X509_free(ca);
      }
      SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      // Resumed sessions need an id context once peers are verified.
      static const unsigned char SESSION_CONTEXT[] = "kiru-fake";
      SSL_CTX_set_session_id_context(ctx.get(), SESSION_CONTEXT, sizeof SESSION_CONTEXT - 1);
    }
    // Leaves no stale entries in this thread's OpenSSL error queue, where a later SSL_get_error()
    // on the same thread would misread them.
    ERR_clear_error();
  }

  void listen() {
    listen_fd = listen_on_loopback(port);
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  void accept_loop() {
    while (!stopping) {
      // Polls the wake descriptor beside the listening socket, so the destructor can end the wait
      // at once. The one-second limit only makes the loop look at stopping again.
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int r = ::poll(fds, 2, 1000);
      if (r <= 0) continue;
      // Tested before accept, so a client still waiting at shutdown is not taken on.
      if (fds[1].revents) break;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // A peer silent for 15 seconds makes the read fail and ends its connection, so an idle
      // client cannot hold a worker forever.
      timeval tv{15, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(m);
      // Shutdown may have begun while accept ran; the new socket is then closed here, as no worker
      // will own it.
      if (stopping) {
        ::close(fd);
        break;
      }
      size_t id = ++connection_count;
      // Listed before the worker starts, so the destructor can find the socket and close_fd() has
      // an entry to erase.
      open_fds.insert(fd);
      workers.emplace_back([this, fd, id] { serve_connection(fd, id); });
    }
  }

  // Sleeps up to `d`; false when the server is stopping.
  bool pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) return !stopping;
    std::unique_lock lock(m);
    return !cv.wait_for(lock, d, [&] { return stopping.load(); });
  }

  void close_fd(int fd) {
    // Erasing and closing under one lock keeps the destructor from shutting down a descriptor
    // number that the system has already given to something else.
    std::lock_guard lock(m);
    open_fds.erase(fd);
    ::close(fd);
  }

  // Queued replies go first, whatever the request's method or path, and each is used once. Then
  // comes the exact method and path, then the fallback, then a bare 404.
  FakeResponse pick(const RecordedRequest& req) {
    Handler h;
    {
      std::lock_guard lock(m);
      if (!queue.empty()) {
        FakeResponse r = std::move(queue.front());
        queue.pop_front();
        return r;
      }
      auto it = routes.find({req.method, req.path});
      if (it != routes.end()) {
        h = it->second;
      } else {
        h = fallback;
      }
    }
    // The handler is a copy, called without the lock, so it may call this server's own methods
    // without deadlock and a slow one does not hold up other connections.
    if (h) return h(req);
    FakeResponse r;
    r.status = 404;
    return r;
  }

  void serve_connection(int fd, size_t id) {
    Stream s{fd, nullptr};
    std::string subject;
    // Without TLS, ssl stays null and Stream uses the raw socket.
    if (options.tls) {
      s.ssl = SSL_new(ctx.get());
      SSL_set_fd(s.ssl, fd);
      if (SSL_accept(s.ssl) != 1) {
        {
          std::lock_guard lock(m);
          ++handshake_failed;
        }
        ERR_clear_error();
        SSL_free(s.ssl);
        close_fd(fd);
        return;
      }
      {
        std::lock_guard lock(m);
        ++handshake_ok;
      }
      if (X509* peer = SSL_get1_peer_certificate(s.ssl)) {
        subject = subject_of(peer);
        X509_free(peer);
      }
    }
    // Outlives each request: bytes read past the end of one are the start of the next on the same
    // connection.
    std::string buf;
    bool graceful = true;
    while (!stopping) {
      RecordedRequest req;
      int got = read_request(s, buf, req);
      if (got <= 0) break;
      req.client_cert_subject = subject;
      req.connection = id;
      {
        std::lock_guard lock(m);
        // Recorded before the reply is chosen, so wait_for_requests() can return while the answer
        // is still unsent, and requests that get a fault are counted too.
        records.push_back(req);
      }
      cv.notify_all();
      FakeResponse resp = pick(req);
      if (!pause(resp.delay)) break;
      // The client sees the connection end with no status line. Clearing graceful also skips the
      // TLS close message, so it looks like a broken link and not a normal end.
      if (resp.fault == FakeResponse::Fault::DropBeforeHead) {
        graceful = false;
        break;
      }
      // A cut body must end the connection, because the client would otherwise wait for the
      // missing bytes.
      bool close_after = resp.close || resp.fault == FakeResponse::Fault::CutBody;
      if (auto c = req.header("connection"); c && iequals(*c, "close")) close_after = true;
      if (req.version == "HTTP/1.0") close_after = true;
      if (!write_response(s, req, resp, close_after)) {
        graceful = false;
        break;
      }
      if (resp.fault == FakeResponse::Fault::CutBody) {
        graceful = false;
        break;
      }
      if (close_after) break;
    }
    if (s.ssl) {
      if (graceful) SSL_shutdown(s.ssl);
      SSL_free(s.ssl);
    }
    ERR_clear_error();
    close_fd(fd);
  }

  // Reads one request into `req`. 1 done, 0 the peer closed before a request, -1 error.
  int read_request(Stream& s, std::string& buf, RecordedRequest& req) {
    char chunk[16384];
    size_t head_end;
    // Reads until the blank line that ends the head. A buffer over 1 MiB without one is given up
    // as an error.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > (1u << 20)) return -1;
      long n = s.read(chunk, sizeof chunk);
      if (n <= 0) return n == 0 ? 0 : -1;
      buf.append(chunk, static_cast<size_t>(n));
    }
    auto head = parse_request_head(std::string_view(buf.data(), head_end));
    if (!head) return -1;
    req.method = std::move(head->method);
    req.target = std::move(head->target);
    req.version = std::move(head->version);
    req.headers = std::move(head->headers);
    size_t q = req.target.find('?');
    // For "/a?x=1" the path is "/a" and the query "x=1". Without a "?" q is npos, so substr()
    // takes the whole target. Routes are matched on this path alone.
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    buf.erase(0, head_end + 4);

    if (auto expect = req.header("expect"); expect && iequals(*expect, "100-continue")) {
      // Such a client holds back its body until it sees this reply, so it has to go out before the
      // body is read.
      if (!s.write("HTTP/1.1 100 Continue\r\n\r\n")) return -1;
    }
    // Reads until buf holds at least `want` bytes; it may hold more, which later steps or the next
    // request use.
    auto fill = [&](size_t want) -> bool {
      while (buf.size() < want) {
        long n = s.read(chunk, sizeof chunk);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<size_t>(n));
      }
      return true;
    };
    if (auto te = req.header("transfer-encoding"); te && iequals(*te, "chunked")) {
      for (;;) {
        size_t e;
        while ((e = buf.find("\r\n")) == std::string::npos) {
          if (!fill(buf.size() + 1)) return -1;
        }
        // The size is hexadecimal, and the extra 2 covers the line break after the data. For
        // "5\r\nhello\r\n0\r\n\r\n" the first pass adds 5 bytes and removes 7; the second finds
        // size 0, removes the last break and stops.
        size_t size = std::stoul(buf.substr(0, e), nullptr, 16);
        buf.erase(0, e + 2);
        if (!fill(size + 2)) return -1;
        req.body.append(buf, 0, size);
        buf.erase(0, size + 2);
        if (size == 0) break;
      }
    } else if (auto cl = req.header("content-length")) {
      size_t n = std::stoul(*cl);
      if (!fill(n)) return -1;
      req.body = buf.substr(0, n);
      buf.erase(0, n);
    }
    return 1;
  }

  bool write_response(Stream& s, const RecordedRequest& req, const FakeResponse& resp, bool close_after) {
    std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                       (resp.reason.empty() ? standard_reason(resp.status) : resp.reason) + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : resp.headers) {
      has_length = has_length || iequals(k, "content-length") || iequals(k, "transfer-encoding");
      head += k + ": " + v + "\r\n";
    }
    // Skipped when the reply sets its own length or transfer encoding, so a test can send a length
    // that does not fit the body.
    if (!has_length) head += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    if (close_after) head += "Connection: close\r\n";
    head += "\r\n";
    if (!s.write(head)) return false;
    // A HEAD reply carries the headers, with the length the body would have, but no body.
    if (req.method == "HEAD") return true;
    if (!pause(resp.body_delay)) return false;
    std::string_view body = resp.body;
    // The head already gave the length of the full body, so with 10 bytes and cut_at 4 the client
    // is promised 10 and gets 4. A cut_at past the end sends the whole body.
    if (resp.fault == FakeResponse::Fault::CutBody) body = body.substr(0, std::min(resp.cut_at, body.size()));
    return s.write(body);
  }
};

FakeHttpsServer::FakeHttpsServer(FakeServerOptions options) : impl_(std::make_unique<Impl>()) {
  // A TLS write to a peer that went away must not kill the test program.
  ::signal(SIGPIPE, SIG_IGN);
  impl_->options = std::move(options);
  if (impl_->options.tls) impl_->setup_tls();
  impl_->listen();
  // Started last, because the new thread reads the context and descriptors without a lock.
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

// The order matters: stopping is set first, then the acceptor is woken and joined so that no new
// worker can appear, then the sockets are shut down to break blocked reads and writes.
FakeHttpsServer::~FakeHttpsServer() {
  impl_->stopping = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(impl_->wake_fd, &one, sizeof one);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->m);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    // Moved out so the joins run without the lock, which each worker still needs in close_fd().
    workers = std::move(impl_->workers);
  }
  // Wakes workers in a reply delay. Since m was taken after stopping was set, a worker about to
  // sleep has either seen the flag or is already waiting for this call.
  impl_->cv.notify_all();
  for (auto& t : workers) t.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake_fd);
}

uint16_t FakeHttpsServer::port() const { return impl_->port; }

std::string FakeHttpsServer::base_url(std::string_view host) const {
  return std::string(impl_->options.tls ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(impl_->port);
}

void FakeHttpsServer::on(std::string method, std::string path, FakeResponse response) {
  // The handler keeps its own copy of the reply, so the route gives the same answer each time,
  // unlike a queued one.
  on(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

void FakeHttpsServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->m);
  // Registering the same method and path again replaces the earlier handler.
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeHttpsServer::enqueue(FakeResponse response) {
  std::lock_guard lock(impl_->m);
  impl_->queue.push_back(std::move(response));
}

void FakeHttpsServer::set_fallback(Handler handler) {
  std::lock_guard lock(impl_->m);
  impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
  std::lock_guard lock(impl_->m);
  return impl_->records;
}

size_t FakeHttpsServer::request_count() const {
  std::lock_guard lock(impl_->m);
  return impl_->records.size();
}

size_t FakeHttpsServer::connections() const {
  std::lock_guard lock(impl_->m);
  return impl_->connection_count;
}

size_t FakeHttpsServer::handshakes() const {
  std::lock_guard lock(impl_->m);
  return impl_->handshake_ok;
}

size_t FakeHttpsServer::failed_handshakes() const {
  std::lock_guard lock(impl_->m);
  return impl_->handshake_failed;
}

bool FakeHttpsServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->m);
  // Counts the requests recorded since the last clear_records(), not just those that arrive during
  // the wait. Returns true at once if there are enough and false when time runs out.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->records.size() >= n; });
}

void FakeHttpsServer::clear_records() {
  std::lock_guard lock(impl_->m);
  impl_->records.clear();
  // New connections are numbered from 1 again, while those still open keep the number they were
  // given.
  impl_->connection_count = 0;
  impl_->handshake_ok = 0;
  impl_->handshake_failed = 0;
}

}  // namespace kiru::fakes
