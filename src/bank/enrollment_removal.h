// Disconnecting one linked bank: everything the store holds about its accounts
// is purged, its entry leaves the stored enrollment list, and the change is
// offered to vault sync. Thread-safe: the list change holds the enrollment-list
// lock, so a link completing meanwhile is kept.
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "store/wipe.h"

namespace kiru::cloud {
struct CloudState;
}

namespace kiru::bank {

// The nine counts as a JSON object (keys in byte order).
json::Value purge_report_json(const store::PurgeReport& report);

// {"enrollment_id", "purge": {counts}, "status": "removed"}; {"purge": null,
// "status": "removed"} when no list was ever stored (nothing changed, no push).
// The first entry with the id gives the accounts to purge; every entry with the
// id is removed. Errors: the vault's text, "Invalid enrollments JSON: {}", "Enrollment '{}'
// not found", "Failed to purge cached data for enrollment: {}" (nothing deleted),
// the list save's (the purge stays done).
Result<json::Value> teller_remove_enrollment(std::string enrollment_id, cloud::CloudState& cloud);

}  // namespace kiru::bank
