/*
 * Settles the saved cloud session, starts the relay, scheduler and timer, and then syncs the bank
 * accounts once a period. startup_steps runs the start-up part in order on one thread and passes
 * its StartupSettings on to the timer, which copies them for its own thread. The cloud and relay
 * mutexes are taken one after the other, not nested. In the timer, hourly_sync_timer waits,
 * run_hourly_sync_cycle catches what is thrown and hourly_cycle_body does the work.
 */
#include "shell/startup_task.h"
#include "shell/startup_task_testing.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "cloud/client.h"
#include "cloud/cloud_state.h"
#include "common/log.h"
#include "planning/notifications/notifications.h"
#include "platform/http.h"
#include "platform/runtime.h"
#include "questions/engine.h"
#include "relay/relay_log.h"
#include "relay/relay_state.h"
#include "schedules/scheduler.h"
#include "store/store_error.h"

#define LOG_TARGET "kiru::shell::startup_task"

namespace kiru::shell {
namespace {

namespace http = platform::http;

// The caller holds the CloudState lock. mobile_enabled is left as it was, so it is the missing
// token that keeps startup_steps from starting the relay; deleting the file keeps the next start
// from restoring this session.
void clear_session(cloud::CloudSession& session) {
  session.auth_token.reset();
  session.refresh_token.reset();
  session.account_info.reset();
  session.logged_in = false;
  cloud::delete_auth_file();
}

// Step A: called with the CloudState lock held, across the request and the refresh.
void verify_saved_session(cloud::CloudSession& session, const StartupSettings& settings) {
  if (!session.logged_in) return;
  if (!session.auth_token || session.auth_token->empty()) {
    session.logged_in = false;
    return;
  }
  auto res = cloud::send_cloud(session, {"GET", "/auth/me", std::nullopt, *session.auth_token,
                                         settings.session_timeout, std::nullopt});
  // A missing reply says nothing about the token, so the session stays logged in and startup_steps
  // can still start the relay with it.
  if (!res) {
    log::warn(LOG_TARGET, "[Cloud] couldn't verify token (offline?): {}", res.error().message);
    return;
  }
  if (res->is_success()) {
    // A reply that is not JSON changes nothing.
    auto account = res->json();
    if (!account) return;
    log::info(LOG_TARGET, "[Cloud] persisted session verified OK");
    session.account_info = std::move(*account);
    cloud::persist_auth_state(session);
    return;
  }
  if (res->status() == 401) {
    log::warn(LOG_TARGET, "[Cloud] persisted token expired (401), attempting refresh");
    if (!cloud::refresh_auth_token(session)) {
      log::warn(LOG_TARGET, "[Cloud] refresh failed, clearing session");
      clear_session(session);
    }
    return;
  }
  // Other failure statuses, 403 or 500 for example, also get one refresh attempt, and the session
  // is cleared when that fails.
  log::warn(LOG_TARGET, "[Cloud] persisted token invalid ({}), attempting refresh",
            res->status_text());
  if (!cloud::refresh_auth_token(session)) clear_session(session);
}

// Step B: one write in append mode; the relay's own writer trims the file, this one
// never does. Every error is ignored.
void append_startup_line(const StartupSettings& settings, bool mobile_enabled, bool has_token) {
  const std::string line =
      fmt::format("[{}] mobile_enabled={}, has_token={}\n", time::local_datetime(settings.now()),
                  mobile_enabled, has_token);
  const std::string path = relay::relay_debug_log_path().string();
  // O_APPEND moves to the end of the file as part of the write, so this line does not overwrite
  // one the relay adds at the same time; 0600 applies only when the file is created here.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void startup_steps(std::stop_token stop, const commands::AppHandle& app,
                   const std::shared_ptr<cloud::CloudState>& cloud,
                   const std::shared_ptr<relay::RelayState>& relay, const StartupSettings& settings) {
  {
    std::lock_guard lock(cloud->mutex);
    verify_saved_session(cloud->session, settings);
  }
  (void)app.emit_to_frontend("auth_ready", json::Value::object());

  bool mobile_enabled = false;
  std::optional<std::string> token;
  {
    // The lock was released for the emit, so the session is read afresh. The token is copied out
    // so that the relay can be started without holding the cloud mutex.
    std::lock_guard lock(cloud->mutex);
    mobile_enabled = cloud->session.mobile_enabled;
    const auto& held = cloud->session.auth_token;
    if (held && !held->empty()) token = *held;
  }
  append_startup_line(settings, mobile_enabled, token.has_value());

  // At process exit nothing more is started.
  if (stop.stop_requested()) return;
  // relay->body is read under the relay mutex, the one setup_app holds while setting it before
  // this task is spawned. Phone access without a token, or a token without phone access, starts no
  // relay.
  if (mobile_enabled && token) {
    MutexLock lock(relay->mutex);
    relay::start_relay_task(relay->task, std::move(*token), relay->body);
  }

  if (settings.start_scheduler) {
    settings.start_scheduler();
  } else {
    schedules::start_scheduler([](std::string question) { return questions::answer_finance_question(question); });
  }
  if (settings.start_timer) {
    settings.start_timer(app, settings);
  } else {
    start_hourly_sync_timer(app, settings);
  }
}

struct AccountStep {
  std::string account_id;
  std::string token;
};

Result<json::Value> program_notification_check(const commands::AppHandle& app) {
  return planning::check_notifications(app);
}

// A store read that throws fails the check the same way as a returned error.
Result<json::Value> notification_check(const commands::AppHandle& app, const StartupSettings& settings) {
  try {
    return settings.check_notifications ? settings.check_notifications(app)
                                        : program_notification_check(app);
  } catch (const store::StoreError& e) {
    return fail(e.what());
  }
}

void hourly_cycle_body(const commands::AppHandle& app, const StartupSettings& settings) {
  log::info(LOG_TARGET, "[Timer] Hourly Teller sync starting");
  auto enrollments = settings.load_enrollments();
  if (!enrollments) return;
  size_t accounts = 0;
  // Accounts are counted before the credentials are loaded, so a cycle with nothing to sync ends
  // without building a client. The steps below come from the enrollments inside the credentials,
  // not from this list.
  for (const bank::TellerEnrollment& e : *enrollments) accounts += e.accounts.size();
  if (accounts == 0) return;
  auto credentials = settings.load_credentials();
  if (!credentials) return;
  auto client = settings.build_client(credentials->cert_pem, credentials->key_pem);
  if (!client) return;

  // Atomic because the sync_account calls run in parallel and share it.
  std::atomic<uint64_t> counter{0};
  std::vector<AccountStep> steps;
  for (const bank::TellerEnrollment& e : credentials->enrollments) {
    auto token = settings.decrypt_token(e.access_token_encrypted);
    // Skips the whole enrollment: with enrollments of 2 and 3 accounts and a first token that does
    // not decrypt, 3 steps remain. If none decrypts, the cycle still goes on and reports a
    // new_count of 0.
    if (!token) continue;
    for (const bank::TellerAccount& a : e.accounts) steps.push_back({a.id, *token});
  }
  platform::parallel_map(steps, [&](const AccountStep& step) {
    settings.sync_account(step.account_id, step.token, *client, counter);
    return true;
  });

  const uint64_t new_count = counter.load();
  log::info(LOG_TARGET, "[Timer] Hourly sync complete: {} new transactions", new_count);
  (void)app.emit_to_frontend("teller_data_refreshed", json::Value{{"new_count", new_count}});

  auto checked = notification_check(app, settings);
  if (!checked) {
    log::warn(LOG_TARGET, "[Timer] Notification check failed: {}", checked.error());
    return;
  }
  uint64_t sent = 0;
  // A missing, fractional or negative count leaves `sent` at 0; the sign is checked first because
  // get<uint64_t> would turn -1 into a huge number.
  if (const json::Value* n = json::find(*checked, "notifications_sent");
      n && n->is_number_integer() && (n->is_number_unsigned() || n->get<int64_t>() >= 0)) {
    sent = n->get<uint64_t>();
  }
  if (sent > 0) log::info(LOG_TARGET, "[Timer] Sent {} notifications after hourly sync", sent);
}

}  // namespace

void check_session_on_startup(const commands::AppHandle& app,
                              const std::shared_ptr<cloud::CloudState>& cloud,
                              const std::shared_ptr<relay::RelayState>& relay,
                              const StartupSettings& settings) {
  // A default stop_token has no stop source, so stop_requested() stays false and the steps run to
  // the end.
  startup_steps({}, app, cloud, relay, settings);
}

void spawn_startup_task(const commands::AppHandle& app) {
  // The thread owns copies of the handle and both state pointers, so they stay valid after this
  // function returns.
  static std::once_flag once;
  std::call_once(once, [&app] {
    // The zone database is made here, before the thread: statics are destroyed in
    // reverse order, so it outlives the thread's join at exit.
    (void)time::local_datetime(time::now());
    // Joined at exit; a task still checking then starts nothing further.
    static std::jthread thread(
        [app, cloud = app.cloud_state_ref(), relay = app.relay_state_ref()](std::stop_token stop) {
          startup_steps(stop, app, cloud, relay, StartupSettings{});
        });
  });
}

void run_hourly_sync_cycle(const commands::AppHandle& app, const StartupSettings& settings) {
  // The timer outlives every cycle: a failure ends this one only.
  try {
    hourly_cycle_body(app, settings);
  } catch (const std::exception& e) {
    log::error(LOG_TARGET, "[Timer] Hourly sync cycle failed: {}", e.what());
  } catch (...) {
    log::error(LOG_TARGET, "[Timer] Hourly sync cycle failed: {}", "unknown error");
  }
}

void hourly_sync_timer(std::stop_token stop, const commands::AppHandle& app,
                       const StartupSettings& settings) {
  while (!stop.stop_requested()) {
    // Rounding up keeps a period below one millisecond from becoming zero: 1 ns waits 1 ms, where
    // truncation would make the loop spin.
    const bool woke =
        settings.sleep
            ? settings.sleep(stop, settings.period)
            : platform::sleep_for(stop, std::chrono::ceil<std::chrono::milliseconds>(settings.period));
    if (!woke) return;
    run_hourly_sync_cycle(app, settings);
  }
}

void start_hourly_sync_timer(const commands::AppHandle& app, const StartupSettings& settings) {
  // The settings are captured by value because the caller's object, a temporary in
  // spawn_startup_task, is gone once the start-up steps return.
  static std::once_flag once;
  std::call_once(once, [&] {
    // Destroyed at exit: asks the loop to stop and waits for a cycle in progress.
    static std::jthread thread(
        [app, settings](std::stop_token stop) { hourly_sync_timer(stop, app, settings); });
  });
}

}  // namespace kiru::shell

#undef LOG_TARGET
