#include "mobile/relay_commands.h"

namespace kiru::mobile {

json::Value dispatch_relay_command(const std::string& cmd, const json::Value& /*params*/) {
  return json::Value{{"error", "unknown_command: " + cmd}};
}

}  // namespace kiru::mobile
