// Keeps one cloud user's local data from the next: the marker ".last_user_id"
// names the last signed-in user, and a sign-in by another user (or with no
// marker) wipes the local user data first. Blocking file calls on the caller's
// thread; the sign-in callers hold the CloudState lock throughout.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace kiru::relay {
struct RelayState;
}

namespace kiru::cloud {

struct CloudSession;

// The trimmed marker text; none when absent, unreadable, not UTF-8 or blank.
std::optional<std::string> read_last_user_id();
// Writes the marker (no line end); a failure is logged as a warning.
void write_last_user_id(const std::string& user_id);

// The user id of an account record: "id", "user_id", "uid", "sub" (a non-empty
// text, or an integer in the signed 64-bit range as decimal text), then "email"
// (a non-empty text); none for anything else.
std::optional<std::string> extract_user_id(const json::Value& account);

// What a wipe could not remove, one text per failed step, as logged.
struct UserWipeReport {
  std::vector<std::string> failures;
  bool complete() const { return failures.empty(); }
};

// Removes the previous user's bank credentials, store tables, files and folders.
// Never follows a symbolic link: a link with a listed name is removed as a link.
UserWipeReport wipe_local_user_data();

// Wipes and stamps the marker when the account names another user than the
// marker; with no marker only stamps it, keeping the local data. The report when
// a wipe ran, else none.
std::optional<UserWipeReport> check_user_switch(const json::Value& account);

// Writes the marker for a restored session when there is none; never wipes.
void stamp_restored_user(const json::Value& account);

// check_user_switch for a sign-in, and after a wipe the previous user's relay is
// stopped (the RelayState lock is taken while the caller holds the CloudState
// lock) and phone access is switched off in memory, its file being gone.
std::optional<UserWipeReport> isolate_user(CloudSession& session, relay::RelayState& relay,
                                           const json::Value& account);

}  // namespace kiru::cloud
