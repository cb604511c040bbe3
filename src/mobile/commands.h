// The page's commands of the phone relay: phone access (the relay's status, its
// switch and a diagnostic snapshot; each takes the CloudState lock, then the
// RelayState lock, and answers with a JSON object, never an error text) and
// pairing. See register.cpp for the names.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}
namespace kiru::cloud {
struct CloudState;
}
namespace kiru::relay {
struct RelayState;
}

namespace kiru::mobile {

void register_mobile_commands(commands::Registry& r);

// {"authenticated", "enabled", "relay_running"}.
Result<json::Value> mobile_access_get_status(cloud::CloudState& cloud, relay::RelayState& relay);

// Saves the phone-access flag first, then starts the relay (switching on with a
// token) or stops it (switching off): {"enabled", "ok": true, "relay_running"}.
// Switching on while signed out keeps the flag on and answers {"enabled": true,
// "error": "Not logged in — relay requires cloud authentication.", "ok": false}.
Result<json::Value> mobile_access_set_enabled(bool enabled, cloud::CloudState& cloud,
                                              relay::RelayState& relay);

// {"debug_log_lines" (of the log's last 30 lines, an empty last one not counted),
// "has_auth_token", "has_device_id", "mobile_enabled", "relay_running",
// "relay_token_file_exists"}; unreadable files count as absent or empty.
Result<json::Value> mobile_relay_diagnostics(cloud::CloudState& cloud, relay::RelayState& relay);

// Whether pairing has what it hands over: {"enrollment_count", "has_cert",
// "has_key", "ready"}; a failed read counts as absent (0 enrollments). Never fails.
Result<json::Value> pair_check_ready();

// Pairs the phone waiting under the six-digit `code` (blanks around it ignored):
// fetches its key from the cloud service, encrypts the pairing payload to it and
// posts the result back, holding the CloudState lock only to copy the token.
// {"message": "Pairing complete — …", "ok": true}, or the failing step's text.
Result<json::Ordered> pair_complete_exchange(std::string code, cloud::CloudState& cloud);

// The diagnostics' line count of a log text.
size_t relay_log_line_count(std::string_view text);

}  // namespace kiru::mobile
