// The list of institutions the bank-data service supports, fetched over plain
// HTTPS (no client certificate, no token) and kept for seven days in
// "teller_institutions.json" in the data directory. No lock guards the file: of
// two calls at once the later write wins. Thread-safe otherwise.
#pragma once
#include <chrono>
#include <filesystem>

#include "common/json.h"
#include "common/result.h"

namespace kiru::bank {

inline constexpr std::chrono::seconds INSTITUTIONS_CACHE_MAX_AGE{604800};

// user_data_dir() / "teller_institutions.json".
std::filesystem::path institutions_cache_path();

// The cached value while the file is younger than seven days (or dated in the
// future); otherwise {"cached_at","count","institutions"} from a new request,
// written over the cache (a write failure is ignored). A non-2xx answer returns
// the cache whatever its age when it is readable JSON, else "Teller API returned
// {status} {reason}". No answer at all: "Failed to fetch Teller institutions: {}".
Result<json::Value> teller_list_institutions();

}  // namespace kiru::bank
