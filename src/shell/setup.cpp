#include "shell/setup.h"

#include "common/json.h"
#include "mobile/relay_commands.h"
#include "questions/engine.h"
#include "relay/relay_state.h"
#include "relay/session.h"
#include "schedules/scheduler.h"
#include "shell/offline_setup.h"

namespace kiru::shell {

void setup_app(const commands::AppHandle& app) {
  // Runs synchronously: commands may rely on the states as soon as this returns.
  run_offline_setup(app);
  {
    relay::RelayState& relay = app.relay_state();
    std::lock_guard lock(relay.mutex);
    relay.body = [](std::string token, std::stop_token stop) {
      relay::relay_loop(std::move(token), std::move(stop), mobile::dispatch_relay_command);
    };
  }

  // The start-up task, check_session_on_startup (session check, "auth_ready", relay,
  // scheduler, hourly timer), is spawned detached here once it exists, with `app`
  // and further references of both managed states. Until then the scheduler, which
  // that task starts after the relay, is started here.
  schedules::start_scheduler([](std::string question) { return questions::answer_finance_question(question); });

  (void)app.emit_to_frontend("backend_ready", json::Value::object());
}

}  // namespace kiru::shell
