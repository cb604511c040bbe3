// The fuzzy step of merchant matching: the candidate names, prepared once, and the
// search for the one most similar to a name. The search gives exactly what scoring
// every candidate with fuzzy_score would give, only faster: bit-parallel
// Levenshtein and Jaro for texts of up to 64 characters, and a candidate is skipped
// only when an upper bound of its score shows it cannot beat the best so far.
// FuzzyNames is a plain value: safe to search from many threads while no one
// changes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::merchants {

// The score of `candidate` for `name`: the greatest of their Jaro–Winkler and
// normalised Levenshtein similarities and the containment bonus (0.9 when `name`
// has at least 2 bytes and `candidate` contains it, else 0.85 when `candidate` has
// at least 2 bytes and `name` contains it as whole words, cutting no run of ASCII
// letters and digits at either end; byte comparison).
double fuzzy_score(std::string_view name, std::string_view candidate);

// From this Levenshtein similarity a Jaro–Winkler score may make a match sure.
inline constexpr double SURE_FUZZY_LEVENSHTEIN_FLOOR = 0.55;

// Whether a fuzzy score of at least 0.85 for `candidate` names the same merchant
// as `name` (both upper case): the containment bonus or the Levenshtein
// similarity reaches 0.85, or Jaro–Winkler does and the Levenshtein similarity
// reaches SURE_FUZZY_LEVENSHTEIN_FLOOR. Jaro–Winkler alone rewards a shared start,
// and one shared word ("MONTHLY RENT", "MONTHLY MAINTENANCE FEE") or a few shared
// letters ("SAFEWELL PHARMACY", "SAFEWAY") are not the same merchant.
bool fuzzy_pair_is_sure(std::string_view name, std::string_view candidate);

// Jaro–Winkler scores the searches of this process have evaluated (a count for
// tests: work that a kept match saves shows here).
uint64_t jaro_winkler_evaluations();

struct FuzzyBest {
  double score = 0.0;
  // Position of the best candidate; none when no candidate scored above 0.
  std::optional<size_t> index;
};

class FuzzyNames {
 public:
  FuzzyNames() = default;
  explicit FuzzyNames(std::span<const std::string> names);

  void push_back(std::string_view name);
  size_t size() const { return names_.size(); }
  const std::string& operator[](size_t i) const { return names_[i]; }

  // The candidate with the highest fuzzy_score for `name`, the earliest one on equal
  // scores.
  FuzzyBest best(std::string_view name) const;

 private:
  struct Candidate {
    uint32_t chars_at = 0;
    uint32_t chars_len = 0;
    uint32_t hist_at = 0;
    uint32_t hist_len = 0;
  };
  struct HistItem {
    uint8_t bucket;
    uint32_t count;
  };

  std::vector<std::string> names_;
  std::vector<Candidate> items_;
  std::vector<char32_t> chars_;
  std::vector<HistItem> hist_;
};

}  // namespace kiru::merchants
