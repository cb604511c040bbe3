// The community merchant exchange: pulls the profiles the cloud service has for
// the store's newest update time, adds the unknown ones and enriches the known
// ones, then contributes the profiles the model made that were not sent yet.
// Records from the service get the outside-record limits of merchant profiles
// before they can reach the index. Runs with the CloudState lock held by the
// caller (the session's 30 s client sends both requests); the merchant store's
// lock is taken only between requests. Blocking.
#pragma once
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "cloud/cloud_state.h"
#include "common/json.h"
#include "common/result.h"
#include "merchants/merchant_store.h"
#include "merchants/profile.h"

namespace kiru::intel {

// A pull reply longer than this is taken for one that is not JSON.
inline constexpr size_t MAX_PULL_BODY_BYTES = size_t{8} << 20;

// The elements of the reply's "profiles" array for GET /intel/pull?since=…; empty
// when signed out (no request), on any failure (logged when the request or its
// body failed) and for a reply that is not a JSON object with that array.
std::vector<json::Value> pull_community_profiles(const cloud::CloudSession& session, const std::string& since);

// POSTs {"profiles": profiles} to /intel/contribute. Error: "No auth token — not
// logged in" (no request), the client's text, or "Intel contribute failed: 500
// Internal Server Error — BODY".
Status contribute_profiles(const cloud::CloudSession& session, std::span<const json::Value> profiles);

// The full-key object sent for one profile: the texts and "is_essential" always,
// lists only when not empty, optional members only when set, flags only when true.
// Products, confidence and update time are not sent.
json::Value contribution_profile_json(const merchants::MerchantProfile& profile);

// For each of `keys` that `profiles` holds, the compact members ("dc", "fg", "mt",
// "s", "d", and "al", "ab", "pp", "bf" when present) to write into its stored entry.
std::map<std::string, json::Value> compact_profile_entries(
    std::span<const std::string> keys, const std::unordered_map<std::string, merchants::MerchantProfile>& profiles);

// One exchange with the process-wide store. Nothing is returned: the outcome is
// logged, and whatever failed is tried again by the next run.
void sync_community_merchants(const cloud::CloudSession& session);
void sync_community_merchants(const cloud::CloudSession& session, merchants::MerchantStore& store);

}  // namespace kiru::intel
