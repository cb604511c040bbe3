#include "shell/invoke.h"

#include <cstdio>
#include <future>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_suggest.h"
#include "common/json.h"
#include "common/log.h"
#include "platform/runtime.h"
#include "shell/dispatcher.h"
#include "shell/offline_setup.h"

namespace kiru::shell {

commands::EventSink stderr_event_sink() {
  return [](std::string_view event, const json::Value& value) {
    log::stderr_line(fmt::format("event {} {}", event, json::dump(value)));
  };
}

namespace {

// The command line as a host: events already go to standard error through the
// app's sink; an exit request is kept for the end.
struct InvokeHost final : platform::webview::Host {
  void emit(std::string_view, const json::Value&) override {}
  void request_exit(int code) override { exit_code = code; }
  std::atomic<std::optional<int>> exit_code;
};

}  // namespace

int run_invoke(std::span<const std::string_view> args, const App& app) {
  if (args.empty() || args.size() > 2) {
    std::fputs("usage: kiru invoke COMMAND [ARGS_JSON]\n", stderr);
    return 2;
  }
  json::Value payload = json::Value::object();
  if (args.size() == 2) {
    auto parsed = json::parse_or_error(args[1]);
    if (!parsed) {
      std::fprintf(stderr, "ARGS_JSON is not JSON: %s\n", parsed.error().c_str());
      return 2;
    }
    payload = std::move(*parsed);
  }

  app.handle().add_event_sink(stderr_event_sink());
  run_offline_setup(app.handle());

  auto answered = std::make_shared<std::promise<commands::Answer>>();
  std::future<commands::Answer> answer = answered->get_future();
  InvokeHost host;
  const std::string& window = app.description().windows.at(0).label;
  app.invoke(host, platform::webview::Caller{window, window, std::nullopt}, std::string(args[0]),
             std::move(payload),
             [answered](bool ok, std::string text) { answered->set_value({ok, std::move(text)}); });

  commands::Answer a = answer.get();
  // The command's task lets go of what it holds (the last application handle, its
  // clients) only after answering; the process may end only once it has. A
  // command answered in place (and a setup that spawned nothing) started no pool,
  // and none is started only to be waited for.
  if (platform::Runtime::started()) platform::Runtime::instance().wait_idle();
  if (a.ok) {
    std::fwrite(a.text.data(), 1, a.text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return host.exit_code.load().value_or(0);
  }
  std::fwrite(a.text.data(), 1, a.text.size(), stderr);
  std::fputc('\n', stderr);
  // A person at the command line gets a hint at the name they may have meant; the
  // rejection itself stays as every front door words it.
  if (!args[0].starts_with("plugin:") && a.text == command_not_found(args[0])) {
    std::string hint = commands::did_you_mean(commands::closest_command_names(args[0]));
    if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
  }
  std::fflush(stderr);
  return 1;
}

}  // namespace kiru::shell
