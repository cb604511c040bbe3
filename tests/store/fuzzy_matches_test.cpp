// The fuzzy outcomes kept with a merchant revision: read back only for that
// revision, by key for a few names and by one pass for many, the other
// revisions' rows let go, and the transactions' version left where it was.
#include "store/fuzzy_matches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using FuzzyMatchesTest = StoreTest;

std::vector<std::string> names_of(std::vector<KeptFuzzyMatch> matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) out.push_back(m.name + "|" + std::to_string(m.best_score) + "|" + m.matched_name);
  std::sort(out.begin(), out.end());
  return out;
}

StoreVersion version_now() {
  auto guard = lock_cache_db();
  return store_version(guard);
}

TEST_F(FuzzyMatchesTest, KeptForOneRevisionReadByKeyOrByOnePass) {
  keep_fuzzy_matches("r1", {{"QUELLMARIN", 0.5, ""}, {"ZANTOR", 0.75, "ZANTORFEL"}});
  const StoreVersion before = version_now();
  keep_fuzzy_matches("r2", {{"ZANTOR", 0.875, "ZANTORFELD"}, {"PRELL", 0.25, ""}});
  // Keeping outcomes leaves what was read of the transactions current.
  EXPECT_TRUE(version_now().same_transactions(before));

  const std::vector<std::string> wanted = {"ZANTOR", "PRELL", "MOSSVETRA"};
  EXPECT_EQ(names_of(kept_fuzzy_matches("r2", wanted)),
            (std::vector<std::string>{"PRELL|0.250000|", "ZANTOR|0.875000|ZANTORFELD"}));
  // The earlier revision's rows went when the next was kept.
  EXPECT_TRUE(kept_fuzzy_matches("r1", wanted).empty());
  EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM merchant_fuzzy_matches"), "2");

  // Many names are read by one pass over the rows: the same outcomes.
  std::vector<std::string> many(5000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = "NAME " + std::to_string(i);
  many.push_back("ZANTOR");
  EXPECT_EQ(names_of(kept_fuzzy_matches("r2", many)), (std::vector<std::string>{"ZANTOR|0.875000|ZANTORFELD"}));
  EXPECT_TRUE(kept_fuzzy_matches("r2", {}).empty());
}

}  // namespace
}  // namespace kiru::store::testing
