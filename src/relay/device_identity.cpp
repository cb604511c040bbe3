/*
 * Settles the device id by reading the stored file and, when that yields none, making a fresh one
 * and saving it; the display name comes from the environment on each call.
 */
#include "relay/device_identity.h"

#include <cstdlib>
#include <optional>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "common/uuid.h"
#include "platform/data_dir.h"

namespace kiru::relay {
namespace {

std::optional<std::string> stored_device_id() {
  auto text = files::read_file(device_id_path());
  // An unreadable or malformed file counts as no id, so the caller writes a new one.
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  auto parsed = json::parse_no_duplicates(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return json::opt_string(*parsed, "device_id");
}

std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::filesystem::path device_id_path() { return platform::user_data_dir() / "device_id.json"; }

std::string load_or_create_device_id() {
  if (auto id = stored_device_id()) return std::move(*id);
  // The new id is returned even when it cannot be saved; a later call may then find none and make
  // another.
  std::string id = uuid::v4();
  json::Ordered record;
  record["device_id"] = id;
  (void)files::replace_file(device_id_path(), json::dump_pretty(record), 0600);
  return id;
}

std::string device_display_name() {
  if (auto name = unicode_env("COMPUTERNAME")) return std::move(*name);
  if (auto name = unicode_env("HOSTNAME")) return std::move(*name);
  return "Kiru Desktop";
}

}  // namespace kiru::relay
