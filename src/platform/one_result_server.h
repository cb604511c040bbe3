// The set-up shared by the browser callback servers that hand back one result
// (bank link, sign-in): bind the first free port of a range, keep the result's
// sender until the first delivery, serve with a lifetime and a read deadline, and
// log the end. Each caller keeps its own request rules in its handler.
//
// The receiver sees the channel closed once the server and its last connection
// have ended without a delivery: only the connections' shared state holds the
// sender. A OneResult may be used from any connection thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "common/result.h"
#include "platform/loopback.h"
#include "platform/runtime.h"

namespace kiru::platform::loopback {

// Holds the sender until the first delivery takes it; later ones are dropped.
template <class T>
class OneResult {
 public:
  explicit OneResult(OneShotSender<T> sender) : sender_(std::move(sender)) {}

  void deliver(T value) {
    std::lock_guard lock(mutex_);
    auto sender = std::move(sender_);
    if (sender) sender.send(std::move(value));
  }

 private:
  std::mutex mutex_;
  OneShotSender<T> sender_;
};

template <class T>
struct OneResultServer {
  uint16_t port = 0;
  // Receives one T, or sees the channel closed once the server and its last
  // connection have ended without one.
  std::shared_ptr<OneShot<T>> receiver;
};

// Binds the first free port of [options.first_port, options.last_port] as
// bind_callback_server does (its errors unchanged), builds the state every
// connection shares with `setup(port, result)` (result: a shared OneResult<T>),
// then serves each connection with `handle(conn, state)` for options.lifetime,
// each with options.read_deadline.
template <class T, class Options, class Setup, class Handle>
Result<OneResultServer<T>> start_one_result_server(const CallbackServerNames& names, const Options& options,
                                                   Setup&& setup, Handle handle) {
  auto server = bind_callback_server(names, options.first_port, options.last_port);
  if (!server) return fail(std::move(server.error()));
  const uint16_t port = server->port();
  auto [sender, receiver] = make_oneshot<T>();
  auto state = setup(port, std::make_shared<OneResult<T>>(std::move(sender)));
  using State = decltype(state);

  ServeOptions serve;
  serve.lifetime = options.lifetime;
  serve.read_deadline = options.read_deadline;
  server->serve(
      serve,
      [shared = std::make_shared<const State>(std::move(state)), handle](Connection& conn) {
        handle(conn, *shared);
      },
      callback_end_logger(names, options.lifetime));
  return OneResultServer<T>{port, std::move(receiver)};
}

}  // namespace kiru::platform::loopback
