// The stored bank connections (enrollments) as the page sees them, without their
// access tokens. Thread-safe.
#pragma once
#include <vector>

#include "bank/records.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::bank {

// One {"enrollment_id","institution_name","account_count","accounts"} object per
// enrollment, same order; "accounts" holds the six account texts in stored order.
std::vector<json::Value> enrollments_to_json(const std::vector<TellerEnrollment>& enrollments);

// Command: {"enrollments": [...]} of what load_enrollments accepts, or its error.
Result<json::Value> teller_list_enrollments();

}  // namespace kiru::bank
