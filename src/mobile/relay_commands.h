// The phone's command set as the relay session runs it. Stateless and safe to
// call from any thread.
#pragma once
#include <string>

#include "common/json.h"

namespace kiru::mobile {

// Answers the phone command `cmd` (compared byte for byte) with one JSON value;
// every outcome, errors included, is a value. A name that matches no command gets
// {"error":"unknown_command: NAME"} with the name as received.
json::Value dispatch_relay_command(const std::string& cmd, const json::Value& params);

}  // namespace kiru::mobile
