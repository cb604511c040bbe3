// A scriptable HTTP/1.1 server on 127.0.0.1 for tests, over TLS (default) or plain
// TCP. It records every request (method, target, path, query, headers in order,
// body, client certificate) and answers from, in this order: the queue of
// enqueued responses, the routes, the fallback (404). A response can be delayed,
// dropped before its head, or cut short in its body. With `client_ca_pem` set it
// requires a client certificate signed by that CA.
//
// Thread-safe: tests may script and inspect it while requests run. The destructor
// stops it and waits for its threads.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiru::fakes {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // before "?"
  std::string query;   // after "?", without it; empty when none
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // names as sent, in order
  std::string body;     // decoded when chunked
  std::string client_cert_subject;  // one line; empty when no certificate
  size_t connection = 0;  // which accepted connection carried it (1, 2, …)

  // The first header value called `name` (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
  enum class Fault {
    None,
    DropBeforeHead,  // close the connection without answering
    CutBody,         // send the head (full Content-Length), then `cut_at` body bytes, then close
  };

  int status = 200;
  std::string reason;   // empty: a standard phrase
  HeaderList headers;   // Content-Length is added unless present
  std::string body;
  std::chrono::milliseconds delay{0};       // before the head
  std::chrono::milliseconds body_delay{0};  // between head and body
  Fault fault = Fault::None;
  size_t cut_at = 0;
  bool close = false;  // close the connection after this answer

  static FakeResponse json(int status, std::string body);
  static FakeResponse text(int status, std::string body, std::string content_type = "text/plain");
};

struct FakeServerOptions {
  bool tls = true;
  // Server identity; empty: the shared test PKI's server certificate (localhost,
  // 127.0.0.1).
  std::string cert_pem;
  std::string key_pem;
  // When set, the handshake requires a client certificate signed by this CA.
  std::optional<std::string> client_ca_pem;
};

class FakeHttpsServer {
 public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  explicit FakeHttpsServer(FakeServerOptions options = {});
  ~FakeHttpsServer();
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  uint16_t port() const;
  // "https://127.0.0.1:PORT" (or http://); `host` may name "localhost" instead.
  std::string base_url(std::string_view host = "127.0.0.1") const;

  // Answers requests with this exact method and path (query ignored) until changed.
  void on(std::string method, std::string path, FakeResponse response);
  void on(std::string method, std::string path, Handler handler);
  // The next request (any route) gets this; queued responses go first, in order.
  void enqueue(FakeResponse response);
  // For requests no queue entry or route answers; default 404 with an empty body.
  void set_fallback(Handler handler);

  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // TCP connections accepted, and TLS handshakes that succeeded / failed.
  size_t connections() const;
  size_t handshakes() const;
  size_t failed_handshakes() const;
  // Waits until at least `n` requests have been recorded.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;
  // Forgets recorded requests and counters (not the script).
  void clear_records();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiru::fakes
