// One bank-link attempt after its start: the background wait for the browser's
// callback, the save of the new enrollment and the one event that tells the page
// the outcome. Thread-safe.
#pragma once
#include <chrono>
#include <string_view>

#include "bank/callback_server.h"

namespace kiru::commands {
class AppHandle;
}

namespace kiru::bank {

inline constexpr std::string_view ENROLLMENT_COMPLETE_EVENT = "teller_enrollment_complete";
inline constexpr std::chrono::seconds ENROLLMENT_WAIT_LIMIT{300};

// Waits up to `limit` for the callback, saves it (save_enrollment_and_sync),
// offers the change to vault sync and then emits one "teller_enrollment_complete"
// event: {"enrollment_id","institution_name","success":true}, or
// {"error","success":false} with "Connection timed out. Please try again.",
// "Callback server error. Please try again." (the server ended without one) or
// the save's error text. Blocks the calling thread until then; the access token
// reaches no log and no event.
void complete_teller_enrollment(const commands::AppHandle& app, TellerCallbackReceiver receiver,
                                std::chrono::milliseconds limit = ENROLLMENT_WAIT_LIMIT);

}  // namespace kiru::bank
