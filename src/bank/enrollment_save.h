// A newly linked bank connection made permanent: its accounts listed at the bank,
// its token protected, its entry written into the stored enrollment list, and
// its accounts' first transactions pulled into the store. Thread-safe: changes of
// the list are serialised by the enrollment-list lock.
#pragma once
#include <string>
#include <string_view>

#include "bank/callback_server.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::bank {

inline constexpr std::string_view UNKNOWN_BANK = "Unknown Bank";

// Removes, in place and keeping the order of the rest, every entry of `list` (a
// JSON array) whose "enrollment_id" is a string equal to `enrollment_id`.
// Entries without one, or with another type there, stay.
void remove_enrollment_entry(json::Value& list, std::string_view enrollment_id);

// Lists the enrollment's accounts, stores its entry (replacing one with the same
// id, new entry last) and pulls each account's new transactions; returns the
// first account's institution name, or "Unknown Bank" with no accounts. A failed
// transaction pull of one account is only logged. Errors, nothing stored: the
// credential load's, the client build's, the account request's, "DPAPI protect
// failed: {}", the vault's, "Invalid enrollments JSON: {}" (the stored value is
// then kept), the list save's.
Result<std::string> save_enrollment_and_sync(const TellerCallbackResult& callback);

}  // namespace kiru::bank
