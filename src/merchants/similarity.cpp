/*
 * Scores how alike two texts are, in two layers. The functions in the similarity namespace turn
 * plain counts into scores, and the functions after it do the counting over code points and pass
 * the counts on. The UTF-8 versions convert first, so lengths and positions count characters and
 * not bytes.
 */
#include "merchants/similarity.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "common/text.h"

namespace kiru::merchants {

namespace similarity {

double jaro_from_counts(size_t matches, size_t mismatched, size_t len_a, size_t len_b) {
  // No matches must return early, since m is a divisor below.
  if (matches == 0) return 0.0;
  const double m = static_cast<double>(matches);
  const double t = static_cast<double>(mismatched) / 2.0;
  // For "MARTHA" and "MARHTA" all 6 characters match and 2 matched positions differ, so t is 1 and
  // the score is (1 + 1 + 5/6) / 3, about 0.944.
  return (m / static_cast<double>(len_a) + m / static_cast<double>(len_b) + (m - t) / m) / 3.0;
}

double winkler(double jaro, size_t common_prefix) {
  if (jaro <= 0.7) return jaro;
  // With "MARTHA" and "MARHTA" the shared prefix is 3, giving 0.944 + 0.3 × 0.056, about 0.961. A
  // prefix of at most 4 keeps the result from passing 1.
  return jaro + 0.1 * static_cast<double>(common_prefix) * (1.0 - jaro);
}

double levenshtein_from_distance(size_t distance, size_t len_a, size_t len_b) {
  const size_t longest = std::max(len_a, len_b);
  if (longest == 0) return 1.0;
  return 1.0 - static_cast<double>(distance) / static_cast<double>(longest);
}

size_t common_prefix4(std::u32string_view a, std::u32string_view b) {
  const size_t n = std::min({a.size(), b.size(), size_t{4}});
  size_t l = 0;
  while (l < n && a[l] == b[l]) ++l;
  return l;
}

size_t levenshtein_distance(std::u32string_view a, std::u32string_view b) {
  return text::edit_distance(a, b);
}

}  // namespace similarity

double jaro_similarity(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const size_t half = std::max(a.size(), b.size()) / 2;
  // Lengths are unsigned, so a half of 0 (both texts one character long) must not have 1
  // subtracted. For 6 characters the window is 2.
  const size_t window = half > 0 ? half - 1 : 0;
  std::vector<bool> taken_a(a.size()), taken_b(b.size());
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Clamped for the same reason: i - window would wrap around near the start of the text.
    const size_t lo = i > window ? i - window : 0;
    const size_t hi = std::min(b.size(), i + window + 1);
    for (size_t j = lo; j < hi; ++j) {
      if (!taken_b[j] && b[j] == a[i]) {
        taken_a[i] = taken_b[j] = true;
        ++matches;
        break;
      }
    }
  }
  size_t mismatched = 0;
  // Walks the matched characters of both texts in step. The inner search for the next taken one
  // needs no bound, because each match marked one position in each text, so a counterpart remains.
  for (size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!taken_a[i]) continue;
    while (!taken_b[j]) ++j;
    if (a[i] != b[j]) ++mismatched;
    ++j;
  }
  return similarity::jaro_from_counts(matches, mismatched, a.size(), b.size());
}

double jaro_winkler_similarity(std::u32string_view a, std::u32string_view b) {
  return similarity::winkler(jaro_similarity(a, b), similarity::common_prefix4(a, b));
}

double levenshtein_similarity(std::u32string_view a, std::u32string_view b) {
  return similarity::levenshtein_from_distance(similarity::levenshtein_distance(a, b), a.size(), b.size());
}

double jaro_winkler(std::string_view a, std::string_view b) {
  return jaro_winkler_similarity(text::to_u32(a), text::to_u32(b));
}

double normalized_levenshtein(std::string_view a, std::string_view b) {
  return levenshtein_similarity(text::to_u32(a), text::to_u32(b));
}

}  // namespace kiru::merchants
