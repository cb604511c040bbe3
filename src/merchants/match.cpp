/*
 * Resolves a cleaned name to a merchant profile by running lookups from the most certain to the
 * least and returning at the first that yields a stored profile. The cheap map and prefix lookups
 * come first, so the fuzzy search over all candidates runs only for names they miss. Its result,
 * fresh or kept from before, goes through decide_fuzzy_match, so both are judged by the same
 * thresholds. The batch form runs the same match per name and shares only the read-only store and
 * kept outcomes between threads.
 */
#include "merchants/match.h"

#include <algorithm>
#include <numeric>

#include "common/text.h"
#include "merchants/fuzzy.h"
#include "platform/runtime.h"

namespace kiru::merchants {
namespace {

// Below this many names per thread, starting threads costs more than it saves.
constexpr size_t NAMES_PER_THREAD = 32;

const MerchantProfile* profile_of(const MerchantIndex& index, const std::string& key) {
  auto it = index.profiles.find(key);
  return it == index.profiles.end() ? nullptr : &it->second;
}

// Two lookups: `map` gives a profile key, the index gives the profile. An entry whose key has no
// profile counts as a miss, so the caller moves on to its next step.
const MerchantProfile* mapped_profile(const MerchantIndex& index,
                                      const std::unordered_map<std::string, std::string>& map,
                                      const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : profile_of(index, it->second);
}

MerchantMatch found(const MerchantProfile& profile, double score, MatchMethod method) {
  MerchantMatch m;
  m.profile = profile;
  m.match_score = score;
  m.match_method = method;
  return m;
}

}  // namespace

std::string_view match_method_name(MatchMethod method) {
  switch (method) {
    case MatchMethod::ExactName:
      return "ExactName";
    case MatchMethod::ExactAlias:
      return "ExactAlias";
    case MatchMethod::ExactAbbreviation:
      return "ExactAbbreviation";
    case MatchMethod::PrefixPattern:
      return "PrefixPattern";
    case MatchMethod::PrefixDrop:
      return "PrefixDrop";
    case MatchMethod::Fuzzy:
      return "Fuzzy";
    case MatchMethod::Unresolved:
      break;
  }
  return "Unresolved";
}

MerchantMatch match_merchant(const MerchantStoreData& store, std::string_view name) {
  return match_merchant(store, name, nullptr, nullptr);
}

MerchantMatch match_merchant(const MerchantStoreData& store, std::string_view name, const FuzzyOutcomes* known,
                             std::optional<FuzzyOutcome>* searched) {
  const MerchantIndex& index = store.index;
  const std::string upper = text::ascii_upper(name);

  // The key lookup takes the name as given, while aliases, abbreviations and prefixes are compared
  // with the upper-cased copy; stored keys of those three must therefore be upper case to be
  // found.
  if (const MerchantProfile* p = profile_of(index, std::string(name))) return found(*p, 1.0, MatchMethod::ExactName);
  if (const MerchantProfile* p = mapped_profile(index, index.aliases, upper)) {
    return found(*p, 1.0, MatchMethod::ExactAlias);
  }
  if (const MerchantProfile* p = mapped_profile(index, index.abbreviations, upper)) {
    return found(*p, 1.0, MatchMethod::ExactAbbreviation);
  }
  // The first prefix in stored order that leads to a profile wins, so the order of
  // `prefix_patterns` decides between overlapping prefixes. A prefix without a profile does not
  // end the loop.
  for (const auto& [prefix, key] : index.prefix_patterns) {
    if (!upper.starts_with(prefix)) continue;
    if (const MerchantProfile* p = profile_of(index, key)) return found(*p, 0.95, MatchMethod::PrefixPattern);
  }
  std::string cut(name);
  // "CORNER CAFE 12" is tried as "CORNER CAFE", then "CORNER". Each pass shortens `cut`, so the
  // loop ends, and stopping at a space in position 0 keeps the empty string from being looked up.
  for (size_t space = cut.rfind(' '); space != std::string::npos && space > 0; space = cut.rfind(' ')) {
    cut.resize(space);
    if (const MerchantProfile* p = profile_of(index, cut)) return found(*p, 0.9, MatchMethod::PrefixDrop);
  }

  if (known != nullptr) {
    // Outcomes are keyed by the name as given, not by `upper`. A hit returns with `searched`
    // untouched, which tells the caller that no search ran.
    if (auto it = known->find(name); it != known->end()) {
      return decide_fuzzy_match(index, it->second.best_score, it->second.matched_name, upper);
    }
  }
  const FuzzyBest best = store.fuzzy.best(upper);
  const std::string_view best_name = best.index ? std::string_view(store.fuzzy[*best.index]) : "";
  if (searched != nullptr) *searched = FuzzyOutcome{best.score, std::string(best_name)};
  return decide_fuzzy_match(index, best.score, best_name, upper);
}

MerchantMatch decide_fuzzy_match(const MerchantIndex& index, double best_score, std::string_view best_name,
                                 std::string_view name) {
  // A fuzzy name is only a candidate: without a profile under that key even a score of 1.0 stays
  // unresolved.
  const MerchantProfile* p = best_score >= 0.7 ? profile_of(index, std::string(best_name)) : nullptr;
  if (p == nullptr) {
    MerchantMatch unresolved;
    unresolved.match_score = best_score;
    unresolved.needs_classification = true;
    return unresolved;
  }
  MerchantMatch m = found(*p, best_score, MatchMethod::Fuzzy);
  // With a score of 0.88 that comes from Jaro–Winkler alone and a Levenshtein similarity of 0.5,
  // the profile is still returned but flagged for confirmation. An empty `name` skips the pair
  // check and leaves the score to decide.
  m.needs_user_confirmation =
      best_score < SURE_FUZZY_SCORE || (!name.empty() && !fuzzy_pair_is_sure(name, best_name));
  return m;
}

std::optional<MerchantProfile> sure_profile(MerchantMatch match) {
  // An unresolved match is not flagged, but its profile is empty, so the return below gives none
  // for it as well.
  if (match.needs_user_confirmation) return std::nullopt;
  return std::move(match.profile);
}

std::vector<MerchantMatch> match_merchants(const MerchantStoreData& store, std::span<const std::string> names,
                                           size_t threads, const FuzzyOutcomes* known,
                                           std::vector<std::optional<FuzzyOutcome>>* searched) {
  std::vector<MerchantMatch> out(names.size());
  if (searched != nullptr) searched->assign(names.size(), std::nullopt);
  const auto match_one = [&](size_t i) {
    out[i] = match_merchant(store, names[i], known, searched != nullptr ? &(*searched)[i] : nullptr);
  };
  // 100 names with 8 threads allowed give 100 / 32 = 3 workers; 20 names give 0, raised to 1.
  // Raising `threads` to at least 1 keeps the upper limit from falling below the lower one, which
  // std::clamp requires.
  const size_t workers = std::clamp<size_t>(names.size() / NAMES_PER_THREAD, 1, std::max<size_t>(threads, 1));
  if (workers == 1) {
    for (size_t i = 0; i < names.size(); ++i) match_one(i);
    return out;
  }
  // Names are dealt round-robin: neighbours in a list tend to cost alike.
  std::vector<size_t> lanes(workers);
  std::iota(lanes.begin(), lanes.end(), size_t{0});
  platform::parallel_map(lanes, [&](size_t lane) {
    // With 3 workers, lane 1 takes names 1, 4, 7 and so on. Each index belongs to one lane and
    // both result vectors already have their full size, so the threads write to separate elements
    // without a lock.
    for (size_t i = lane; i < names.size(); i += workers) match_one(i);
    return lane;
  });
  return out;
}

}  // namespace kiru::merchants
