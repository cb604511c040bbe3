// The websocket connection on Beast. Every operation is asynchronous on the
// connection's own io_context, which the calling thread runs only while it waits,
// so a read can stay pending across a send or a timer and one stop callback
// (stopping the io_context) cuts whichever wait is running.
#include "platform/websocket.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>

#include "common/text.h"
#include "platform/http.h"
#include "platform/tls_trust.h"
#include "platform/url.h"

namespace kiru::platform::websocket {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bws = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A wait without a limit of its own still wakes now and then.
constexpr auto UNLIMITED = std::chrono::hours(24);

bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// What an asynchronous operation reports back; shared with its handler, which may
// run after the waiter gave up.
struct Completion {
  bool done = false;
  beast::error_code ec;
};

}  // namespace

struct Connection::Impl {
  using Stream = bws::stream<ssl::stream<tcp::socket>>;

  net::io_context ioc{1};  // declared first: outlives the stream and its operations
  ssl::context tls{ssl::context::tls_client};
  std::optional<Stream> ws;
  std::stop_token stop;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;

  bws::response_type response;  // the upgrade answer
  tcp::resolver::results_type addresses;
  std::string status_text;
  std::string subprotocol;
  std::chrono::milliseconds send_limit{0};
  beast::flat_buffer buffer;
  // The text being sent: a send that gives up leaves its write pending until the
  // connection is destroyed, so the bytes must not belong to the caller.
  std::string outgoing;
  bool reading = false;
  bool finished = false;  // closed, failed or broken: nothing more will come
  bool close_received = false;  // the peer's Close frame has arrived
  std::deque<Incoming> incoming;

  ~Impl() {
    if (ws) {
      beast::error_code ec;
      beast::get_lowest_layer(*ws).close(ec);
      // Let the aborted operations finish while everything they use is alive.
      ioc.restart();
      ioc.run_for(std::chrono::milliseconds(200));
    }
  }

  // Runs handlers until `done()`, the deadline or a stop; whether done.
  template <class Done>
  bool run_until(Done done, Clock::time_point deadline) {
    while (!done()) {
      // Running out of work stops the context too; only a stop request counts.
      if (ioc.stopped()) ioc.restart();
      if (stop.stop_requested() || Clock::now() >= deadline) return false;
      ioc.run_one_until(deadline);
    }
    return true;
  }

  // Waits for `c` until `deadline` (none: without a limit); the error text, or
  // nothing when the operation succeeded.
  std::optional<std::string> wait(const std::shared_ptr<Completion>& c,
                                  std::optional<Clock::time_point> deadline, std::string_view step) {
    for (;;) {
      Clock::time_point until = deadline.value_or(Clock::now() + UNLIMITED);
      if (run_until([&] { return c->done; }, until)) break;
      if (stop.stop_requested()) return std::string("stopped");
      if (deadline) return std::string(step) + " timed out";
    }
    if (c->ec) return std::string(step) + " failed: " + c->ec.message();
    return std::nullopt;
  }

  static auto completer(const std::shared_ptr<Completion>& c) {
    return [c](beast::error_code ec, auto&&...) {
      c->done = true;
      c->ec = ec;
    };
  }

  void start_read() {
    reading = true;
    ws->async_read(buffer, [this](beast::error_code ec, size_t) {
      reading = false;
      if (ec) {
        finished = true;
        // Once the peer's Close has arrived the session has ended in order, even
        // when the peer then drops TCP without ending TLS (stream truncated).
        if (ec == bws::error::closed || close_received) {
          incoming.push_back({Incoming::Kind::Closed, {}});
        } else {
          incoming.push_back({Incoming::Kind::Failed, ec.message()});
        }
        return;
      }
      Incoming in{ws->got_text() ? Incoming::Kind::Text : Incoming::Kind::Binary,
                  beast::buffers_to_string(buffer.data())};
      buffer.consume(buffer.size());
      incoming.push_back(std::move(in));
    });
  }

  // A send that could not complete leaves the stream unusable: drop the socket.
  void break_connection() {
    finished = true;
    beast::error_code ec;
    beast::get_lowest_layer(*ws).close(ec);
  }

  template <class Start>
  Status send(Start start, std::string_view step) {
    if (finished) return fail("the connection is closed");
    auto c = std::make_shared<Completion>();
    start(completer(c));
    if (auto err = wait(c, Clock::now() + send_limit, step)) {
      break_connection();
      return fail(*err);
    }
    return ok();
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

const std::string& Connection::status_text() const { return impl_->status_text; }
const std::string& Connection::subprotocol() const { return impl_->subprotocol; }

Result<std::unique_ptr<Connection>> Connection::connect(const ConnectOptions& options,
                                                        std::stop_token stop) {
  auto url = parse_url(options.url);
  if (!url) return std::unexpected(url.error());
  if (url->scheme != "wss") return failf("URL scheme `{}` is not allowed: only wss is", url->scheme);
  std::string host = url->host;
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  std::string target = url->path;
  if (size_t q = url->text.find('?', url->scheme.size() + 3); q != std::string::npos) {
    target += url->text.substr(q, url->text.find('#', q) - q);
  }
  std::string host_header = url->host;
  if (url->port != 443) host_header += ":" + std::to_string(url->port);

  std::string protocols = text::join(options.subprotocols, ", ");
  for (const auto& [name, value] : options.headers) {
    if (!http::is_valid_header_name(name) || !http::is_valid_header_value(value)) {
      return failf("invalid header value for {}", name);
    }
  }
  if (!http::is_valid_header_value(protocols)) return fail("invalid header value for Sec-WebSocket-Protocol");

  auto impl = std::make_unique<Impl>();
  impl->stop = stop;
  impl->send_limit = options.send_limit;
  net::io_context& ioc = impl->ioc;
  impl->on_stop.emplace(stop, [&ioc] { ioc.stop(); });

  impl->tls.set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(impl->tls.native_handle(), TLS1_2_VERSION);
  if (auto trusted = tls::use_trust_anchors(impl->tls.native_handle()); !trusted) {
    return std::unexpected(trusted.error());
  }
  impl->ws.emplace(ioc, impl->tls);
  Impl::Stream& ws = *impl->ws;
  SSL* ssl_handle = ws.next_layer().native_handle();
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_handle, host.c_str());
    SSL_set_hostflags(ssl_handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl_handle, host.c_str());
  }
  auto wait_step = [&](const std::shared_ptr<Completion>& c, std::string_view step) -> Status {
    if (auto err = impl->wait(c, std::nullopt, step)) return fail(*err);
    return ok();
  };

  tcp::resolver resolver(ioc);
  auto resolved = std::make_shared<Completion>();
  resolver.async_resolve(host, std::to_string(url->port),
                         [resolved, raw = impl.get()](beast::error_code ec, tcp::resolver::results_type r) {
                           resolved->done = true;
                           resolved->ec = ec;
                           raw->addresses = std::move(r);
                         });
  if (auto s = wait_step(resolved, "resolving " + host); !s) {
    resolver.cancel();
    return std::unexpected(s.error());
  }

  auto connected = std::make_shared<Completion>();
  net::async_connect(beast::get_lowest_layer(ws), impl->addresses, Impl::completer(connected));
  if (auto s = wait_step(connected, "connecting to " + host_header); !s) return std::unexpected(s.error());

  auto shaken = std::make_shared<Completion>();
  ws.next_layer().async_handshake(ssl::stream_base::client, Impl::completer(shaken));
  if (auto s = wait_step(shaken, "TLS handshake"); !s) return std::unexpected(s.error());

  ws.read_message_max(options.max_message_bytes);
  ws.auto_fragment(false);
  ws.set_option(bws::stream_base::decorator(
      [headers = options.headers, protocols](bws::request_type& req) {
        for (const auto& [name, value] : headers) req.insert(name, value);
        if (!protocols.empty()) req.set(beast::http::field::sec_websocket_protocol, protocols);
      }));
  bws::response_type& response = impl->response;
  auto upgraded = std::make_shared<Completion>();
  ws.async_handshake(response, host_header, target, Impl::completer(upgraded));
  if (auto s = wait_step(upgraded, "websocket handshake"); !s) {
    if (upgraded->done && upgraded->ec == bws::error::upgrade_declined) {
      return failf("HTTP error: {}", http::status_text(response.result_int()));
    }
    return std::unexpected(s.error());
  }

  // The answer must name one offered subprotocol. Its value is not quoted in
  // errors: it may echo the credential the offer carries.
  auto chosen = response.find(beast::http::field::sec_websocket_protocol);
  if (!options.subprotocols.empty()) {
    if (chosen == response.end()) return fail("websocket handshake failed: the answer names no subprotocol");
    std::string value(chosen->value());
    if (std::find(options.subprotocols.begin(), options.subprotocols.end(), value) ==
        options.subprotocols.end()) {
      return fail("websocket handshake failed: the answer names a subprotocol that was not offered");
    }
    impl->subprotocol = std::move(value);
  }
  impl->status_text = http::status_text(response.result_int());

  Impl* raw = impl.get();
  ws.control_callback([raw](bws::frame_type kind, beast::string_view payload) {
    if (kind == bws::frame_type::pong) raw->incoming.push_back({Incoming::Kind::Pong, std::string(payload)});
    if (kind == bws::frame_type::close) raw->close_received = true;
  });
  return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

Status Connection::send_text(std::string_view text) {
  Impl& i = *impl_;
  return i.send([&](auto done) {
    i.ws->text(true);
    i.outgoing.assign(text);
    i.ws->async_write(net::buffer(i.outgoing), std::move(done));
  }, "send");
}

Status Connection::send_ping(std::string_view payload) {
  Impl& i = *impl_;
  std::string_view cut = payload.substr(0, std::min<size_t>(payload.size(), 125));
  bws::ping_data data(cut.data(), cut.size());
  return i.send([&](auto done) { i.ws->async_ping(data, std::move(done)); }, "ping");
}

Incoming Connection::read_until(Clock::time_point deadline) {
  Impl& i = *impl_;
  auto take = [&] {
    Incoming in = std::move(i.incoming.front());
    i.incoming.pop_front();
    return in;
  };
  if (!i.incoming.empty()) return take();
  if (i.finished) return {Incoming::Kind::Failed, "the connection is closed"};
  if (!i.reading) i.start_read();
  if (i.run_until([&] { return !i.incoming.empty(); }, deadline)) return take();
  if (i.stop.stop_requested()) return {Incoming::Kind::Stopped, {}};
  return {Incoming::Kind::Timeout, {}};
}

}  // namespace kiru::platform::websocket
