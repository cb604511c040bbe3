// Stored results of the expensive analyses, each kept with the key it was
// computed for: four single-row results and one cash-flow diagram per period.
// A reader gives a result back only for the key it was saved under (the
// classified snapshot hands its fingerprint to the caller instead). Keys are
// opaque texts compared byte for byte. Thread-safe: each call is one locked
// operation; payloads are serialised before the lock is taken.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

class CacheDbGuard;

struct ClassifiedSnapshot {
  std::string tx_fingerprint;
  json::Value payload;
};

// Writers: replace the stored result; the error names the result and appends
// SQLite's message ("Failed to save cached insights: {}").
// A keyed writer given an empty key (a fingerprint that could not be read) saves
// nothing and succeeds; a keyed reader given one finds nothing. The snapshot and
// the analysis are written as JSON text (cached_results_testing.h has the forms
// that take a value).
Status save_classified_snapshot_text(std::string_view tx_fingerprint, std::string_view payload_text);
// The same under a guard the caller holds (store::write_behind).
Status save_classified_snapshot_text(CacheDbGuard& guard, std::string_view tx_fingerprint,
                                     std::string_view payload_text);
Status save_cached_insights(std::string_view cache_key, const json::Value& payload);
Status save_cached_financial_plan(std::string_view cache_key, const json::Value& payload);
Status save_cached_analysis_text(std::string_view cache_key, std::string_view payload_text);
// The same under a guard the caller holds (store::write_behind).
Status save_cached_analysis_text(CacheDbGuard& guard, std::string_view cache_key, std::string_view payload_text);
Status save_cached_sankey(std::string_view period_key, std::string_view snapshot_key,
                          const json::Value& payload);

// Readers: the parsed payload, or nothing when there is none, the stored key
// differs, or anything fails (the caller then recomputes).
std::optional<json::Value> get_cached_insights(std::string_view cache_key);
std::optional<json::Value> get_cached_financial_plan(std::string_view cache_key);
std::optional<json::Value> get_cached_analysis(std::string_view cache_key);
// The stored analysis as it was written, when its key is `cache_key` and the text
// is JSON (checked, not parsed into a value); nothing otherwise.
std::optional<std::string> get_cached_analysis_text(std::string_view cache_key);
std::optional<json::Value> get_cached_sankey(std::string_view period_key,
                                             std::string_view snapshot_key);

// The classified snapshot's row as stored, payload unparsed, for a reader that
// needs only a few of its members; nothing when there is none or the read fails.
struct ClassifiedSnapshotText {
  std::string tx_fingerprint;
  std::string payload_json;
};
std::optional<ClassifiedSnapshotText> get_classified_snapshot_text();

}  // namespace kiru::store
