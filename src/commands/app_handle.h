// The handle of the running application: what handlers receive as "the application
// handle". It carries the event sinks that `emit_to_frontend` writes to, the
// managed states (CloudState, RelayState) and the system opener. Copies are cheap
// and share one application; every member is thread-safe.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::cloud {
struct CloudState;
}
namespace kiru::relay {
struct RelayState;
}

namespace kiru::commands {

// Receives every event emitted to the page (a window, the browser bridge's event
// stream, `kiru invoke`'s standard error). Called on the emitting thread.
using EventSink = std::function<void(std::string_view event, const json::Value& payload)>;

// Hands a program and its arguments to the system without a shell; returns once
// the program is started (not when it ends), or the failure text.
using Opener = std::function<Status(const std::vector<std::string>& argv)>;

// Brings the window with this label to the front with the input focus, or says
// why not ("no window" when there is none).
using FocusHook = std::function<Status(std::string_view label)>;

class AppHandle {
 public:
  // A new application with no managed state, no event sink and the system opener.
  AppHandle();

  // Managed state: registered once, before any command runs. Registering a type a
  // second time keeps the first value.
  void manage(std::shared_ptr<cloud::CloudState> state) const;
  void manage(std::shared_ptr<relay::RelayState> state) const;
  // The registered state. Asking for a type that was never registered is a
  // programming error: the process ends with a message.
  cloud::CloudState& cloud_state() const;
  relay::RelayState& relay_state() const;
  // Further references to the same objects (for background tasks); null when unset.
  std::shared_ptr<cloud::CloudState> cloud_state_ref() const;
  std::shared_ptr<relay::RelayState> relay_state_ref() const;

  // Events. Sinks are kept for the life of the application.
  void add_event_sink(EventSink sink) const;
  // Sends `event` with `payload` to every sink. An event name may hold only
  // letters, digits and "-", "/", ":", "_"; any other name is refused with an
  // error and reaches no sink.
  Status emit_to_frontend(std::string_view event, const json::Value& payload) const;

  // The opener that `open_external` hands its argv to; tests replace it.
  void set_opener(Opener opener) const;
  Opener opener() const;

  // The window system's focus request; front doors without windows set none.
  void set_focus_hook(FocusHook hook) const;
  // Asks the window `label` for the focus. Error: "no window" when there is no
  // such window (or no window system), else the window system's text.
  Status focus_window(std::string_view label) const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// True when `event` is a valid event name (see emit_to_frontend).
bool is_valid_event_name(std::string_view event);

}  // namespace kiru::commands
