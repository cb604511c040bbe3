#include "merchants/match.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merchants/fuzzy.h"

namespace kiru::merchants {
namespace {

using json::Value;

MerchantStoreData store_of(std::string_view array_text) {
  auto v = json::parse(array_text);
  EXPECT_TRUE(v && v->is_array()) << array_text;
  MerchantStoreData store;
  store.entries = v ? v->get<std::vector<Value>>() : std::vector<Value>{};
  rebuild_merchant_index(store, store.entries);
  return store;
}

const MerchantStoreData& shared_store() {
  static const MerchantStoreData store = store_of(R"([
      {"n":["NETFLIX"],"dn":"Netflix","al":["SPOTIFY"]},
      {"n":["SPOTIFY"],"al":["SPOTIFY USA"]},
      {"n":["STARBUCKS"],"ab":["SBUX"],"pp":["SQ *STARBUCKS"]},
      {"n":["SQUARE"],"pp":["SQ *"]},
      {"n":["WHOLE FOODS"],"al":["WHOLEFDS"]},
      {"n":["BLUE BOTTLE COFFEE"]},
      {"n":["BLUE"]},
      {"n":["AMAZON PRIME"],"dn":"Amazon Prime Video"},
      {"n":["GHOST"],"al":["PHANTOM"],"ab":["PHANTOM"]}])");
  return store;
}

struct Case {
  std::string name;
  MatchMethod method;
  std::string merchant;  // empty: no profile
  double score;
};

TEST(MatchMerchant, StepsInOrder) {
  const std::vector<Case> cases = {
      // A key that is also another merchant's alias is its own merchant.
      {"SPOTIFY", MatchMethod::ExactName, "SPOTIFY", 1.0},
      // Lower case misses the exact key but the alias uses the upper-cased form.
      {"spotify usa", MatchMethod::ExactAlias, "SPOTIFY", 1.0},
      {"sbux", MatchMethod::ExactAbbreviation, "STARBUCKS", 1.0},
      // The 13-byte prefix beats the 4-byte one; a whole-name prefix counts.
      {"SQ *STARBUCKS 123", MatchMethod::PrefixPattern, "STARBUCKS", 0.95},
      {"SQ *BAKERY", MatchMethod::PrefixPattern, "SQUARE", 0.95},
      {"SQ *", MatchMethod::PrefixPattern, "SQUARE", 0.95},
      // A pattern counts only at the start: inside the name it is a near miss.
      {"BLUE SQ *STARBUCKS", MatchMethod::PrefixDrop, "BLUE", 0.9},
      // Trailing words dropped: two words on the first cut, one on the second.
      {"BLUE BOTTLE COFFEE OAKLAND", MatchMethod::PrefixDrop, "BLUE BOTTLE COFFEE", 0.9},
      {"BLUE RIVER CAFE", MatchMethod::PrefixDrop, "BLUE", 0.9},
      // Two blanks: the first cut ends in a blank and is looked up as it is.
      {"WHOLE FOODS  MKT", MatchMethod::PrefixDrop, "WHOLE FOODS", 0.9},
  };
  for (const Case& c : cases) {
    const MerchantMatch m = match_merchant(shared_store(), c.name);
    EXPECT_EQ(m.match_method, c.method) << c.name << " → " << match_method_name(m.match_method);
    ASSERT_TRUE(m.profile.has_value()) << c.name;
    EXPECT_EQ(m.profile->merchant_name, c.merchant) << c.name;
    EXPECT_EQ(m.match_score, c.score) << c.name;
    EXPECT_FALSE(m.needs_classification);
    EXPECT_FALSE(m.needs_user_confirmation);
  }
}

TEST(MatchMerchant, MissingKeysFallThrough) {
  // The alias, the abbreviation and the longer prefix lead to a key that no
  // profile holds; the 4-byte prefix decides.
  MerchantStoreData store = store_of(R"([{"n":["GHOST"],"al":["PHANTOM"],"ab":["PHANTOM"],"pp":["PHANTOM"]},
      {"n":["SPECTRE"],"pp":["PHAN"]}])");
  store.index.profiles.erase("GHOST");
  const MerchantMatch m = match_merchant(store, "PHANTOM");
  EXPECT_EQ(m.match_method, MatchMethod::PrefixPattern);
  ASSERT_TRUE(m.profile);
  EXPECT_EQ(m.profile->merchant_name, "SPECTRE");
}

TEST(MatchMerchant, FuzzyStep) {
  // Contained in a stored name: at least 0.9, so no confirmation.
  MerchantMatch m = match_merchant(shared_store(), "BOTTLE COFF");
  EXPECT_EQ(m.match_method, MatchMethod::Fuzzy);
  EXPECT_GE(m.match_score, 0.9);
  EXPECT_FALSE(m.needs_user_confirmation);
  EXPECT_EQ(m.profile->merchant_name, "BLUE BOTTLE COFFEE");

  m = match_merchant(shared_store(), "NETFLIXX");
  EXPECT_EQ(m.match_method, MatchMethod::Fuzzy);
  EXPECT_EQ(m.profile->merchant_name, "NETFLIX");
  EXPECT_EQ(m.match_score, fuzzy_score("NETFLIXX", "NETFLIX"));

  // The closest name is a display name, not a key: unresolved with its score.
  m = match_merchant(shared_store(), "AMAZON PRIMEVIDEO");
  EXPECT_EQ(m.match_method, MatchMethod::Unresolved);
  EXPECT_FALSE(m.profile);
  EXPECT_TRUE(m.needs_classification);
  EXPECT_EQ(m.match_score, fuzzy_score("AMAZON PRIMEVIDEO", "AMAZON PRIME VIDEO"));

  m = match_merchant(MerchantStoreData{}, "ANYTHING");
  EXPECT_EQ(m.match_method, MatchMethod::Unresolved);
  EXPECT_EQ(m.match_score, 0.0);
  EXPECT_TRUE(m.needs_classification);
}

TEST(MatchMerchant, AShortStoredNameInsideAnotherWordIsNoMerchant) {
  // "ATM FEE" is stored under its cleaned name "FEE".
  const MerchantStoreData store = store_of(R"([{"n":["ATM FEE"],"dn":"ATM Fee"},{"n":["ATT"]},{"n":["UBER"]}])");
  struct Named {
    std::string name;
    std::string merchant;  // empty: no merchant without confirmation
  };
  const std::vector<Named> cases = {
      {"WESTEND COFFEE", ""},
      {"CAPITOL COFFEE SEATTLE", ""},
      {"RETURN UBER", "UBER"},
      {"BANK FEE", "ATM FEE"},
      {"PAID ATT 0425", "ATT"},
  };
  for (const Named& c : cases) {
    const std::optional<MerchantProfile> profile = sure_profile(match_merchant(store, c.name));
    EXPECT_EQ(profile ? profile->merchant_name : "", c.merchant) << c.name;
  }
}

// A high score on a shared start alone (one common word, a few common letters)
// makes no sure match; names that agree further still do.
TEST(MatchMerchant, ASureFuzzyMatchNeedsMoreThanASharedStart) {
  struct Pair {
    const char* name;
    const char* candidate;
    bool sure;
  };
  const Pair pairs[] = {
      {"MONTHLY RENT", "MONTHLY MAINTENANCE FEE", false},
      {"SAFEWELL PHARMACY SEATTLE WA", "SAFEWAY", false},
      {"STARBECK DINER", "STARBUCKS", false},
      {"TRADER JOE S", "TRADER JOE'S", true},
      {"NETFLIXX", "NETFLIX", true},
      {"SOUTHWES", "SOUTHWEST", true},
      {"MICROSOFT 365", "MICROSOFT", true},
      {"GOOGLE STORAGE", "GOOGLE ONE", true},
      {"CHIPOTLE ONLINE", "CHIPOTLE", true},
      {"BOTTLE COFF", "BLUE BOTTLE COFFEE", true},
  };
  for (const auto& p : pairs) EXPECT_EQ(fuzzy_pair_is_sure(p.name, p.candidate), p.sure) << p.name;

  const MerchantStoreData store = store_of(R"([
      {"n":["MONTHLY MAINTENANCE FEE"],"dn":"Monthly Maintenance Fee"},
      {"n":["SAFEWAY"],"dn":"Safeway"}])");
  const MerchantMatch rent = match_merchant(store, "MONTHLY RENT");
  ASSERT_GE(rent.match_score, SURE_FUZZY_SCORE);
  EXPECT_TRUE(rent.needs_user_confirmation);
  EXPECT_FALSE(sure_profile(rent));
  EXPECT_FALSE(sure_profile(match_merchant(store, "SAFEWELL PHARMACY SEATTLE WA")));
  EXPECT_TRUE(sure_profile(match_merchant(store, "SAFEWAYY")));
}

TEST(MatchMerchant, DecideThresholds) {
  struct Decision {
    double score;
    std::string name;
    MatchMethod method;
    bool confirm;
  };
  const std::vector<Decision> cases = {
      {0.85, "NETFLIX", MatchMethod::Fuzzy, false},
      {0.8499, "NETFLIX", MatchMethod::Fuzzy, true},
      {0.7, "NETFLIX", MatchMethod::Fuzzy, true},
      {0.6999, "NETFLIX", MatchMethod::Unresolved, false},
      {0.99, "AMAZON PRIME VIDEO", MatchMethod::Unresolved, false},
      {0.0, "", MatchMethod::Unresolved, false},
  };
  for (const Decision& c : cases) {
    const MerchantMatch m = decide_fuzzy_match(shared_store().index, c.score, c.name);
    EXPECT_EQ(m.match_method, c.method) << c.score << " " << c.name;
    EXPECT_EQ(m.match_score, c.score);
    EXPECT_EQ(m.needs_user_confirmation, c.confirm) << c.score;
    EXPECT_EQ(m.needs_classification, c.method == MatchMethod::Unresolved);
    EXPECT_EQ(m.profile.has_value(), c.method == MatchMethod::Fuzzy);
  }
}

TEST(MatchMerchants, ParallelGivesTheSameAsOneByOne) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    names.push_back(std::vector<std::string>{"SPOTIFY", "SQ *CAFE", "BLUE SKY", "NETFLIXX", "QWERTY"}[i % 5] +
                    std::string(i % 7, 'X'));
  }
  const auto parallel = match_merchants(shared_store(), names, 8);
  ASSERT_EQ(parallel.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const MerchantMatch one = match_merchant(shared_store(), names[i]);
    EXPECT_EQ(parallel[i].match_method, one.match_method) << names[i];
    EXPECT_EQ(parallel[i].match_score, one.match_score) << names[i];
    EXPECT_EQ(parallel[i].profile, one.profile) << names[i];
  }
}

}  // namespace
}  // namespace kiru::merchants
