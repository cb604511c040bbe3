#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>
#include <unistd.h>

#include "platform/loopback.h"
#include "platform/runtime.h"

namespace kiru::platform::loopback {
namespace {

using namespace std::chrono_literals;

// A plain client socket connected to 127.0.0.1:port, or -1.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A base port whose range of `n` ports is free right now (varies by process so that
// test programs running side by side rarely meet).
uint16_t free_range(uint16_t n) {
  for (uint32_t base = 20000 + (static_cast<uint32_t>(::getpid()) % 1000) * 20; base < 60000; base += 97) {
    bool all_free = true;
    for (uint32_t p = base; p < base + n && all_free; ++p) {
      auto s = Server::bind(static_cast<uint16_t>(p), static_cast<uint16_t>(p));
      all_free = s.has_value();
    }
    if (all_free) return static_cast<uint16_t>(base);
  }
  return 0;
}

TEST(Loopback, TenServersOnATenPortRangeAndTheEleventhFails) {
  uint16_t base = free_range(10);
  ASSERT_NE(base, 0);
  uint16_t last = static_cast<uint16_t>(base + 9);
  std::vector<Server> servers;
  for (int i = 0; i < 10; ++i) {
    auto s = Server::bind(base, last);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->port(), base + i);
    servers.push_back(*s);
  }
  auto eleventh = Server::bind(base, last);
  ASSERT_FALSE(eleventh.has_value());
  EXPECT_EQ(eleventh.error(), "no free port in " + std::to_string(base) + "-" + std::to_string(last));

  // Freed ports are bound again (SO_REUSEADDR).
  servers[3].stop();
  auto again = Server::bind(base, last);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->port(), base + 3);
}

TEST(Loopback, PortTakenByAnotherListenerIsSkipped) {
  uint16_t base = free_range(3);
  ASSERT_NE(base, 0);
  int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(base);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  auto s = Server::bind(base, static_cast<uint16_t>(base + 2));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->port(), base + 1);
  ::close(other);
}

TEST(Loopback, HandlerReadsAndAnswersRawBytes) {
  auto s = Server::bind_any();
  ASSERT_TRUE(s.has_value());
  std::string seen;
  std::mutex m;
  s->serve({5s, 5s}, [&](Connection& c) {
    std::string buf;
    while (buf.find("\r\n\r\n") == std::string::npos) {
      auto n = c.read_some(buf, 4096);
      if (!n || *n == 0) return;
    }
    {
      std::lock_guard lock(m);
      seen = buf;
    }
    c.write_all("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK");
    c.shutdown_send();
  });
  int fd = connect_to(s->port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /teller/start?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ::send(fd, req.data(), req.size(), 0);
  EXPECT_EQ(read_all(fd), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK");
  ::close(fd);
  std::lock_guard lock(m);
  EXPECT_EQ(seen, req);
}

TEST(Loopback, SilentConnectionIsClosedAtItsDeadline) {
  auto s = Server::bind_any();
  ASSERT_TRUE(s.has_value());
  std::atomic<bool> timed_out{false};
  s->serve({10s, 300ms}, [&](Connection& c) {
    std::string buf;
    auto n = c.read_some(buf, 8192);
    if (!n) timed_out = n.error() == "read deadline passed";
  });
  int fd = connect_to(s->port());
  ASSERT_GE(fd, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_all(fd), "");  // the server closed it
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(timed_out);
  ::close(fd);
  s->stop();
}

// True when the server ended the connection (an end of stream or a reset) within
// `wait`; false when it is still open then.
bool closed_by_server(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Idle peers cannot pile up threads: past the cap the oldest connection still
// waiting for its request is closed, while one already being answered is kept.
TEST(Loopback, OpenConnectionsAreCappedOldestWaitingFirst) {
  auto s = Server::bind_any();
  ASSERT_TRUE(s.has_value());
  std::latch finish_answer(1);
  ServeOptions options{10s, 30s};
  options.max_connections = 4;
  s->serve(options, [&](Connection& c) {
    std::string buf;
    auto n = c.read_some(buf, 100);
    if (!n || *n == 0) return;
    c.write_all("ok:" + buf);
    if (buf == "slow") finish_answer.wait();
  });
  int answering = connect_to(s->port());
  ASSERT_GE(answering, 0);
  ASSERT_EQ(::send(answering, "slow", 4, 0), 4);
  char head[7] = {};
  ASSERT_EQ(::recv(answering, head, 7, MSG_WAITALL), 7);

  std::vector<int> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(connect_to(s->port()));
    ASSERT_GE(idle.back(), 0);
  }
  // Four open: the answering one and the three newest idle ones.
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(closed_by_server(idle[i], 3s)) << i;
  for (int i = 9; i < 12; ++i) EXPECT_FALSE(closed_by_server(idle[i], 100ms)) << i;
  for (int i = 0; i < 50 && s->active_connections() > 4; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(s->active_connections(), 4u);

  ::send(idle[11], "hi", 2, 0);
  EXPECT_EQ(read_all(idle[11]), "ok:hi");
  finish_answer.count_down();
  EXPECT_EQ(read_all(answering), "");  // the rest of the answer, then the end
  for (int fd : idle) ::close(fd);
  ::close(answering);
  s->stop();
}

TEST(Loopback, LifetimeClosesThePortAndReportsIt) {
  auto s = Server::bind_any();
  ASSERT_TRUE(s.has_value());
  uint16_t port = s->port();
  std::atomic<int> reason{-1};
  s->serve({300ms, 1s}, [](Connection&) {},
           [&](EndReason r, const std::string&) { reason = static_cast<int>(r); });
  int early = connect_to(port);
  EXPECT_GE(early, 0);
  if (early >= 0) ::close(early);
  ASSERT_TRUE(s->wait_for(3s));
  EXPECT_TRUE(s->ended());
  EXPECT_EQ(reason.load(), static_cast<int>(EndReason::Lifetime));
  EXPECT_EQ(connect_to(port), -1);
}

TEST(Loopback, DroppingTheHandleDoesNotStopTheServer) {
  uint16_t port;
  std::atomic<int> served{0};
  {
    auto s = Server::bind_any();
    ASSERT_TRUE(s.has_value());
    port = s->port();
    s->serve({2s, 1s}, [&](Connection& c) {
      served.fetch_add(1);
      c.write_all("x");
    });
  }
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_all(fd), "x");
  ::close(fd);
  EXPECT_EQ(served.load(), 1);
}

TEST(Loopback, StopEndsTheServerAndHandlersOutliveIt) {
  auto s = Server::bind_any();
  ASSERT_TRUE(s.has_value());
  std::atomic<int> reason{-1};
  OneShot<int> started;
  s->serve({10s, 5s},
           [&](Connection& c) {
             started.send(1);
             std::string buf;
             auto n = c.read_some(buf, 100);  // waits for the client
             if (n && *n > 0) c.write_all("late:" + buf);
           },
           [&](EndReason r, const std::string&) { reason = static_cast<int>(r); });
  int fd = connect_to(s->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(started.recv_for(3s).has_value());
  s->stop();
  ASSERT_TRUE(s->wait_for(3s));
  EXPECT_EQ(reason.load(), static_cast<int>(EndReason::Stopped));
  EXPECT_EQ(connect_to(s->port()), -1);
  EXPECT_EQ(s->active_connections(), 1u);
  ::send(fd, "hi", 2, 0);
  EXPECT_EQ(read_all(fd), "late:hi");
  ::close(fd);
}

// The hand-off pattern of the callback servers: a slot holding the sender, shared
// by every handler; the first good request takes it; when the server and its
// handlers are gone the receiver sees the channel closed.
TEST(Loopback, OneShotHandOffAndClosedChannelAfterTheEnd) {
  struct Slot {
    std::mutex m;
    OneShotSender<std::string> sender;
  };
  for (bool deliver : {true, false}) {
    auto [tx, rx] = make_oneshot<std::string>();
    auto slot = std::make_shared<Slot>();
    slot->sender = std::move(tx);
    auto s = Server::bind_any();
    ASSERT_TRUE(s.has_value());
    s->serve({400ms, 1s}, [slot](Connection& c) {
      std::string buf;
      auto n = c.read_some(buf, 100);
      c.write_all("OK");
      c.shutdown_send();
      if (n && buf == "token") {
        std::lock_guard lock(slot->m);
        slot->sender.send(buf);
      }
    });
    slot.reset();  // the server's handler copies hold it now
    if (deliver) {
      int fd = connect_to(s->port());
      ::send(fd, "token", 5, 0);
      EXPECT_EQ(read_all(fd), "OK");
      ::close(fd);
      EXPECT_EQ(rx->recv_for(3s).value_or(""), "token");
    } else {
      auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(rx->recv_for(5s).has_value());
      EXPECT_TRUE(rx->is_closed());
      EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
  }
}

TEST(QueryParams, ReadsTargetsAsTheCallbackServersNeed) {
  using Map = std::unordered_map<std::string, std::string>;
  struct Case {
    std::string_view target;
    Map expected;
  } cases[] = {
      {"/cb", {}},
      {"/cb?a=1&a=2", {{"a", "2"}}},
      {"/cb?a=b=c", {{"a", "b=c"}}},
      {"/cb?flag&x=1", {{"x", "1"}}},
      {"/cb?access%5Ftoken=A", {{"access%5Ftoken", "A"}}},
      {"/cb?x=%FF", {{"x", "%FF"}}},
      {"/cb?x=%4", {{"x", "%4"}}},
      {"/cb?x=a+b", {{"x", "a+b"}}},
      {"/cb?x=%2B%2f%c3%A9", {{"x", "+/\xc3\xa9"}}},
      {"/cb?=v&k=", {{"", "v"}, {"k", ""}}},
      {"/cb?state=S&why?&error=e", {{"state", "S"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_query_params(c.target), c.expected) << c.target;
}

TEST(LoopbackRequest, HeaderValuesComeFromTheHeadOnly) {
  std::string req =
      "POST /x HTTP/1.1\r\nHost: a\r\ncontent-length:  7 \r\nX-Two: 1\r\nx-two: 2\r\n\r\n"
      "Host: body";
  EXPECT_EQ(request_header_values(req, "host"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(request_header_values(req, "Content-Length"), (std::vector<std::string>{"7"}));
  EXPECT_EQ(request_header_values(req, "x-two"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(request_header_values("GET / HTTP/1.1", "host").empty());
}

TEST(LoopbackRequest, OnlyThisServersOwnHostAndOrigin) {
  struct Case {
    std::string headers;
    bool own;
  } cases[] = {
      {"Host: localhost:4000\r\n", true},
      {"Host: 127.0.0.1:4000\r\n", true},
      {"host: LOCALHOST:4000\r\n", true},
      {"Host: localhost:4000\r\nOrigin: http://localhost:4000\r\n", true},
      {"Host: localhost:4000\r\nOrigin: http://127.0.0.1:4000\r\n", true},
      {"", false},
      {"Host: evil.example:4000\r\n", false},
      {"Host: localhost:4001\r\n", false},
      {"Host: localhost\r\n", false},
      {"Host: localhost:4000\r\nHost: evil.example:4000\r\n", false},
      {"Host: localhost:4000\r\nOrigin: http://evil.example\r\n", false},
      {"Host: localhost:4000\r\nOrigin: null\r\n", false},
      {"Host: localhost:4000\r\nOrigin: https://localhost:4000\r\n", false},
      {"Host: localhost:4000\r\nOrigin: http://localhost:4000\r\nOrigin: http://localhost:4000\r\n",
       false},
  };
  for (const Case& c : cases) {
    std::string req = "GET / HTTP/1.1\r\n" + c.headers + "\r\n";
    EXPECT_EQ(is_own_loopback_request(req, 4000), c.own) << c.headers;
  }
}

}  // namespace
}  // namespace kiru::platform::loopback
