// The web-view host: what every front door (the desktop window, the browser
// bridge) offers the core, and how it hands the page's calls in. The page sees one
// script API in every front door: window.__KIRU__.invoke(name, args) and
// window.__KIRU__.listen(event, callback). All members are thread-safe.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/webview/authority.h"

namespace kiru::platform::webview {

// A front door that shows the page.
class Host {
 public:
  virtual ~Host() = default;
  // Sends the named event with its payload to every page of this host; a page
  // that starts listening later does not receive it. Returns at once.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  // Asks the host to end its loop; it then returns `code`. Returns at once.
  virtual void request_exit(int code) = 0;
};

// The one answer to a page call: on success the resolved value as JSON text, else
// the rejection text as it stands. Called exactly once, on any thread.
using Reply = std::function<void(bool ok, std::string text)>;

// Receives every page call (who calls, a command name and its argument value) on
// the host's own thread; must not block, and answers through `reply`, now or later.
using InvokeHandler = std::function<void(Host& host, const Caller& caller, std::string name,
                                         json::Value args, Reply reply)>;

}  // namespace kiru::platform::webview
