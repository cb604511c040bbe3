// How the desktop names itself to the relay service: a device id kept in
// "device_id.json" in the data directory and a display name from the
// environment. Neither takes a lock; two first calls at once may each write an id.
#pragma once
#include <filesystem>
#include <string>

namespace kiru::relay {

// "device_id.json" in the data directory.
std::filesystem::path device_id_path();

// The `device_id` of device_id.json when the file is UTF-8 and one JSON object
// with a text `device_id` (other keys ignored, no key twice), as stored. Otherwise
// a new version-4 UUID, written to the file as {"device_id": …} in two-space form
// without a final line feed; a failed write is ignored. Never fails.
std::string load_or_create_device_id();

// COMPUTERNAME, else HOSTNAME (each when set and UTF-8, even empty), else
// "Kiru Desktop".
std::string device_display_name();

}  // namespace kiru::relay
