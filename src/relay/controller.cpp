/*
 * Ends the relay task held in a slot and deletes the stored token file, whether or not a task was
 * held.
 */
#include <filesystem>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "relay/relay_state.h"
#include "platform/data_dir.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::relay::controller"

namespace kiru::relay {
namespace {
}

bool stop_relay_task(std::optional<RelayTaskHandle>& slot) {
  std::optional<RelayTaskHandle> taken = std::exchange(slot, std::nullopt);
  if (taken) {
    taken->stop.request_stop();
    log::info(LOG_TARGET, "[MobileRelay] relay task stopped");
  }
  std::error_code ec;
  std::filesystem::path token = platform::user_data_dir() / "relay_token.json";
  // symlink_status does not follow links, so a link whose target is gone still counts as present
  // and is removed.
  if (std::filesystem::symlink_status(token, ec).type() != std::filesystem::file_type::not_found &&
      !ec) {
    std::filesystem::remove(token, ec);
  }
  return taken.has_value();
}

}  // namespace kiru::relay

#undef LOG_TARGET
