#include "merchants/similarity.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merchants/fuzzy.h"

namespace kiru::merchants {
namespace {

struct Pair {
  std::string a, b;
  double jaro_winkler, levenshtein;
};

TEST(Similarity, KnownValues) {
  const std::vector<Pair> cases = {
      {"MARTHA", "MARHTA", 0.961111, 0.666667},
      {"DIXON", "DICKSONX", 0.813333, 0.5},
      // Jaro 0.666667 is not above 0.7: no prefix boost despite 4 equal leading letters.
      {"ABCDEFGH", "ABCDWXYZ", 0.666667, 0.5},
      // Code points, not bytes: É is one character.
      {"CAFÉ", "CAFE", 0.883333, 0.75},
      {"", "", 1.0, 1.0},
      {"", "ABC", 0.0, 0.0},
      {"ABC", "ABC", 1.0, 1.0},
      {"ABC", "XYZ", 0.0, 0.0},
  };
  for (const Pair& c : cases) {
    EXPECT_NEAR(jaro_winkler(c.a, c.b), c.jaro_winkler, 5e-7) << c.a << " / " << c.b;
    EXPECT_NEAR(normalized_levenshtein(c.a, c.b), c.levenshtein, 5e-7) << c.a << " / " << c.b;
  }
}

TEST(FuzzyScore, ContainmentBonusNeedsTwoBytes) {
  EXPECT_DOUBLE_EQ(fuzzy_score("ST", "STARBUCKS COFFEE"), 0.9);
  EXPECT_DOUBLE_EQ(fuzzy_score("ST MARKS COFFEE", "ST"), 0.85);
  // One letter: neither bonus, only the similarities.
  EXPECT_LT(fuzzy_score("S", "STARBUCKS COFFEE"), 0.85);
  EXPECT_LT(fuzzy_score("STARBUCKS COFFEE", "S"), 0.85);
}

TEST(FuzzyScore, AStoredNameCountsInsideTheNameOnlyAsWholeWords) {
  struct Case {
    std::string name, stored;
    bool bonus;
  };
  const std::vector<Case> cases = {
      {"WESTEND COFFEE", "FEE", false},
      {"CAPITOL COFFEE SEATTLE", "ATT", false},
      {"STARBUCKS COFFEE", "ST", false},
      {"RETURN UBER", "UBER", true},
      {"BANK FEE 2", "FEE", true},
      {"PAID AT&T/WIRELESS", "AT&T", true},
      // The first occurrence cuts a word, a later one does not.
      {"COFFEE FEE", "FEE", true},
  };
  for (const Case& c : cases) {
    const double score = fuzzy_score(c.name, c.stored);
    if (c.bonus) {
      EXPECT_DOUBLE_EQ(score, 0.85) << c.name << " / " << c.stored;
    } else {
      EXPECT_LT(score, 0.85) << c.name << " / " << c.stored;
    }
  }
}

// Random names over a small alphabet (many near-misses, equal scores and shared
// characters), some longer than 64 characters and some with non-ASCII letters.
std::string random_name(std::mt19937& rng, size_t max_len) {
  static const std::vector<std::string> letters = {"A", "B", "C", "D", " ", "É", "Ø", "1"};
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
  std::string s;
  for (size_t n = len(rng); n > 0; --n) s += letters[pick(rng)];
  return s;
}

// The plain scan: every candidate scored in full, strictly greater wins.
FuzzyBest plain_scan(const std::string& name, const std::vector<std::string>& names) {
  FuzzyBest best;
  for (size_t i = 0; i < names.size(); ++i) {
    const double score = fuzzy_score(name, names[i]);
    if (score > best.score) {
      best.score = score;
      best.index = i;
    }
  }
  return best;
}

TEST(FuzzyNames, SameBestAsThePlainScan) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 60; ++round) {
    const size_t max_len = round % 3 == 0 ? 80 : 12;
    std::vector<std::string> names(200);
    for (auto& n : names) n = random_name(rng, max_len);
    const FuzzyNames fuzzy(names);
    for (int q = 0; q < 40; ++q) {
      const std::string name = q % 5 == 0 ? names[rng() % names.size()] : random_name(rng, max_len);
      const FuzzyBest want = plain_scan(name, names);
      const FuzzyBest got = fuzzy.best(name);
      // Bit for bit: the fast path uses the same formulas.
      ASSERT_EQ(got.score, want.score) << "name '" << name << "'";
      ASSERT_EQ(got.index, want.index) << "name '" << name << "'";
    }
  }
}

TEST(FuzzyNames, EachPairScoresAsThePlainDefinition) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::string a = random_name(rng, i % 4 == 0 ? 70 : 10);
    const std::string b = random_name(rng, i % 4 == 0 ? 70 : 10);
    const FuzzyBest best = FuzzyNames(std::vector<std::string>{b}).best(a);
    const double want = fuzzy_score(a, b);
    ASSERT_EQ(best.score, want) << "'" << a << "' / '" << b << "'";
    ASSERT_EQ(best.index.has_value(), want > 0.0);
  }
}

TEST(FuzzyNames, TiesGoToTheEarlierName) {
  const FuzzyNames fuzzy(std::vector<std::string>{"XYZ", "ABCX", "ABCY"});
  const FuzzyBest best = fuzzy.best("ABCZ");
  EXPECT_EQ(best.index, 1u);
  EXPECT_EQ(best.score, fuzzy_score("ABCZ", "ABCY"));
  EXPECT_FALSE(FuzzyNames().best("ANY").index);
  // Nothing in common: a score of 0 never wins.
  EXPECT_FALSE(FuzzyNames(std::vector<std::string>{"QQQ"}).best("ZZ").index);
}

}  // namespace
}  // namespace kiru::merchants
