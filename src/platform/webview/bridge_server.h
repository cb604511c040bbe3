// The browser bridge behind `kiru serve`: an HTTP server on 127.0.0.1 that serves
// the embedded page, takes command calls on POST /__kiru/invoke and streams every
// event on GET /__kiru/events (Server-Sent Events).
//
// Every request must carry Host "127.0.0.1:PORT", and an Origin, when present, must
// be "http://127.0.0.1:PORT". The command and event endpoints also need the
// per-launch token: "Authorization: Bearer TOKEN" on a call, "?token=TOKEN" on the
// event stream. A refused request runs nothing.
//
// A call's body is {"name": NAME, "args": VALUE}; the answer is 200 with the
// resolved JSON, or 422 with the rejection text (text/plain).
//
// The server runs on its own thread; every member is thread-safe.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/webview/embedded_assets.h"
#include "platform/webview/host.h"

namespace kiru::platform::webview {

struct BridgeOptions {
  uint16_t port = 0;              // 0: any free port
  bool stop_on_signals = false;   // SIGINT and SIGTERM end wait() with 0
  // The window label a call that passed the checks is made from; such a caller is local.
  std::string window = "main";
};

class BridgeServer final : public Host {
 public:
  // Binds 127.0.0.1:port and starts serving. `assets` must outlive the server.
  // Error: the port cannot be bound ("cannot listen on 127.0.0.1:{port}: {cause}").
  static Result<std::shared_ptr<BridgeServer>> start(const BridgeOptions& options,
                                                     const EmbeddedAssetSet& assets,
                                                     InvokeHandler handler);
  // Stops serving and closes every connection; replies that come later are dropped.
  ~BridgeServer() override;
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  uint16_t port() const;
  // 64 lower-case hex digits, new for every server.
  const std::string& token() const;
  // "http://127.0.0.1:PORT/#token=TOKEN": the page reads the token from the fragment,
  // which the browser never sends to the server.
  std::string page_url() const;

  // Sends the event to every open event stream; events sent before the first
  // stream connected go to that stream when it does.
  void emit(std::string_view event, const json::Value& payload) override;
  void request_exit(int code) override;
  // Blocks until request_exit (or a signal, see BridgeOptions) and returns the code.
  int wait();

  struct Impl;

 private:
  explicit BridgeServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kiru::platform::webview
