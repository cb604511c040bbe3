/*
 * Checks the fingerprints computed from store tables and the cache keys joined from parts. The two
 * share one convention, the empty string for "no value": an unreadable table yields an empty
 * fingerprint, and an empty part yields an empty key.
 */
#include "store/fingerprint.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/log.h"
#include "store/intelligence.h"
#include "store/manual_income.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

class FingerprintTest : public StoreTest {};

// A table that cannot be read gives no fingerprint (never a constant one), with
// one warning, and a readable table gives one again.
TEST_F(FingerprintTest, AnUnreadableTableGivesNone) {
  struct Case {
    const char* table;
    std::function<std::string()> fingerprint;
    const char* what;
  };
  // The intelligence fingerprint appears three times because losing any one of its three tables
  // must empty it.
  const Case cases[] = {
      {"transactions", compute_tx_fingerprint, "transaction fingerprint"},
      {"transaction_intelligence", compute_intelligence_fingerprint, "intelligence fingerprint"},
      {"transaction_edits", compute_intelligence_fingerprint, "intelligence fingerprint"},
      {"transaction_splits", compute_intelligence_fingerprint, "intelligence fingerprint"},
      {"manual_income_sources", compute_income_sources_fingerprint, "manual income fingerprint"},
  };
  for (const Case& c : cases) {
    // Taken before the rename, so the last check can show that restoring the table restores the
    // same value.
    const std::string readable = c.fingerprint();
    EXPECT_EQ(readable.size(), 64u) << c.table;
    exec(fmt::format("ALTER TABLE {} RENAME TO unreadable", c.table));
    {
      // The inner block limits the capture to this one call, so the count of one belongs to this
      // case.
      log::Capture capture;
      EXPECT_EQ(c.fingerprint(), "") << c.table;
      EXPECT_EQ(capture.count(std::string(c.what) + " cannot be read"), 1u) << c.table;
      EXPECT_TRUE(capture.contains("no such table: " + std::string(c.table))) << c.table;
    }
    exec(fmt::format("ALTER TABLE unreadable RENAME TO {}", c.table));
    EXPECT_EQ(c.fingerprint(), readable) << c.table;
  }
}

TEST(CacheKey, JoinsPartsAndAnEmptyPartGivesNoKey) {
  EXPECT_EQ(cache_key_of({"a", "b", "c"}), "a|b|c");
  EXPECT_EQ(cache_key_of({"a"}), "a");
  EXPECT_EQ(cache_key_of({"", "b"}), "");
  EXPECT_EQ(cache_key_of({"a", ""}), "");
  // Skipping the gap would give "a|c", a key that hides the missing part.
  EXPECT_EQ(cache_key_of({"a", "", "c"}), "");
}

}  // namespace
}  // namespace kiru::store::testing
