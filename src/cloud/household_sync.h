// The household document's transport: one upload or download on the cloud API
// with the session's token. Runs with the CloudState lock held by the caller;
// blocking. No retry and no token refresh, also not after a 401.
#pragma once
#include "cloud/cloud_state.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::cloud {

// POSTs `document` to /api/v1/household/sync. The 2xx reply's JSON (null when it
// is not JSON). Error: "Not logged in — please sign in first." (nothing sent), the
// client's text, or "Household sync push failed (404 Not Found): BODY".
Result<json::Value> push_household_sync(const CloudSession& session, const json::Value& document);

// GETs /api/v1/household/sync. The 2xx reply's JSON (null when it is not JSON).
// Error: as for the push, "Household sync pull failed (…): BODY".
Result<json::Value> pull_household_sync(const CloudSession& session);

}  // namespace kiru::cloud
