// The cloud session of the running process, registered once as managed state and
// shared by every command and background task that talks to the cloud service.
// Thread-safe only through `mutex`: hold it for the whole operation that reads or
// changes `session`, including across network requests.
#pragma once
#include <mutex>

namespace kiru::cloud {

// The session record. Filled by the cloud subsystem later (restore from
// "auth.json", "relay.json" and "mobile.json"): auth token, refresh token,
// account info, signed-in flag, phone-access flag, the shared HTTP client, the
// relay settings and the state of a sign-in in progress.
struct CloudSession {
  // Placeholder: no members until the cloud subsystem defines them.
};

struct CloudState {
  std::mutex mutex;
  CloudSession session;  // guarded by mutex
};

}  // namespace kiru::cloud
