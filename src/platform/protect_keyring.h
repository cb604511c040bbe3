// The per-user protection key held in the Secret Service (the login keyring) on
// the session bus. libsecret is opened with dlopen at first use, so runs that
// protect nothing never map it or GLib. Each call finishes within two seconds.
// Safe from any thread; callers serialise the decisions built on it.
#pragma once
#include <string>
#include <string_view>

namespace kiru::platform::keyring {

enum class State {
  found,        // `key` holds the 32 bytes
  absent,       // the service answers and holds no key of ours
  unavailable,  // no session bus, no libsecret or no Secret Service on the bus
  locked,       // our key, or the default collection, is locked
  timed_out,    // the bus did not answer in time
  failed,       // the service answered with an error (`detail`)
};

struct Outcome {
  State state = State::failed;
  std::string key;     // wiped by the caller after use
  std::string detail;  // the service's own words, for logs; never a secret
};

// The detail of `unavailable` when the session has no bus address at all.
inline constexpr std::string_view NO_BUS = "no session bus";

// Looks the key up without prompting or unlocking anything.
Outcome find_key();

// Stores `key` in the default collection (replacing an item of ours). Answers
// found (with `key` empty) on success.
Outcome store_key(std::string_view key);

namespace testing {
// Deletes our item and locks the default collection, for tests on a private bus.
bool remove_key();
bool lock_default_collection();
}  // namespace testing

}  // namespace kiru::platform::keyring
