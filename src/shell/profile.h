// The user's profile: one JSON value the page saves and reads back, kept as
// "user_profile.json" in the data directory. The core stores it unchanged and
// never checks its members. Overlapping saves are not ordered; each save replaces
// the file atomically, so a reader sees either the old or the new profile.
#pragma once
#include <filesystem>

#include "common/json.h"
#include "common/result.h"

namespace kiru::shell {

// The profile answered when there is no usable file (members in byte order).
json::Value default_user_profile();

// The stored value, or the default profile when the file is missing, unreadable,
// not UTF-8 or not JSON. Never fails.
json::Value get_user_profile();

// Writes `profile` two-space pretty-printed (compact when that would be far larger
// than the value, see json::dump_pretty_bounded), without a final line feed,
// through a temporary file in the same folder and a rename. Returns {"status": "saved"},
// or the operating system's error text; a failed save leaves the old file whole.
Result<json::Value> save_user_profile(const json::Value& profile);

// The file both use: user_data_dir() / "user_profile.json".
std::filesystem::path user_profile_path();

}  // namespace kiru::shell
