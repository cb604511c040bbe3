// The desktop window behind plain `kiru`: one GTK window with a WebKitGTK view
// that shows the embedded page from the app's own URI scheme ("kiru-app://localhost/"),
// takes command calls through the script-message handler "kiru" (the program's own
// commands only from pages of that scheme; a "plugin:" call from another page goes
// to the handler as a remote caller) and delivers events by calling the page's
// listener. Navigation to any other address is handed to `open_external` instead of
// leaving the app.
//
// GTK and WebKitGTK live in the module kiru-window.so beside the program (the
// folder of /proc/self/exe), loaded on the first use of the window, so the other
// front doors never map them. load_window_module is thread-safe; run_window runs
// on the main thread; WindowHost's members are thread-safe.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/webview/embedded_assets.h"
#include "platform/webview/host.h"

namespace kiru::platform::webview {

// The scheme and origin of the app's own pages in the window.
inline constexpr std::string_view APP_SCHEME = "kiru-app";
inline constexpr std::string_view APP_ORIGIN = "kiru-app://localhost";

struct WindowSettings {
  std::string label;       // the window's label, also its X11 role
  std::string title;
  std::string start_page;  // an embedded page, e.g. "index.html"
  double width = 0;        // logical pixels
  double height = 0;
  bool maximized = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;      // focused when shown
  bool file_drop = true;  // the view takes files dropped on it
};

class WindowHost : public Host {
 public:
  // Runs `body` as the body of an async script function in the current page and
  // hands its result as JSON text ("null" for undefined), or the script's error
  // text, to `done` on the window's thread.
  virtual void evaluate(std::string body, std::function<void(Result<std::string>)> done) = 0;
  // Loads `uri` in the view as the host's own navigation, whatever its origin.
  virtual void navigate(std::string uri) = 0;
  // Brings the window to the front with the input focus.
  virtual void present() = 0;
};

struct WindowOptions {
  WindowSettings settings;
  const EmbeddedAssetSet* assets = nullptr;  // must outlive run_window
  InvokeHandler invoke;
  // Called with every address the page tries to leave for; decides whether to open it.
  std::function<void(std::string uri)> open_external;
  // Called on the window's thread once the window exists, before the page loads.
  std::function<void(const std::shared_ptr<WindowHost>&)> on_start;
};

// The module's file name, and its place beside the running program.
inline constexpr std::string_view WINDOW_MODULE_NAME = "kiru-window.so";
std::filesystem::path window_module_path();

// Loads the window module once per process, from window_module_path() or, for
// programs that do not sit beside it (tests), from `path`; every later call gives
// the first call's outcome. Error: why the window cannot be used, e.g.
// "/opt/kiru/kiru-window.so: cannot open shared object file: No such file or
// directory", or a module of another build.
Status load_window_module(const std::filesystem::path& path = {});

// Shows the window and runs its event loop until the window is closed (0), the
// process receives SIGINT or SIGTERM (0), or request_exit(code) (code). Loads the
// module first when needed. Error: the module cannot be loaded, or there is no
// display.
Result<int> run_window(WindowOptions options);

}  // namespace kiru::platform::webview
