/*
 * Routes page calls and runs the application behind a desktop window or a local bridge. The
 * builder gathers plugins, a setup hook and a command handler, and build() moves them into an App
 * together with the context. Both front doors give their host the same invoke handler, register an
 * event sink that holds the host weakly, and only then run the setup hook, so events sent during
 * setup have somewhere to go. The context's authority then sorts each call: plugin calls are
 * answered on the spot, the rest pass to the command handler along with their reply.
 */
#include "shell/app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.h"
#include "context/module_commands.h"
#include "platform/heap_release.h"
#include "platform/webview/bridge_server.h"
#include "shell/dispatcher.h"
#include "shell/open_external.h"
#include "shell/setup.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::shell::app"

namespace kiru::shell {
namespace {

namespace webview = platform::webview;

// "shell" and "open" give "plugin:shell|open", the form that invoke() takes apart.
std::string full_name(std::string_view plugin, std::string_view command) {
  return fmt::format("plugin:{}|{}", plugin, command);
}

Result<json::Value> not_available(std::string_view plugin, std::string_view command) {
  return failf("{} is not available on this platform", full_name(plugin, command));
}

// A plugin whose commands this platform lacks: each one it has says so.
Plugin unavailable_plugin(std::string name) {
  // Copied first, because `name` is already moved from by the time the closure below captures its
  // own copy.
  std::string own = name;
  return {std::move(name),
          [own](std::string_view command, const json::Value&, const commands::AppHandle&,
                webview::Host&) -> Result<json::Value> {
            for (std::string_view known : context::module_commands(own)) {
              if (known == command) return not_available(own, command);
            }
            return fail(command_not_found(full_name(own, command)));
          }};
}

Plugin shell_plugin() {
  return {"shell", [](std::string_view command, const json::Value& args, const commands::AppHandle& app,
                      webview::Host&) -> Result<json::Value> {
            if (command != "open") return fail(command_not_found(full_name("shell", command)));
            const json::Value* path = json::find(args, "path");
            if (!path || !path->is_string()) {
              return fail("invalid args `path` for command `open`: expected a string");
            }
            // An explicit null counts as absent. A real value is refused rather than dropped,
            // since the default program is not what the page asked for.
            if (const json::Value* with = json::find(args, "with"); with && !with->is_null()) {
              return fail("opening with a chosen program is not available on this platform");
            }
            if (auto opened = open_external_target(app, path->get<std::string>()); !opened) {
              return fail(std::move(opened.error()));
            }
            return json::Value(nullptr);
          }};
}

Plugin process_plugin() {
  return {"process", [](std::string_view command, const json::Value& args, const commands::AppHandle&,
                        webview::Host& host) -> Result<json::Value> {
            if (command == "restart") return not_available("process", command);
            if (command != "exit") return fail(command_not_found(full_name("process", command)));
            int64_t code = 0;
            // A missing or null code means exit status 0.
            if (const json::Value* given = json::find(args, "code"); given && !given->is_null()) {
              auto value = json::opt_int(args, "code");
              // Checked before the narrowing cast below: 2147483648 is rejected here instead of
              // turning into another number.
              if (!value || *value < INT32_MIN || *value > INT32_MAX) {
                return fail("invalid args `code` for command `exit`: expected a 32-bit integer");
              }
              code = *value;
            }
            host.request_exit(static_cast<int>(code));
            return json::Value(nullptr);
          }};
}

// The host's own event module: a page may send an event to every page.
Result<json::Value> event_module(std::string_view command, const json::Value& args,
                                 const commands::AppHandle& app) {
  if (command != "emit") return fail(command_not_found(full_name("event", command)));
  const json::Value* event = json::find(args, "event");
  if (!event || !event->is_string()) {
    return fail("invalid args `event` for command `emit`: expected a string");
  }
  // An event without a payload is sent with null.
  const json::Value* payload = json::find(args, "payload");
  if (auto sent = app.emit_to_frontend(event->get<std::string>(),
                                       payload ? *payload : json::Value(nullptr));
      !sent) {
    return fail(std::move(sent.error()));
  }
  return json::Value(nullptr);
}

// `arg` is the pair on build_context_on_thread's stack: the routine to call and the slot for its
// result. It stays valid because that function joins this thread before returning.
void* run_context_routine(void* arg) {
  auto* job = static_cast<std::pair<const std::function<Result<context::AppContext>()>*,
                                    Result<context::AppContext>>*>(arg);
  // Named from inside, before the routine runs: named by its creator, it could
  // already be running under the process's name.
  pthread_setname_np(pthread_self(), "build-context");
  // An exception cannot cross to the creating thread, so it is turned into an error in the slot,
  // which the creator reads after the join.
  try {
    job->second = (*job->first)();
  } catch (const std::bad_alloc&) {
    throw;  // out of memory ends the process here
  } catch (const std::exception& e) {
    job->second = fail(e.what());
  } catch (...) {
    job->second = fail("unknown error");
  }
  return nullptr;
}

}  // namespace

void App::invoke(webview::Host& host, const webview::Caller& caller, std::string name,
                 json::Value args, webview::Reply reply) const {
  webview::Access access = context_.authority.decide(name, caller);
  if (access == webview::Access::Refused) return reply(false, webview::not_allowed_text(name));
  if (access == webview::Access::Allowed) {
    // Relies on Allowed being given only to names that start with the prefix. "plugin:shell|open"
    // leaves "shell|open", split into "shell" and "open". The pieces are views into `name`, so it
    // must not be moved from in this branch.
    std::string_view rest = std::string_view(name).substr(webview::PLUGIN_PREFIX.size());
    size_t bar = rest.find('|');
    std::string_view module = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
    // This answer stands when the bar is missing or no plugin has the module's name.
    Result<json::Value> answer = fail(command_not_found(name));
    if (bar != std::string_view::npos) {
      // Tested before the plugin list, so a plugin named "event" would never be reached.
      if (module == "event") {
        answer = event_module(command, args, app_);
      } else {
        for (const Plugin& plugin : plugins_) {
          if (plugin.name == module) {
            answer = plugin.handle(command, args, app_, host);
            break;
          }
        }
      }
    }
    if (answer) return reply(true, json::dump(*answer));
    return reply(false, std::move(answer.error()));
  }

  // The reply moves into the responder, so a handler that keeps the call can answer after invoke()
  // has returned. From here on the name is read from `call`.
  commands::Call call{std::move(name), std::move(args),
            commands::Responder([reply = std::move(reply)](commands::Answer a) { reply(a.ok, std::move(a.text)); })};
  // The handler moves from `call` only when it takes it.
  if (!commands_ || !commands_(app_, std::move(call))) {
    // An App built without a handler also ends here, so the page still gets an answer.
    call.responder.reject(command_not_found(call.name));
  }
}

// The closure keeps a plain `this`: the App must stay at its address and outlive the host that
// holds the handler.
webview::InvokeHandler App::invoke_handler() const {
  return [this](webview::Host& host, const webview::Caller& caller, std::string name,
                json::Value args, webview::Reply reply) {
    invoke(host, caller, std::move(name), std::move(args), std::move(reply));
  };
}

Result<int> App::run_window(
    std::function<void(const std::shared_ptr<webview::WindowHost>&)> on_start) {
  // Must precede the front() calls below, which are undefined on an empty list.
  if (description().windows.empty()) return fail("the application describes no window");
  platform::keep_heap_small();
  const context::WindowSpec& spec = description().windows.front();
  webview::WindowOptions options;
  // Values are matched by position, so this order must follow the fields of the settings type; two
  // neighbours of the same type would still compile if swapped.
  options.settings = {spec.label,     spec.title,       spec.url,     spec.width,
                      spec.height,    spec.maximized,   spec.resizable, spec.decorations,
                      spec.visible,   spec.focus,       spec.file_drop};
  // A borrowed pointer: the assets stay with context_, which lives on while run_window() blocks.
  options.assets = context_.assets.get();
  options.invoke = invoke_handler();
  options.open_external = [app = app_](std::string uri) {
    // Links out of the app go to the system's handler, under open_external's rules;
    // off the window's thread, which must not wait for the opener's verdict.
    try {
      // The thread is detached and may outlast this callback, so it works on its own copies of
      // `app` and `uri`.
      std::thread([app, uri] {
        if (auto opened = open_external_target(app, uri); !opened) {
          log::info(LOG_TARGET, "not opening {}: {}", uri, opened.error());
        }
      }).detach();
    } catch (const std::system_error& e) {
      log::info(LOG_TARGET, "not opening {}: {}", uri, e.what());
    }
  };
  options.on_start = [this, on_start = std::move(on_start), window_label = spec.label](
                         const std::shared_ptr<webview::WindowHost>& host) {
    // A strong pointer stored in app_ would keep the window host alive through the application
    // handle. With a weak one, events sent after the window is gone are simply dropped.
    std::weak_ptr<webview::WindowHost> weak = host;
    app_.add_event_sink([weak](std::string_view event, const json::Value& payload) {
      if (auto h = weak.lock()) h->emit(event, payload);
    });
    app_.set_focus_hook([weak, window_label](std::string_view wanted) -> Status {
      auto h = weak.lock();
      // Focus fails for a label other than this window's, and once the host is gone.
      if (!h || wanted != window_label) return fail("no window");
      h->present();
      return {};
    });
    // The focus hook is in place by now as well, so setup may already use it.
    if (setup_) setup_(app_);
    if (on_start) on_start(host);
  };
  return webview::run_window(std::move(options));
}

Result<int> App::run_serve(uint16_t port, bool open) {
  platform::keep_heap_small();
  webview::BridgeOptions options;
  options.port = port;
  options.stop_on_signals = true;
  // Unlike run_window(), a description without windows is no error here; the option keeps its
  // default.
  if (!description().windows.empty()) options.window = description().windows.front().label;
  auto server = webview::BridgeServer::start(options, *context_.assets, invoke_handler());
  if (!server) return fail(std::move(server.error()));
  std::weak_ptr<webview::BridgeServer> weak = *server;
  app_.add_event_sink([weak](std::string_view event, const json::Value& payload) {
    if (auto s = weak.lock()) s->emit(event, payload);
  });
  if (setup_) setup_(app_);

  // Asked of the server rather than built from `port`, which may be 0 for any free port.
  std::string url = (*server)->page_url();
  std::fprintf(stdout, "Kiru is serving on %s\nPress Ctrl+C to stop.\n", url.c_str());
  // Standard output may be buffered when it is not a terminal, and wait() blocks below, so the
  // address could otherwise stay unseen.
  std::fflush(stdout);
  if (open) {
    // A failure here does not stop the server: the address is already printed and can be opened by
    // hand.
    if (auto opened = open_external_target(app_, url); !opened) {
      log::stderr_line(fmt::format("kiru serve: could not open the browser: {}", opened.error()));
    }
  }
  return (*server)->wait();
}

// The first plugin of a name wins silently: on the builder from kiru_app_builder(), adding another
// "shell" changes nothing.
AppBuilder& AppBuilder::plugin(Plugin plugin) {
  for (const Plugin& p : plugins_) {
    if (p.name == plugin.name) return *this;
  }
  plugins_.push_back(std::move(plugin));
  return *this;
}

// A later call replaces the earlier hook, unlike plugin(). An empty hook is allowed, as App tests
// it before calling.
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

// Moves the builder's parts out, so a builder is good for one build.
App AppBuilder::build(context::AppContext context) {
  App app;
  app.plugins_ = std::move(plugins_);
  app.setup_ = std::move(setup_);
  app.commands_ = std::move(commands_);
  app.context_ = std::move(context);
  return app;
}

std::vector<Plugin> kiru_plugins() {
  std::vector<Plugin> plugins;
  plugins.push_back(unavailable_plugin("deep-link"));
  plugins.push_back(unavailable_plugin("dialog"));
  plugins.push_back(unavailable_plugin("fs"));
  plugins.push_back(unavailable_plugin("os"));
  plugins.push_back(shell_plugin());
  plugins.push_back(unavailable_plugin("updater"));
  plugins.push_back(process_plugin());
  return plugins;
}

AppBuilder kiru_app_builder() {
  AppBuilder builder;
  for (Plugin& p : kiru_plugins()) builder.plugin(std::move(p));
  builder.setup(&setup_app);
  // The lambda picks the overload that uses the default registry; the bare name of an overloaded
  // function cannot be converted to a CommandHandler.
  builder.invoke_handler(
      [](const commands::AppHandle& app, commands::Call&& call) { return dispatch_command(app, std::move(call)); });
  return builder;
}

context::AppContext build_context_on_thread(
    const std::function<Result<context::AppContext>()>& routine) {
  // The result starts as a failure, so the slot holds a defined value before the thread writes to
  // it.
  std::pair<const std::function<Result<context::AppContext>()>*, Result<context::AppContext>>
      job{&routine, fail("the context routine did not run")};
  pthread_attr_t attr;
  pthread_t thread;
  bool created = false;
  if (pthread_attr_init(&attr) == 0) {
    // The chain stops at the first failing step and leaves `created` false, so a thread never
    // starts with a different stack size.
    created = pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK) == 0 &&
              pthread_create(&thread, &attr, &run_context_routine, &job) == 0;
    // The attributes are needed only for creation; destroying them does not affect the running
    // thread.
    pthread_attr_destroy(&attr);
  }
  if (!created) {
    log::stderr_line("unable to create thread with 8MiB stack");
    std::exit(101);
  }
  // The join makes the result complete and visible here, and keeps `job` alive while the thread
  // uses it.
  pthread_join(thread, nullptr);
  if (!job.second) {
    log::stderr_line(fmt::format("the generated application context failed during creation: {}",
                                 job.second.error()));
    std::exit(101);
  }
  return std::move(*job.second);
}

}  // namespace kiru::shell

#undef LOG_TARGET
