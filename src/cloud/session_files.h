// The records of the three session files and their protected form: pretty JSON,
// protected for this user, written as one line of standard base64. Stateless;
// safe from any thread (callers serialise writers through the CloudState lock).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::cloud {

struct AuthState {
  std::optional<std::string> auth_token;
  std::optional<std::string> refresh_token;
  std::optional<json::Value> account_info;  // null reads as none
};

struct RelayConfig {
  bool enabled = false;
  std::optional<std::string> passphrase;
};

struct MobileConfig {
  bool enabled = false;
};

// The pretty JSON of each record, keys in declared order, nulls written (the
// auth record compact when pretty would be far larger, see dump_pretty_bounded).
std::string record_text(const AuthState& r);
std::string record_text(const RelayConfig& r);
std::string record_text(const MobileConfig& r);

// Parses a record; an error when the text is not one JSON object, names a key
// twice, gives a listed key the wrong type, or lacks a required `enabled`.
// Unlisted keys are skipped.
Result<AuthState> parse_auth_state(std::string_view text);
Result<RelayConfig> parse_relay_config(std::string_view text);
Result<MobileConfig> parse_mobile_config(std::string_view text);

// The file's whole text; nullopt when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_file_text(const std::filesystem::path& path);

// The JSON text inside a protected file's text: trimmed, strict base64, then
// unprotected and checked as UTF-8. Error: the failing step's text.
Result<std::string> unprotect_file_text(std::string_view file_text);

// Protects `json_text` and replaces the file (0600, temporary file and rename).
// Error: only the protection's error text; a failed write is ignored.
Status write_protected_file(const std::filesystem::path& path, std::string_view json_text);

}  // namespace kiru::cloud
