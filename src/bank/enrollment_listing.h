// The stored bank connections (enrollments) as the page sees them, without their
// access tokens, and the one lock that orders every change of the stored list.
// Thread-safe.
#pragma once
#include <mutex>
#include <vector>

#include "bank/records.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::bank {

// Held by every load-modify-save (and removal) of "teller.enrollments", from the
// load to the save, so two writers at once cannot drop each other's connection.
// One lock for the whole process; never held across a cloud lock or a request.
std::unique_lock<std::mutex> lock_enrollment_list();

// One {"enrollment_id","institution_name","account_count","accounts"} object per
// enrollment, same order; "accounts" holds the six account texts in stored order.
std::vector<json::Value> enrollments_to_json(const std::vector<TellerEnrollment>& enrollments);

// Command: {"enrollments": [...]} of what load_enrollments accepts, or its error.
Result<json::Value> teller_list_enrollments();

}  // namespace kiru::bank
