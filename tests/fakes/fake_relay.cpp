#include "fakes/fake_relay.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fakes/test_certs.h"

namespace kiru::fakes {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace bws = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

bool relay_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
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
    if (relay_iequals(k, name)) return v;
  }
  return std::nullopt;
}

struct FakeRelay::Impl {
  struct Conn;

  net::io_context ioc;  // first: destroyed last, with the connections its handlers hold
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::thread thread;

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
  std::vector<std::shared_ptr<Conn>> kept;  // held and accepted connections (ioc thread)
  std::shared_ptr<Conn> newest;             // the newest accepted one (ioc thread)

  void record(RelayFrame::Kind kind, std::string payload, size_t connection) {
    {
      std::lock_guard lock(m);
      frame_log.push_back({kind, std::move(payload), std::chrono::steady_clock::now(), connection});
    }
    cv.notify_all();
  }

  struct Conn : std::enable_shared_from_this<Conn> {
    Impl& owner;
    size_t id;
    bws::stream<ssl::stream<tcp::socket>> ws;
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> request;
    bhttp::response<bhttp::string_body> refusal;
    std::deque<Outgoing> queue;
    std::string sending;
    bws::ping_data ping;
    bool writing = false;

    Conn(Impl& o, size_t n, tcp::socket socket) : owner(o), id(n), ws(std::move(socket), o.tls) {}

    void start() {
      auto self = shared_from_this();
      ws.next_layer().async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
        if (ec) {
          {
            std::lock_guard lock(self->owner.m);
            ++self->owner.failed_tls;
          }
          self->owner.cv.notify_all();
          return;
        }
        bhttp::async_read(self->ws.next_layer(), self->buffer, self->request,
                          [self](beast::error_code e, size_t) {
                            if (!e) self->on_request();
                          });
      });
    }

    void on_request() {
      RelayUpgrade up{std::string(request.method_string()), std::string(request.target()), {}, id};
      for (const auto& field : request) {
        up.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      int status;
      std::optional<std::string> protocol;
      bool hold;
      {
        std::lock_guard lock(owner.m);
        owner.upgrade_log.push_back(std::move(up));
        status = owner.status;
        protocol = owner.protocol;
        hold = owner.hold;
      }
      owner.cv.notify_all();
      auto self = shared_from_this();
      if (hold) {
        owner.kept.push_back(self);
        return;
      }
      if (status != 101) {
        refusal = bhttp::response<bhttp::string_body>(static_cast<bhttp::status>(status), 11);
        refusal.set(bhttp::field::connection, "close");
        refusal.body() = "refused";
        refusal.prepare_payload();
        bhttp::async_write(ws.next_layer(), refusal, [self](beast::error_code, size_t) {
          beast::error_code ignored;
          beast::get_lowest_layer(self->ws).close(ignored);
        });
        return;
      }
      ws.set_option(bws::stream_base::decorator([protocol](bws::response_type& res) {
        if (protocol) res.set(bhttp::field::sec_websocket_protocol, *protocol);
      }));
      ws.control_callback([this](bws::frame_type kind, beast::string_view payload) {
        RelayFrame::Kind k = kind == bws::frame_type::ping   ? RelayFrame::Kind::Ping
                             : kind == bws::frame_type::pong ? RelayFrame::Kind::Pong
                                                             : RelayFrame::Kind::Close;
        owner.record(k, std::string(payload), id);
      });
      ws.async_accept(request, [self](beast::error_code ec) {
        if (ec) return;
        self->owner.kept.push_back(self);
        self->owner.newest = self;
        {
          std::lock_guard lock(self->owner.m);
          ++self->owner.accepted_count;
        }
        self->owner.cv.notify_all();
        self->buffer.consume(self->buffer.size());
        self->read();
      });
    }

    void read() {
      auto self = shared_from_this();
      ws.async_read(buffer, [self](beast::error_code ec, size_t) {
        if (ec) return;
        self->owner.record(self->ws.got_text() ? RelayFrame::Kind::Text : RelayFrame::Kind::Binary,
                           beast::buffers_to_string(self->buffer.data()), self->id);
        self->buffer.consume(self->buffer.size());
        self->read();
      });
    }

    void push(Outgoing out) {
      queue.push_back(std::move(out));
      if (!writing) write_next();
    }

    void write_next() {
      if (queue.empty()) {
        writing = false;
        return;
      }
      writing = true;
      Outgoing out = std::move(queue.front());
      queue.pop_front();
      auto self = shared_from_this();
      auto next = [self](beast::error_code, auto&&...) { self->write_next(); };
      sending = std::move(out.payload);
      switch (out.kind) {
        case Outgoing::Kind::Text:
          ws.text(true);
          ws.async_write(net::buffer(sending), next);
          break;
        case Outgoing::Kind::Binary:
          ws.binary(true);
          ws.async_write(net::buffer(sending), next);
          break;
        case Outgoing::Kind::Ping:
          ping = bws::ping_data(sending);
          ws.async_ping(ping, next);
          break;
        case Outgoing::Kind::Pong:
          ping = bws::ping_data(sending);
          ws.async_pong(ping, next);
          break;
        case Outgoing::Kind::Close:
          ws.async_close(bws::close_code::normal, next);
          break;
        case Outgoing::Kind::Raw:
          net::async_write(ws.next_layer(), net::buffer(sending), next);
          break;
        case Outgoing::Kind::Drop: {
          beast::error_code ignored;
          beast::get_lowest_layer(ws).close(ignored);
          queue.clear();
          writing = false;
          break;
        }
      }
    }
  };

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      size_t id;
      {
        std::lock_guard lock(m);
        id = ++connection_count;
      }
      cv.notify_all();
      std::make_shared<Conn>(*this, id, std::move(socket))->start();
      accept();
    });
  }

  void send(Outgoing out) {
    net::post(ioc, [this, out = std::move(out)]() mutable {
      if (newest) newest->push(std::move(out));
    });
  }

  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m);
    return cv.wait_for(lock, timeout, pred);
  }
};

FakeRelay::FakeRelay(FakeRelayOptions options) : impl_(std::make_unique<Impl>()) {
  const TestPki& pki = TestPki::shared();
  std::string cert = options.cert_pem.empty() ? pki.server.cert_pem : options.cert_pem;
  std::string key = options.key_pem.empty() ? pki.server.key_pem : options.key_pem;
  impl_->tls.use_certificate_chain(net::buffer(cert));
  impl_->tls.use_private_key(net::buffer(key), ssl::context::pem);
  tcp::endpoint at(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

FakeRelay::~FakeRelay() {
  net::post(impl_->ioc, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    for (auto& c : impl_->kept) beast::get_lowest_layer(c->ws).close(ignored);
    impl_->kept.clear();
    impl_->newest.reset();
  });
  // Handlers run in order: the closing above first.
  net::post(impl_->ioc, [this] { impl_->ioc.stop(); });
  impl_->thread.join();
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
