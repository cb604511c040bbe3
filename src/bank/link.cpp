#include "bank/link.h"

#include <thread>
#include <utility>

#include "bank/commands.h"
#include "bank/enrollment_save.h"
#include "bank/records.h"
#include "bank/vault_push.h"
#include "bank/zip_import.h"
#include "commands/app_handle.h"
#include "common/log.h"
#include "vault/vault_store.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::bank::link"

namespace kiru::bank {
namespace {

constexpr uint64_t LINK_TIMEOUT_SECS = 300;

void emit_failure(const commands::AppHandle& app, std::string_view error) {
  (void)app.emit_to_frontend(ENROLLMENT_COMPLETE_EVENT,
                             json::Value{{"error", error}, {"success", false}});
}

}  // namespace

void complete_teller_enrollment(const commands::AppHandle& app, TellerCallbackReceiver receiver,
                                std::chrono::milliseconds limit) {
  auto received = receiver->recv_for(limit);
  if (!received) {
    if (receiver->is_closed()) {
      log::error(LOG_TARGET, "[Teller] Callback server error (channel closed)");
      emit_failure(app, "Callback server error. Please try again.");
    } else {
      log::warn(LOG_TARGET, "[Teller] Enrollment callback timed out (5 minutes)");
      emit_failure(app, "Connection timed out. Please try again.");
    }
    return;
  }
  log::info(LOG_TARGET, "[Teller] Enrollment received: {}", received->enrollment_id);

  auto institution = save_enrollment_and_sync(*received);
  if (!institution) {
    log::error(LOG_TARGET, "[Teller] Failed to save enrollment: {}", institution.error());
    emit_failure(app, institution.error());
    return;
  }
  if (auto cloud = app.cloud_state_ref()) push_vault_after_bank_change(*cloud);
  (void)app.emit_to_frontend(ENROLLMENT_COMPLETE_EVENT,
                             json::Value{{"enrollment_id", received->enrollment_id},
                                         {"institution_name", *institution},
                                         {"success", true}});
}

Result<json::Value> teller_start_connect(const commands::AppHandle& app) {
  auto app_id = vault::vault_entry_get(KEY_APP_ID);
  if (!app_id) return fail(std::move(app_id.error()));
  if (!app_id->has_value()) {
    return fail("Teller credentials not configured. Import your teller.zip first.");
  }
  auto environment = vault::vault_entry_get(KEY_ENVIRONMENT);
  if (!environment) return fail(std::move(environment.error()));

  auto server = start_teller_callback_server(**app_id, environment->value_or("development"),
                                             LINK_TIMEOUT_SECS);
  if (!server) return failf("Failed to start callback server: {}", server.error());

  const std::string url = fmt::format("http://localhost:{}/teller/start", server->port);
  commands::Opener opener = app.opener();
  if (!opener) return fail("Failed to open browser: no system opener is available");
  if (auto opened = opener({"xdg-open", url}); !opened) {
    return failf("Failed to open browser: {}", opened.error());
  }
  log::info(LOG_TARGET, "[Teller] Opened Teller Connect launcher, waiting for callback on port {}",
            server->port);

  std::thread([app, receiver = std::move(server->receiver)]() mutable {
    complete_teller_enrollment(app, std::move(receiver));
  }).detach();
  return json::Value{{"status", "connecting"}};
}

}  // namespace kiru::bank

#undef LOG_TARGET
