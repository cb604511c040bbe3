/*
 * Answers the account status and signs out. Sign-out stops a running relay task, then clears the
 * tokens and account record and removes the auth file; the relay and mobile settings in the
 * session stay as they are.
 */
#include <mutex>
#include <string_view>

#include "cloud/cloud_state.h"
#include "cloud/commands.h"
#include "common/log.h"
#include "relay/relay_state.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::cloud::account_commands"

namespace kiru::cloud {
namespace {
}

Result<json::Value> cloud_account_status(CloudState& state) {
  std::lock_guard lock(state.mutex);
  return account_status_json(state.session);
}

Result<json::Value> cloud_logout(CloudState& state, relay::RelayState& relay) {
  {
    // This lock is released before the cloud lock is taken, so the two are not held together here.
    MutexLock lock(relay.mutex);
    if (relay.task) {
      relay::stop_relay_task(relay.task);
      log::info(LOG_TARGET, "[Cloud] Stopped mobile relay on logout");
    }
  }
  {
    std::lock_guard lock(state.mutex);
    CloudSession& s = state.session;
    s.auth_token.reset();
    s.refresh_token.reset();
    s.account_info.reset();
    s.logged_in = false;
    delete_auth_file();
  }
  return json::Value{{"ok", true}};
}

}  // namespace kiru::cloud

#undef LOG_TARGET
