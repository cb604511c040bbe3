// A fake of the phone relay service for tests: a websocket server over TLS on
// 127.0.0.1 (the shared test PKI's server certificate unless told otherwise;
// trusted through TrustTestCa / KIRU_CA_FILE). It records every upgrade request
// and every frame the desktop sends, with the time it arrived, and answers
// upgrades as scripted: 101 with a chosen subprotocol (or none), another status,
// or no answer at all. Tests then push frames of every kind, raw bytes, or drop
// the connection. Client Pings are answered with their payload, as a websocket
// server does. Thread-safe; the destructor stops it and waits for its threads.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_https_server.h"

namespace kiru::fakes {

struct RelayUpgrade {
  std::string method;
  std::string target;
  HeaderList headers;  // names as sent, in order
  size_t connection = 0;
  std::optional<std::string> header(std::string_view name) const;
};

struct RelayFrame {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind;
  std::string payload;
  std::chrono::steady_clock::time_point at;
  size_t connection = 0;  // 1, 2, … in accept order
};

struct FakeRelayOptions {
  // Server identity; empty: the shared test PKI's server certificate.
  std::string cert_pem;
  std::string key_pem;
};

class FakeRelay {
 public:
  explicit FakeRelay(FakeRelayOptions options = {});
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  uint16_t port() const;
  // "wss://127.0.0.1:PORT/desktop/relay".
  std::string url() const;

  // How later upgrades are answered: `status` (101 accepts), the subprotocol
  // named in an accepting answer (default "relay-v1"; nullopt: none), and
  // whether to read the request and never answer.
  void answer_status(int status);
  void answer_subprotocol(std::optional<std::string> protocol);
  void hold_upgrades(bool hold);

  // Frames to the newest accepted connection, sent in call order.
  void send_text(std::string payload);
  void send_binary(std::string payload);
  void send_ping(std::string payload);
  void send_pong(std::string payload);
  void send_close();
  void send_raw(std::string bytes);  // straight onto the TLS stream
  void drop();                       // close the socket, no Close frame

  std::vector<RelayUpgrade> upgrades() const;
  std::vector<RelayFrame> frames() const;
  // The payloads of the text frames of every connection, in arrival order.
  std::vector<std::string> texts() const;
  // TCP connections accepted, and TLS handshakes that failed.
  size_t connections() const;
  size_t failed_handshakes() const;

  // Waits until `done` holds for the frames received so far.
  bool wait_frames(const std::function<bool(const std::vector<RelayFrame>&)>& done,
                   std::chrono::milliseconds timeout) const;
  // Waits for `n` text frames in all.
  bool wait_texts(size_t n, std::chrono::milliseconds timeout) const;
  bool wait_upgrades(size_t n, std::chrono::milliseconds timeout) const;
  bool wait_connections(size_t n, std::chrono::milliseconds timeout) const;
  // Waits until `n` connections were accepted as websockets.
  bool wait_accepted(size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiru::fakes
