// The fuzzy step of merchant matching, kept per cleaned name together with the
// revision of the merchant set it was worked out against, so that the next
// process matching the same names against the same merchants searches none of
// them again. Derived from the user's descriptions: the user-switch wipe clears
// it. Writing it leaves the transactions alone (kept reads stay current).
// Thread-safe: each call is one operation under the store lock.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::store {

struct KeptFuzzyMatch {
  std::string name;          // the cleaned name searched for
  double best_score = 0.0;   // the best candidate's score
  std::string matched_name;  // that candidate; empty when none scored
};

// The kept matches of those of `names` that have one for `merchant_revision`, in
// no particular order; empty when the store cannot be read (the caller then
// searches).
std::vector<KeptFuzzyMatch> kept_fuzzy_matches(std::string_view merchant_revision,
                                               std::span<const std::string> names);

// Keeps `matches` as worked out against `merchant_revision`, in one transaction
// behind the caller (write_behind), and lets go of those kept for any other
// revision, which no match reads again. A failure is logged; nothing is kept then.
void keep_fuzzy_matches(std::string merchant_revision, std::vector<KeptFuzzyMatch> matches);

}  // namespace kiru::store
