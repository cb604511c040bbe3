// Merchant matching: which stored merchant a cleaned name belongs to, how sure that
// is, and whether the name is worth classifying. Runs on the store's contents under
// the caller's read lock; changes nothing and takes no lock, so any number of
// matches may run at once.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/text_hash.h"
#include "merchants/profile.h"
#include "merchants/store_data.h"

namespace kiru::merchants {

enum class MatchMethod { ExactName, ExactAlias, ExactAbbreviation, PrefixPattern, PrefixDrop, Fuzzy, Unresolved };

// The variant's name: "ExactName", ..., "Unresolved".
std::string_view match_method_name(MatchMethod method);

// From this fuzzy score a match needs no confirmation.
inline constexpr double SURE_FUZZY_SCORE = 0.85;

struct MerchantMatch {
  std::optional<MerchantProfile> profile;  // a copy; none when Unresolved
  double match_score = 0.0;
  bool needs_user_confirmation = false;  // a Fuzzy match scoring below 0.85
  bool needs_classification = false;     // exactly when Unresolved
  MatchMethod match_method = MatchMethod::Unresolved;
};

// Tries, in order: the name as a profile key (1.0), its ASCII upper case as an
// alias or an abbreviation (1.0), the longest stored prefix it begins with (0.95),
// the name with trailing words dropped (0.9), and the most similar fuzzy name (a
// Fuzzy match from 0.7; below 0.85 it needs confirmation). Callers pass a cleaned
// name. Never fails.
MerchantMatch match_merchant(const MerchantStoreData& store, std::string_view name);

// The match's profile when it is the merchant: none for an unresolved name and
// for a fuzzy match that needs the user's confirmation, which is only shown.
std::optional<MerchantProfile> sure_profile(MerchantMatch match);

// The decision on the fuzzy step's best score and name: a Fuzzy match from 0.85
// (0.7 with confirmation) when the name is a profile key, else Unresolved with the
// score. Given the matched `name` (upper case), a match from 0.85 also needs
// fuzzy_pair_is_sure, else it needs confirmation too.
MerchantMatch decide_fuzzy_match(const MerchantIndex& index, double best_score, std::string_view best_name,
                                 std::string_view name = {});

// What the fuzzy step found for a name: the best score and the candidate's
// name (empty when none scored). The same names against the same merchant set
// always find the same, so it may be kept and decided on again.
struct FuzzyOutcome {
  double best_score = 0.0;
  std::string matched_name;
};
// Fuzzy outcomes found before against the store's current merchants, by cleaned name.
using FuzzyOutcomes = std::unordered_map<std::string, FuzzyOutcome, TextHash, std::equal_to<>>;

// match_merchant, deciding the fuzzy step on `known`'s outcome for `name` when it
// holds one instead of searching; a search that runs puts its outcome in
// `searched` when given.
MerchantMatch match_merchant(const MerchantStoreData& store, std::string_view name, const FuzzyOutcomes* known,
                             std::optional<FuzzyOutcome>* searched);

// match_merchant for every name, in order, spread over up to `threads` threads
// when there are enough names to be worth it; with `known` as above, and
// `searched` (when given) holding, by position, the outcome of each search run.
std::vector<MerchantMatch> match_merchants(const MerchantStoreData& store, std::span<const std::string> names,
                                           size_t threads, const FuzzyOutcomes* known = nullptr,
                                           std::vector<std::optional<FuzzyOutcome>>* searched = nullptr);

}  // namespace kiru::merchants
