// The application: what `main` assembles (plugins, setup hook, command handler,
// description, page) and runs behind one front door, the desktop window or the
// browser bridge. Page calls whose names begin with "plugin:" go to the plugins
// ("plugin:NAME|COMMAND"), every other call to the command handler. A built App
// is used from the thread that runs it; its invoke() may be called from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/call.h"
#include "common/json.h"
#include "common/result.h"
#include "context/app_context.h"
#include "platform/webview/embedded_assets.h"
#include "platform/webview/host.h"
#include "platform/webview/window.h"

namespace kiru::shell {

// Answers one "plugin:NAME|COMMAND" call: the resolved value, or the rejection text.
using PluginCommand = std::function<Result<json::Value>(
    std::string_view command, const json::Value& args, const commands::AppHandle& app,
    platform::webview::Host& host)>;

struct Plugin {
  std::string name;
  PluginCommand handle;
};

using SetupHook = std::function<void(const commands::AppHandle&)>;
// Takes the call and returns true when it knows the name (dispatch_command).
using CommandHandler = std::function<bool(const commands::AppHandle&, commands::Call&&)>;

class App {
 public:
  const commands::AppHandle& handle() const { return app_; }
  const context::AppContext& context() const { return context_; }
  const context::AppDescription& description() const { return context_.description; }

  // Hands one page call to its plugin or to the command handler, as the context's
  // authority decides for `caller`: a refused "plugin:" call is rejected with
  // "Command {} not allowed by ACL", a name nobody answers with "Command {} not
  // found". Never blocks.
  void invoke(platform::webview::Host& host, const platform::webview::Caller& caller,
              std::string name, json::Value args, platform::webview::Reply reply) const;

  // Shows the first window of the description and runs until it ends: the exit
  // code, or why the window cannot run. The setup hook runs once the window exists;
  // `on_start` (tests) right after it.
  Result<int> run_window(
      std::function<void(const std::shared_ptr<platform::webview::WindowHost>&)> on_start = {});

  // `kiru serve`: the browser bridge on 127.0.0.1:port (0: any free port). Prints
  // the page's address on standard output, opens it in the browser when `open`,
  // and runs until SIGINT, SIGTERM or the page asks to exit.
  Result<int> run_serve(uint16_t port, bool open);

 private:
  friend class AppBuilder;
  App() = default;
  platform::webview::InvokeHandler invoke_handler() const;

  commands::AppHandle app_;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  CommandHandler commands_;
  context::AppContext context_;
};

class AppBuilder {
 public:
  // Plugins answer in the order they were added; a second plugin of a name is ignored.
  AppBuilder& plugin(Plugin plugin);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& invoke_handler(CommandHandler handler);
  // The page is served from the context's asset set.
  App build(context::AppContext context);

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  CommandHandler commands_;
};

// The application's plugins, in the order they are added: deep link, dialog, file
// system, operating-system information, shell, updater, process. Only shell "open"
// (the rules of open_external) and process "exit" act here; every other command of
// these plugins answers "plugin:NAME|COMMAND is not available on this platform",
// and a name the plugin does not have "Command {} not found".
std::vector<Plugin> kiru_plugins();

// The builder `main` uses: kiru_plugins(), setup_app and dispatch_command.
AppBuilder kiru_app_builder();

// Runs `routine` on a thread of its own named "build-context" with an 8 MiB stack
// and waits for it. Ends the process when the thread cannot be created ("unable to
// create thread with 8MiB stack") or the routine fails (one line on standard
// error, exit status 101).
context::AppContext build_context_on_thread(
    const std::function<Result<context::AppContext>()>& routine);

// The stack size of that thread: 8,388,608 bytes.
inline constexpr size_t CONTEXT_THREAD_STACK = 8u << 20;

}  // namespace kiru::shell
