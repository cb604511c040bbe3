// Text similarity for merchant matching: Jaro, Jaro–Winkler and normalised
// Levenshtein over Unicode code points, each in [0, 1]. These are the plain
// definitions; the fuzzy search (fuzzy.h) computes the same values faster. Pure;
// safe from any thread.
#pragma once
#include <cstddef>
#include <string_view>

namespace kiru::merchants {

// Jaro over code points: two empty texts give 1, one empty text gives 0. Each
// character of `a`, in order, takes the first unmatched equal character of `b` at
// most max(|a|, |b|) / 2 - 1 positions away.
double jaro_similarity(std::u32string_view a, std::u32string_view b);

// Jaro plus 0.1 × (common leading characters, at most 4) × (1 − Jaro), applied
// only when Jaro is above 0.7.
double jaro_winkler_similarity(std::u32string_view a, std::u32string_view b);

// 1 − edit distance / max(|a|, |b|) in characters; two empty texts give 1.
double levenshtein_similarity(std::u32string_view a, std::u32string_view b);

// The same on UTF-8 texts (invalid bytes read as U+FFFD).
double jaro_winkler(std::string_view a, std::string_view b);
double normalized_levenshtein(std::string_view a, std::string_view b);

// The formulas shared by the plain and the fast computations, so that both give
// bit-identical values. `mismatched` counts the positions k at which the k-th
// matched character of one text differs from the k-th of the other.
namespace similarity {
double jaro_from_counts(size_t matches, size_t mismatched, size_t len_a, size_t len_b);
double winkler(double jaro, size_t common_prefix);
double levenshtein_from_distance(size_t distance, size_t len_a, size_t len_b);
// Equal leading characters, at most 4.
size_t common_prefix4(std::u32string_view a, std::u32string_view b);
// Edit distance, O(|a| × |b|) time, O(|b|) memory.
size_t levenshtein_distance(std::u32string_view a, std::u32string_view b);
}  // namespace similarity

}  // namespace kiru::merchants
