#include "platform/webview/bridge_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/crypto.h"
#include "common/log.h"
#include "platform/webview/asset_protocol.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::platform::webview::bridge_server"

namespace kiru::platform::webview {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view INVOKE_PATH = "/__kiru/invoke";
constexpr std::string_view EVENTS_PATH = "/__kiru/events";
constexpr std::string_view RESERVED_PREFIX = "/__kiru/";
constexpr size_t MAX_BODY = 32u << 20;
constexpr size_t MAX_QUEUED_FRAMES = 4096;
// A request head arrives at once from the page; one that does not is someone
// holding a descriptor.
constexpr auto HEAD_TIMEOUT = 10s;
constexpr auto READ_TIMEOUT = 60s;
constexpr auto HEARTBEAT = 20s;
constexpr size_t MAX_CONNECTIONS = 128;
// Event streams stay open for good: past this many (or half the connection cap)
// the oldest is closed, so a call always finds room.
constexpr size_t MAX_EVENT_STREAMS = 16;
constexpr auto ACCEPT_PAUSE = 100ms;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The value of `name` in a query text "a=1&token=x", not decoded (tokens are hex).
std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Open connections allowed: 128, or a quarter of the descriptors the process may
// open when that is less, so the rest of the program keeps some.
size_t connection_cap() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return MAX_CONNECTIONS;
  return std::clamp<size_t>(static_cast<size_t>(files.rlim_cur / 4), 8, MAX_CONNECTIONS);
}

// Accept failures that last until descriptors or memory are freed; retrying at
// once would spin.
bool out_of_resources(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec.value() == ENFILE || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory;
}

}  // namespace

class Session;

struct BridgeServer::Impl {
  // Server thread only. Declared before the context: a session leaving with the
  // context's pending handlers still counts itself out.
  size_t connections = 0;  // sessions whose socket is open
  size_t max_connections = MAX_CONNECTIONS;
  // Sessions waiting for a request head, oldest first: the ones given up when
  // the cap is reached, since the page's own send theirs at once.
  std::list<Session*> awaiting_head;

  // Declared before the rest so it is destroyed after it: pending handlers own the sessions.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::optional<net::signal_set> signals;
  const EmbeddedAssetSet* assets = nullptr;
  InvokeHandler handler;
  Caller caller;  // every checked call's
  Host* host = nullptr;
  std::weak_ptr<Impl> self;
  std::string token;
  uint16_t port = 0;
  std::string host_header;  // "127.0.0.1:PORT"
  std::string origin;       // "http://127.0.0.1:PORT"

  // Touched on the server thread only.
  std::vector<std::weak_ptr<Session>> subscribers;
  // Events sent before the first event stream connected, kept for it.
  std::vector<std::shared_ptr<const std::string>> early;
  bool streamed = false;
  std::unordered_map<uint64_t, std::shared_ptr<Session>> waiting;
  uint64_t next_call = 1;
  std::optional<net::steady_timer> accept_pause;

  std::mutex exit_mutex;
  std::condition_variable exit_cv;
  std::optional<int> exit_code;

  std::thread thread;

  void accept();
  // Closes the session that has waited longest for a head; false when none waits.
  bool drop_oldest_idle();
  void broadcast(const std::shared_ptr<const std::string>& frame);
  // Closes the oldest event streams past the streams' own cap.
  void limit_streams();
  void finish_call(uint64_t id, bool ok, std::string text);
  void exit(int code) {
    {
      std::lock_guard lock(exit_mutex);
      if (!exit_code) exit_code = code;
    }
    exit_cv.notify_all();
  }
};

// One client connection: requests one after another, until it becomes an event
// stream, which it stays until the client goes away. Lives on the server thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(BridgeServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), heartbeat_(stream_.get_executor()) {
    ++server_.connections;
  }
  ~Session() {
    stop_awaiting_head();
    if (!closed_) --server_.connections;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void read() {
    parser_.emplace();
    parser_->body_limit(MAX_BODY);
    parser_->header_limit(16 * 1024);
    await_head();
    stream_.expires_after(HEAD_TIMEOUT);
    // The head first: a request that fails Host, Origin or token is refused before
    // any of its body is read.
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->on_header(ec);
                            });
  }

  // Called with the answer of a call this session was waiting for.
  void answer(bool ok, std::string text) {
    Response res{ok ? http::status::ok : http::status::unprocessable_entity, version_};
    res.set(http::field::content_type, ok ? "application/json" : "text/plain; charset=utf-8");
    res.body() = std::move(text);
    send(std::move(res));
  }

  // Queues one event frame; a client that falls too far behind is dropped.
  void push(const std::shared_ptr<const std::string>& frame) {
    if (!streaming_ || closed_) return;
    if (queue_.size() >= MAX_QUEUED_FRAMES) {
      log::warn(LOG_TARGET, "event stream client is not reading; closing it");
      close();
      return;
    }
    queue_.push_back(frame);
    if (!writing_) write_next();
  }

 private:
  // True when the read failed and the session has been answered or closed.
  bool read_failed(beast::error_code ec) {
    if (!ec) return false;
    if (ec == http::error::body_limit) {
      version_ = 11;
      keep_alive_ = false;
      send(text_response(http::status::payload_too_large, "request body too large"));
      return true;
    }
    close();
    return true;
  }

  void on_header(beast::error_code ec) {
    stop_awaiting_head();
    if (read_failed(ec)) return;
    const Request& head = parser_->get();
    version_ = head.version();
    if (auto refusal = refuse_head(head)) {
      keep_alive_ = false;
      return send(std::move(*refusal));
    }
    stream_.expires_after(READ_TIMEOUT);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->on_read(ec);
                     });
  }

  void on_read(beast::error_code ec) {
    if (read_failed(ec)) return;
    Request req = parser_->release();
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    handle(std::move(req));
  }

  Response text_response(http::status status, std::string_view body) const {
    Response res{status, version_};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(body);
    return res;
  }

  // Host and Origin rules; the refusal text, or nothing when the request may go on.
  std::optional<std::string> refuse_origin(const Request& req) const {
    if (req.count(http::field::host) != 1 || req[http::field::host] != server_.host_header) {
      return "forbidden: the Host must be " + server_.host_header;
    }
    if (req.count(http::field::origin) > 1 ||
        (req.count(http::field::origin) == 1 && req[http::field::origin] != server_.origin)) {
      return "forbidden: requests from other origins are refused";
    }
    return std::nullopt;
  }

  bool token_matches(std::string_view given) const {
    return !given.empty() && crypto::constant_time_equals(given, server_.token);
  }

  static std::string_view path_of(const Request& req) {
    std::string_view target(req.target().data(), req.target().size());
    return target.substr(0, target.find('?'));
  }

  // The answer to a request refused on its head alone (Host, Origin, and for a
  // call its method and token), or nothing when it may go on.
  std::optional<Response> refuse_head(const Request& req) const {
    if (auto refusal = refuse_origin(req)) return text_response(http::status::forbidden, *refusal);
    if (path_of(req) == INVOKE_PATH) return refuse_call(req);
    return std::nullopt;
  }

  std::optional<Response> refuse_call(const Request& req) const {
    if (req.method() != http::verb::post) {
      return text_response(http::status::method_not_allowed, "method not allowed");
    }
    auto auth_field = req[http::field::authorization];
    std::string_view auth(auth_field.data(), auth_field.size());
    constexpr std::string_view BEARER = "Bearer ";
    if (req.count(http::field::authorization) != 1 || !auth.starts_with(BEARER) ||
        !token_matches(auth.substr(BEARER.size()))) {
      return text_response(http::status::unauthorized, "missing or wrong token");
    }
    return std::nullopt;
  }

  void handle(Request req) {
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = path_of(req);
    std::string_view query =
        path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view{};

    if (path == INVOKE_PATH) return handle_invoke(std::move(req));
    if (path == EVENTS_PATH) return handle_events(req, query);
    if (path.starts_with(RESERVED_PREFIX)) {
      return send(text_response(http::status::not_found, "not found"));
    }
    if (req.method() != http::verb::get) {
      return send(text_response(http::status::method_not_allowed, "method not allowed"));
    }
    ResolvedAsset resolved = resolve_asset(*server_.assets, path);
    if (!resolved.asset) return send(text_response(http::status::not_found, "not found"));
    auto body = decompress(*resolved.asset);
    if (!body) {
      log::error(LOG_TARGET, "{}", body.error());
      return send(text_response(http::status::internal_server_error, "asset unreadable"));
    }
    Response res{http::status::ok, version_};
    res.set(http::field::content_type, std::string(content_type(resolved.key)));
    res.set(http::field::cache_control, "no-cache");
    res.set("Referrer-Policy", "no-referrer");
    res.set("Cross-Origin-Resource-Policy", "same-origin");
    res.body() = std::move(*body);
    send(std::move(res));
  }

  // Host, Origin, method and token were checked on the head.
  void handle_invoke(Request req) {
    auto body = json::parse(req.body());
    const json::Value* name = body ? json::find(*body, "name") : nullptr;
    if (!body || !body->is_object() || !name || !name->is_string()) {
      return send(text_response(http::status::bad_request,
                                "the body must be {\"name\": NAME, \"args\": VALUE}"));
    }
    json::Value args = json::Value::object();
    if (const json::Value* given = json::find(*body, "args"); given && !given->is_null()) {
      args = *given;
    }

    uint64_t id = server_.next_call++;
    server_.waiting.emplace(id, shared_from_this());
    stream_.expires_never();  // commands may take minutes
    Reply reply = [weak = server_.self, id](bool ok, std::string text) {
      auto server = weak.lock();
      if (!server) return;  // the server is gone; nobody waits for the answer
      // Posted work runs only while the server lives; it is dropped with it.
      net::post(server->ioc, [raw = server.get(), id, ok, text = std::move(text)]() mutable {
        raw->finish_call(id, ok, std::move(text));
      });
    };
    server_.handler(*server_.host, server_.caller, name->get<std::string>(), std::move(args),
                    std::move(reply));
  }

  void handle_events(const Request& req, std::string_view query) {
    if (req.method() != http::verb::get) {
      return send(text_response(http::status::method_not_allowed, "method not allowed"));
    }
    auto given = query_value(query, "token");
    if (!given || !token_matches(*given)) {
      return send(text_response(http::status::unauthorized, "missing or wrong token"));
    }
    streaming_ = true;
    stream_.expires_never();
    server_.subscribers.push_back(weak_from_this());
    server_.limit_streams();
    // No length: the stream ends when the connection does.
    queue_.push_back(std::make_shared<const std::string>(
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: text/event-stream\r\n"
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Connection: close\r\n"
        "\r\n"
        ": connected\n\n"));
    // The first stream also gets what was sent before it: the page of `kiru serve`
    // can only connect after the start-up events.
    if (!server_.streamed) {
      server_.streamed = true;
      for (auto& frame : server_.early) queue_.push_back(std::move(frame));
      server_.early.clear();
    }
    write_next();
    watch_for_close();
    schedule_heartbeat();
  }

  void watch_for_close() {
    stream_.socket().async_wait(tcp::socket::wait_read,
                                [self = shared_from_this()](beast::error_code ec) {
                                  if (self->closed_) return;
                                  if (ec) return self->close();
                                  // Anything the client sends on a stream is ignored.
                                  std::array<char, 512> sink;
                                  beast::error_code rec;
                                  size_t n = self->stream_.socket().read_some(net::buffer(sink), rec);
                                  if (rec || n == 0) return self->close();
                                  self->watch_for_close();
                                });
  }

  void schedule_heartbeat() {
    heartbeat_.expires_after(HEARTBEAT);
    heartbeat_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      static const auto ping = std::make_shared<const std::string>(": ping\n\n");
      self->push(ping);
      self->schedule_heartbeat();
    });
  }

  void write_next() {
    if (queue_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto frame = queue_.front();
    net::async_write(stream_.socket(), net::buffer(*frame),
                     [self = shared_from_this(), frame](beast::error_code ec, size_t) {
                       if (ec) return self->close();
                       self->queue_.pop_front();
                       self->write_next();
                     });
  }

  void send(Response res) {
    res.set("X-Content-Type-Options", "nosniff");
    if (!res.count(http::field::cache_control)) res.set(http::field::cache_control, "no-store");
    res.keep_alive(keep_alive_);
    res.prepare_payload();
    auto owned = std::make_shared<Response>(std::move(res));
    stream_.expires_after(READ_TIMEOUT);
    http::async_write(stream_, *owned,
                      [self = shared_from_this(), owned](beast::error_code ec, size_t) {
                        if (ec || owned->need_eof()) return self->close();
                        self->read();
                      });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    --server_.connections;
    stop_awaiting_head();
    heartbeat_.cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  void await_head() {
    if (awaiting_head_) return;
    server_.awaiting_head.push_back(this);
    head_entry_ = std::prev(server_.awaiting_head.end());
    awaiting_head_ = true;
  }
  void stop_awaiting_head() {
    if (!awaiting_head_) return;
    server_.awaiting_head.erase(head_entry_);
    awaiting_head_ = false;
  }

  friend struct BridgeServer::Impl;

  BridgeServer::Impl& server_;
  std::list<Session*>::iterator head_entry_;
  bool awaiting_head_ = false;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool streaming_ = false;
  bool writing_ = false;
  bool closed_ = false;
  std::deque<std::shared_ptr<const std::string>> queue_;
  net::steady_timer heartbeat_;
};

void BridgeServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (out_of_resources(ec)) {
      // The connection stays queued in the kernel; free a descriptor and come back.
      drop_oldest_idle();
      accept_pause->expires_after(ACCEPT_PAUSE);
      accept_pause->async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec) accept();
      });
      return;
    }
    if (!ec) {
      if (connections < max_connections || drop_oldest_idle()) {
        std::make_shared<Session>(*this, std::move(socket))->read();
      } else {
        beast::error_code ignored;
        socket.close(ignored);  // every open connection is busy with a checked request
      }
    }
    accept();
  });
}

bool BridgeServer::Impl::drop_oldest_idle() {
  if (awaiting_head.empty()) return false;
  awaiting_head.front()->close();
  return true;
}

void BridgeServer::Impl::broadcast(const std::shared_ptr<const std::string>& frame) {
  if (!streamed) {
    if (early.size() < MAX_QUEUED_FRAMES) early.push_back(frame);
    return;
  }
  std::erase_if(subscribers, [&](const std::weak_ptr<Session>& weak) {
    auto s = weak.lock();
    if (!s) return true;
    s->push(frame);
    return false;
  });
}

void BridgeServer::Impl::limit_streams() {
  std::erase_if(subscribers, [](const std::weak_ptr<Session>& weak) {
    auto s = weak.lock();
    return !s || s->closed_;
  });
  const size_t cap = std::min(MAX_EVENT_STREAMS, std::max<size_t>(max_connections / 2, 1));
  if (subscribers.size() <= cap) return;
  const auto oldest = subscribers.begin();
  const auto kept = oldest + static_cast<std::ptrdiff_t>(subscribers.size() - cap);
  for (auto it = oldest; it != kept; ++it) {
    if (auto s = it->lock()) s->close();
  }
  subscribers.erase(oldest, kept);
}

void BridgeServer::Impl::finish_call(uint64_t id, bool ok, std::string text) {
  auto it = waiting.find(id);
  if (it == waiting.end()) return;
  std::shared_ptr<Session> session = std::move(it->second);
  waiting.erase(it);
  session->answer(ok, std::move(text));
}

BridgeServer::BridgeServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<BridgeServer>> BridgeServer::start(const BridgeOptions& options,
                                                          const EmbeddedAssetSet& assets,
                                                          InvokeHandler handler) {
  auto impl = std::make_shared<Impl>();
  impl->self = impl;
  impl->assets = &assets;
  impl->handler = std::move(handler);
  impl->caller = Caller{options.window, options.window, std::nullopt};
  impl->token = crypto::hex_encode(crypto::random_bytes(32));
  impl->max_connections = connection_cap();
  impl->accept_pause.emplace(impl->ioc);

  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::address_v4::loopback(), options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failf("cannot listen on 127.0.0.1:{}: {}", options.port, ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  impl->host_header = fmt::format("127.0.0.1:{}", impl->port);
  impl->origin = "http://" + impl->host_header;

  std::shared_ptr<BridgeServer> server(new BridgeServer(impl));
  impl->host = server.get();
  if (options.stop_on_signals) {
    impl->signals.emplace(impl->ioc, SIGINT, SIGTERM);
    Impl* raw = impl.get();
    impl->signals->async_wait([raw](beast::error_code ec, int) {
      if (!ec) raw->exit(0);
    });
  }
  impl->accept();
  impl->thread = std::thread([raw = impl.get()] { raw->ioc.run(); });
  return server;
}

BridgeServer::~BridgeServer() {
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  // The server thread is gone: nothing else touches these any more.
  beast::error_code ec;
  impl_->acceptor.close(ec);
  if (impl_->signals) impl_->signals->cancel(ec);
  impl_->accept_pause->cancel();
  impl_->host = nullptr;
}

uint16_t BridgeServer::port() const { return impl_->port; }
const std::string& BridgeServer::token() const { return impl_->token; }

std::string BridgeServer::page_url() const {
  return fmt::format("http://127.0.0.1:{}/#token={}", impl_->port, impl_->token);
}

void BridgeServer::emit(std::string_view event, const json::Value& payload) {
  json::Value message = {{"event", std::string(event)}, {"payload", payload}};
  auto frame = std::make_shared<const std::string>("data: " + json::dump(message) + "\n\n");
  net::post(impl_->ioc, [raw = impl_.get(), frame] { raw->broadcast(frame); });
}

void BridgeServer::request_exit(int code) { impl_->exit(code); }

int BridgeServer::wait() {
  std::unique_lock lock(impl_->exit_mutex);
  impl_->exit_cv.wait(lock, [&] { return impl_->exit_code.has_value(); });
  return *impl_->exit_code;
}

}  // namespace kiru::platform::webview

#undef LOG_TARGET
