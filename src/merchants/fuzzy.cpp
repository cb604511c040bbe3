#include "merchants/fuzzy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <utility>

#include "common/text.h"
#include "merchants/similarity.h"

namespace kiru::merchants {
namespace {

using similarity::common_prefix4;
using similarity::jaro_from_counts;
using similarity::levenshtein_from_distance;
using similarity::winkler;

// Rounding may put a bound a few ulps under the value it bounds; a candidate is
// skipped only when its bound is below the best by more than this.
constexpr double MARGIN = 1e-9;
constexpr size_t BIT_WIDTH = 64;
constexpr size_t BUCKETS = 64;
// Bins of bounds for visiting candidates best first; bin 0 holds the highest.
constexpr size_t BINS = 64;

size_t bin_of(double bound) {
  const double clamped = std::clamp(bound, 0.0, 1.0);
  return BINS - 1 - std::min(BINS - 1, static_cast<size_t>(clamped * BINS));
}

// Characters are counted in 64 buckets. Sharing a bucket only raises the count of
// common characters, so the bound stays a bound.
uint8_t bucket_of(char32_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(26 + (c - '0'));
  if (c == ' ') return 36;
  if (c < 128) return static_cast<uint8_t>(37 + c % 11);
  return static_cast<uint8_t>(48 + c % 16);
}

// A stored name found inside the name counts only as whole words: short stored
// names ("FEE", "ATT") are also pieces of unrelated words ("COFFEE", "SEATTLE").
double containment_bonus(std::string_view name, std::string_view candidate) {
  if (name.size() >= 2 && candidate.find(name) != std::string_view::npos) return 0.9;
  if (candidate.size() >= 2 && text::contains_whole_words(name, candidate)) return 0.85;
  return 0.0;
}

// The most the bonus can be, from the byte lengths alone.
double bonus_bound(size_t name_bytes, size_t candidate_bytes) {
  if (name_bytes >= 2 && candidate_bytes >= name_bytes) return 0.9;
  if (candidate_bytes >= 2 && name_bytes >= candidate_bytes) return 0.85;
  return 0.0;
}

uint64_t bits_through(size_t hi) { return hi + 1 >= BIT_WIDTH ? ~uint64_t{0} : (uint64_t{1} << (hi + 1)) - 1; }

// The name being matched, with its position masks (for up to 64 characters) and
// its bucket counts.
struct Query {
  explicit Query(std::string_view name) : bytes(name), chars(text::to_u32(name)) {
    for (char32_t c : chars) ++hist[bucket_of(c)];
    bit_parallel = chars.size() <= BIT_WIDTH;
    if (!bit_parallel) return;
    for (size_t i = 0; i < chars.size(); ++i) {
      const uint64_t bit = uint64_t{1} << i;
      const char32_t c = chars[i];
      if (c < 128) {
        ascii_mask[c] |= bit;
        continue;
      }
      auto it = std::find_if(other_mask.begin(), other_mask.end(), [c](const auto& p) { return p.first == c; });
      if (it == other_mask.end()) {
        other_mask.emplace_back(c, bit);
      } else {
        it->second |= bit;
      }
    }
  }

  // Positions of `c` in the name, as bits.
  uint64_t mask(char32_t c) const {
    if (c < 128) return ascii_mask[c];
    for (const auto& [k, m] : other_mask) {
      if (k == c) return m;
    }
    return 0;
  }

  std::string_view bytes;
  std::u32string chars;
  std::array<uint32_t, BUCKETS> hist{};
  bool bit_parallel = false;
  std::array<uint64_t, 128> ascii_mask{};
  std::vector<std::pair<char32_t, uint64_t>> other_mask;
};

// Edit distance of the name (at most 64 characters) to `t` (Myers/Hyyrö).
size_t myers_distance(const Query& q, std::u32string_view t) {
  const size_t m = q.chars.size();
  if (m == 0) return t.size();
  uint64_t vp = ~uint64_t{0};
  uint64_t vn = 0;
  const uint64_t last = uint64_t{1} << (m - 1);
  size_t distance = m;
  for (char32_t c : t) {
    const uint64_t eq = q.mask(c);
    const uint64_t xv = eq | vn;
    const uint64_t xh = (((eq & vp) + vp) ^ vp) | eq;
    uint64_t hp = vn | ~(xh | vp);
    uint64_t hn = vp & xh;
    if (hp & last) {
      ++distance;
    } else if (hn & last) {
      --distance;
    }
    hp = (hp << 1) | 1;
    hn <<= 1;
    vp = hn | ~(xv | hp);
    vn = hp & xv;
  }
  return distance;
}

// Jaro of the name and `t`, both non-empty and at most 64 characters. Matching from
// `t`'s side with first-free choice finds the same matched positions, hence the
// same counts, as matching from the name's side.
double bit_parallel_jaro(const Query& q, std::u32string_view t) {
  const size_t la = q.chars.size();
  const size_t lb = t.size();
  const size_t half = std::max(la, lb) / 2;
  const size_t window = half > 0 ? half - 1 : 0;
  uint64_t taken_a = 0;
  uint64_t taken_b = 0;
  for (size_t j = 0; j < lb; ++j) {
    const uint64_t positions = q.mask(t[j]);
    if (positions == 0) continue;
    const size_t lo = j > window ? j - window : 0;
    if (lo >= la) break;
    const size_t hi = std::min(la - 1, j + window);
    const uint64_t free = positions & bits_through(hi) & ~((uint64_t{1} << lo) - 1) & ~taken_a;
    if (free != 0) {
      taken_a |= free & (~free + 1);
      taken_b |= uint64_t{1} << j;
    }
  }
  const size_t matches = static_cast<size_t>(std::popcount(taken_a));
  size_t mismatched = 0;
  while (taken_a != 0) {
    if (q.chars[std::countr_zero(taken_a)] != t[std::countr_zero(taken_b)]) ++mismatched;
    taken_a &= taken_a - 1;
    taken_b &= taken_b - 1;
  }
  return jaro_from_counts(matches, mismatched, la, lb);
}

double levenshtein_of(const Query& q, std::u32string_view t) {
  if (q.bit_parallel) return levenshtein_from_distance(myers_distance(q, t), q.chars.size(), t.size());
  return levenshtein_similarity(q.chars, t);
}

// Counted once per search, not per score: the searches run side by side.
std::atomic<uint64_t> g_jaro_winkler_evaluations{0};

double jaro_winkler_of(const Query& q, std::u32string_view t) {
  if (q.bit_parallel && t.size() <= BIT_WIDTH && !q.chars.empty() && !t.empty()) {
    return winkler(bit_parallel_jaro(q, t), common_prefix4(q.chars, t));
  }
  return jaro_winkler_similarity(q.chars, t);
}

}  // namespace

double fuzzy_score(std::string_view name, std::string_view candidate) {
  const std::u32string a = text::to_u32(name);
  const std::u32string b = text::to_u32(candidate);
  return std::max({jaro_winkler_similarity(a, b), levenshtein_similarity(a, b), containment_bonus(name, candidate)});
}

bool fuzzy_pair_is_sure(std::string_view name, std::string_view candidate) {
  if (containment_bonus(name, candidate) >= 0.85) return true;
  const std::u32string a = text::to_u32(name);
  const std::u32string b = text::to_u32(candidate);
  const double levenshtein = levenshtein_similarity(a, b);
  if (levenshtein >= 0.85) return true;
  return levenshtein >= SURE_FUZZY_LEVENSHTEIN_FLOOR && jaro_winkler_similarity(a, b) >= 0.85;
}

FuzzyNames::FuzzyNames(std::span<const std::string> names) {
  names_.reserve(names.size());
  items_.reserve(names.size());
  for (const std::string& name : names) push_back(name);
}

void FuzzyNames::push_back(std::string_view name) {
  const std::u32string chars = text::to_u32(name);
  Candidate c;
  c.chars_at = static_cast<uint32_t>(chars_.size());
  c.chars_len = static_cast<uint32_t>(chars.size());
  chars_.insert(chars_.end(), chars.begin(), chars.end());
  std::array<uint32_t, BUCKETS> counts{};
  for (char32_t ch : chars) ++counts[bucket_of(ch)];
  c.hist_at = static_cast<uint32_t>(hist_.size());
  for (size_t b = 0; b < BUCKETS; ++b) {
    if (counts[b] != 0) hist_.push_back({static_cast<uint8_t>(b), counts[b]});
  }
  c.hist_len = static_cast<uint32_t>(hist_.size() - c.hist_at);
  items_.push_back(c);
  names_.emplace_back(name);
}

FuzzyBest FuzzyNames::best(std::string_view name) const {
  const Query q(name);
  const size_t la = q.chars.size();
  const size_t n = items_.size();

  // Upper bounds of each candidate's three scores: no more characters can match, or
  // line up in an alignment, than the two texts have in common.
  struct Bounds {
    double lev, jw, bonus, all;
  };
  thread_local std::vector<Bounds> bounds;
  thread_local std::vector<uint32_t> order;
  bounds.resize(n);
  std::array<uint32_t, BINS + 1> bin_start{};
  for (size_t i = 0; i < n; ++i) {
    const Candidate& c = items_[i];
    const size_t lb = c.chars_len;
    Bounds& b = bounds[i];
    b.lev = 1.0;
    b.jw = 1.0;
    if (la != 0 && lb != 0) {
      size_t common = 0;
      for (uint32_t h = c.hist_at; h < c.hist_at + c.hist_len; ++h) {
        common += std::min(q.hist[hist_[h].bucket], hist_[h].count);
      }
      common = std::min({common, la, lb});
      b.lev = levenshtein_from_distance(std::max(la, lb) - common, la, lb);
      const std::u32string_view t(chars_.data() + c.chars_at, lb);
      b.jw = winkler(jaro_from_counts(common, 0, la, lb), common_prefix4(q.chars, t));
    }
    b.bonus = bonus_bound(q.bytes.size(), names_[i].size());
    b.all = std::max({b.lev, b.jw, b.bonus});
    ++bin_start[bin_of(b.all) + 1];
  }
  // Candidates by bound, highest bin first (counting sort; index order within a bin),
  // so a high best comes early and the rest can mostly be skipped.
  for (size_t k = 0; k < BINS; ++k) bin_start[k + 1] += bin_start[k];
  order.resize(n);
  {
    std::array<uint32_t, BINS + 1> next = bin_start;
    for (size_t i = 0; i < n; ++i) order[next[bin_of(bounds[i].all)]++] = static_cast<uint32_t>(i);
  }

  FuzzyBest best;
  uint64_t evaluated = 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = order[k];
    const Bounds& b = bounds[i];
    // A score of 0 never wins, and a bound of exactly 0 means a score of 0.
    if (b.all <= 0.0 || b.all <= best.score - MARGIN) continue;
    const std::u32string_view t(chars_.data() + items_[i].chars_at, items_[i].chars_len);
    const std::string_view t_bytes = names_[i];

    double score = b.bonus > best.score - MARGIN ? containment_bonus(q.bytes, t_bytes) : 0.0;
    const auto worth = [&](double component_bound) {
      return component_bound > std::max(score, best.score) - MARGIN;
    };
    const auto score_jaro_winkler = [&] {
      if (!worth(b.jw)) return;
      score = std::max(score, jaro_winkler_of(q, t));
      ++evaluated;
    };
    if (b.lev >= b.jw) {
      if (worth(b.lev)) score = std::max(score, levenshtein_of(q, t));
      score_jaro_winkler();
    } else {
      score_jaro_winkler();
      if (worth(b.lev)) score = std::max(score, levenshtein_of(q, t));
    }
    // Visited out of order: an equal score still goes to the earlier candidate.
    if (score > best.score || (score == best.score && score > 0.0 && best.index && i < *best.index)) {
      best.score = score;
      best.index = i;
    }
  }
  g_jaro_winkler_evaluations.fetch_add(evaluated, std::memory_order_relaxed);
  return best;
}

uint64_t jaro_winkler_evaluations() { return g_jaro_winkler_evaluations.load(std::memory_order_relaxed); }

}  // namespace kiru::merchants
