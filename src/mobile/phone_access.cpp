/*
 * Reports and switches the phone relay, working on the cloud session and the relay state passed in
 * by the caller. The three commands take the cloud mutex before the relay mutex and hold both
 * while building the answer, so keep that order in new code to avoid a deadlock. Diagnostics adds
 * what it finds on disk: a capped count of log lines and whether two files exist.
 */
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "cloud/cloud_state.h"
#include "common/files.h"
#include "common/text.h"
#include "mobile/commands.h"
#include "relay/device_identity.h"
#include "relay/relay_log.h"
#include "relay/relay_state.h"

namespace kiru::mobile {
namespace {

constexpr size_t DIAGNOSTIC_TAIL_LINES = 30;

// A path whose status cannot be read counts as absent, because the error_code form reports the
// failure instead of throwing. A directory counts as existing.
bool phone_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

}  // namespace

// The count is capped at DIAGNOSTIC_TAIL_LINES. A newline at the very end opens no extra line:
// "a\n" gives 1, and so does "a\n\n", whose blank last line is dropped.
size_t relay_log_line_count(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only a line ended by a newline loses its '\r', so a lone '\r' after the last newline still
    // counts as a line with text.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  size_t taken = std::min(lines.size(), DIAGNOSTIC_TAIL_LINES);
  // The cap comes first, so 40 lines with a blank last one give 29, not 30.
  if (taken > 0 && lines.back().empty()) --taken;
  return taken;
}

Result<json::Value> mobile_access_get_status(cloud::CloudState& cloud, relay::RelayState& relay) {
  std::lock_guard cloud_lock(cloud.mutex);
  MutexLock relay_lock(relay.mutex);
  return json::Value{{"authenticated", cloud::cloud_is_authenticated(cloud.session)},
                     {"enabled", cloud.session.mobile_enabled},
                     {"relay_running", relay::relay_running(relay)}};
}

// The setting is stored before the login check, so enabling while logged out keeps it on but
// starts no relay and answers ok false.
Result<json::Value> mobile_access_set_enabled(bool enabled, cloud::CloudState& cloud,
                                              relay::RelayState& relay) {
  std::lock_guard cloud_lock(cloud.mutex);
  cloud::set_mobile_enabled(cloud.session, enabled);
  MutexLock relay_lock(relay.mutex);
  if (enabled) {
    if (!cloud::cloud_is_authenticated(cloud.session)) {
      return json::Value{{"enabled", true},
                         {"error", "Not logged in \u2014 relay requires cloud authentication."},
                         {"ok", false}};
    }
    // Dereferencing the token relies on the login check above, made under the same hold of the
    // cloud lock.
    relay::start_relay_task(relay.task, *cloud.session.auth_token, relay.body);
  } else {
    relay::stop_relay_task(relay.task);
  }
  return json::Value{{"enabled", enabled}, {"ok", true}, {"relay_running", relay::relay_running(relay)}};
}

Result<json::Value> mobile_relay_diagnostics(cloud::CloudState& cloud, relay::RelayState& relay) {
  // The log file can be large: read it before the locks, which every cloud command and
  // the relay task wait on.
  size_t log_lines = 0;
  // A log that cannot be read or is not valid UTF-8 leaves the count at 0 instead of failing the
  // command.
  if (auto text = files::read_file(relay::relay_debug_log_path());
      text && text::is_valid_utf8(*text)) {
    log_lines = relay_log_line_count(*text);
  }
  std::lock_guard cloud_lock(cloud.mutex);
  MutexLock relay_lock(relay.mutex);
  return json::Value{{"debug_log_lines", log_lines},
                     {"has_auth_token", cloud::cloud_is_authenticated(cloud.session)},
                     {"has_device_id", phone_file_exists(relay::device_id_path())},
                     {"mobile_enabled", cloud.session.mobile_enabled},
                     {"relay_running", relay::relay_running(relay)},
                     {"relay_token_file_exists", phone_file_exists(relay::relay_token_path())}};
}

}  // namespace kiru::mobile
