#include "shell/invoke.h"

#include <cstdio>
#include <future>
#include <memory>

#include "common/json.h"
#include "common/log.h"
#include "shell/dispatcher.h"
#include "shell/offline_setup.h"

namespace kiru::shell {

commands::EventSink stderr_event_sink() {
  return [](std::string_view event, const json::Value& value) {
    log::stderr_line(fmt::format("event {} {}", event, json::dump(value)));
  };
}

int run_invoke(std::span<const std::string_view> args) {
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

  commands::AppHandle app;
  app.add_event_sink(stderr_event_sink());
  run_offline_setup(app);

  auto answered = std::make_shared<std::promise<commands::Answer>>();
  std::future<commands::Answer> answer = answered->get_future();
  commands::Call call{std::string(args[0]), std::move(payload),
            commands::Responder([answered](commands::Answer a) { answered->set_value(std::move(a)); })};
  dispatch_or_reject(app, std::move(call));

  commands::Answer a = answer.get();
  if (a.ok) {
    std::fwrite(a.text.data(), 1, a.text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
  }
  std::fwrite(a.text.data(), 1, a.text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace kiru::shell
