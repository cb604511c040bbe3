#include "shell/setup.h"

#include "common/json.h"
#include "insights/generate.h"
#include "mobile/relay_commands.h"
#include "questions/engine.h"
#include "relay/relay_state.h"
#include "relay/session.h"
#include "shell/offline_setup.h"
#include "shell/startup_task.h"

namespace kiru::shell {

void setup_app(const commands::AppHandle& app) {
  // Runs synchronously: commands may rely on the states as soon as this returns.
  run_offline_setup(app);
  {
    relay::RelayState& relay = app.relay_state();
    MutexLock lock(relay.mutex);
    // The phone's commands reach the question engine and the insights through here:
    // both live above the relay command set.
    mobile::RelayCalls calls = mobile::default_relay_calls();
    calls.answer_question = [](std::string question) { return questions::answer_finance_question(question); };
    calls.insights = &insights::teller_get_insights;
    relay.body = [calls = std::move(calls)](std::string token, std::stop_token stop) {
      relay::relay_loop(std::move(token), std::move(stop), [&calls](const std::string& cmd, const json::Value& params) {
        return mobile::answer_relay_command(cmd, params, calls);
      });
    };
  }

  // Session check, "auth_ready", relay, scheduler and hourly timer, on its own thread.
  spawn_startup_task(app);

  (void)app.emit_to_frontend("backend_ready", json::Value::object());
}

}  // namespace kiru::shell
