// The one-shot start-up task and the hourly sync timer it starts. The task settles
// the saved cloud session, tells the page "auth_ready", writes the start-up line of
// the relay log, starts the relay when it should run, then the scheduler and the
// timer. The timer keeps the bank data current and runs the notification check.
// Both run on threads of their own; every function here is thread-safe.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "bank/client.h"
#include "bank/paging.h"
#include "bank/records.h"
#include "commands/app_handle.h"
#include "common/json.h"
#include "common/result.h"
#include "common/time.h"

namespace kiru::cloud {
struct CloudState;
}
namespace kiru::relay {
struct RelayState;
}

namespace kiru::shell {

// What the task and the timer call; the defaults are the program's own. Tests
// replace the period, the clocks and the bank and notification calls.
struct StartupSettings {
  // The wall clock of the relay log's start-up line (local zone from TZ).
  std::function<time::SysTime()> now = &time::now;
  // The whole-request limit of the session check's "/auth/me".
  std::chrono::milliseconds session_timeout = std::chrono::seconds(8);
  std::function<void()> start_scheduler;  // none: schedules::start_scheduler
  // Starts the timer; none: start_hourly_sync_timer with these settings.
  std::function<void(const commands::AppHandle&, const StartupSettings&)> start_timer;

  // The timer: the wait before every cycle, and the wait itself (false when stop
  // was requested; none: an interruptible sleep).
  std::chrono::nanoseconds period = std::chrono::seconds(3600);
  std::function<bool(std::stop_token, std::chrono::nanoseconds)> sleep;
  std::function<Result<std::vector<bank::TellerEnrollment>>()> load_enrollments =
      &bank::load_enrollments;
  std::function<Result<bank::TellerCredentials>()> load_credentials = &bank::load_teller_credentials;
  std::function<Result<bank::TellerClient>(std::string_view cert_pem, std::string_view key_pem)>
      build_client = &bank::build_teller_client;
  std::function<Result<std::string>(std::string_view blob)> decrypt_token =
      &bank::decrypt_enrollment_token;
  std::function<void(std::string_view account_id, std::string_view token,
                     const bank::TellerClient& client, std::atomic<uint64_t>& counter)>
      sync_account = &bank::hourly_sync_account;
  // The notification check; none: planning::check_notifications.
  std::function<Result<json::Value>(const commands::AppHandle&)> check_notifications;
};

// Runs check_session_on_startup on a thread of its own, once per process, with the
// application's managed states; returns at once. The thread is joined at exit.
void spawn_startup_task(const commands::AppHandle& app);

// One timer cycle: loads the enrollments and credentials, syncs every account
// whose enrollment token decrypts, all at once, then "teller_data_refreshed" and
// the notification check. A cycle without accounts, credentials or a client ends
// silently. Never throws: a failure ends the cycle with "[Timer] Hourly sync cycle
// failed: {}".
void run_hourly_sync_cycle(const commands::AppHandle& app, const StartupSettings& settings);

// Waits one period before every cycle, afresh after each; returns when stop is
// requested.
void hourly_sync_timer(std::stop_token stop, const commands::AppHandle& app,
                       const StartupSettings& settings);

// Starts hourly_sync_timer on its own thread once per process; later calls do
// nothing. The thread is stopped and joined at exit.
void start_hourly_sync_timer(const commands::AppHandle& app, const StartupSettings& settings);

}  // namespace kiru::shell
