/*
 * Checks the stored results that are kept as JSON under a key: a result comes back only for the
 * key it was saved under, and saving under another key replaces it. Most checks run over a table
 * of save and get pairs, so the caches are held to the same rules. The sankey cache adds a period,
 * and the classified snapshot returns its fingerprint instead of asking for one. The last test
 * covers write_behind, whose queued write must be finished before anything else uses the store.
 */
#include "store/cached_results.h"
#include "store/cached_results_testing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "store/connection.h"

#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using CachedResultsTest = StoreTest;

// The three keyed single-row results behave alike.
struct KeyedResult {
  const char* name;
  // Put into raw SQL, to count the rows and to read or damage the stored payload behind the calls.
  const char* table;
  std::function<Status(std::string_view, const json::Value&)> save;
  std::function<std::optional<json::Value>(std::string_view)> get;
};

// The sankey calls take a period as well; the lambdas fix it to 2024-03 so that they fit the same
// two signatures.
std::vector<KeyedResult> keyed_results() {
  return {
      {"insights", "cached_insights", save_cached_insights, get_cached_insights},
      {"financial plan", "cached_financial_plan", save_cached_financial_plan, get_cached_financial_plan},
      {"analysis", "cached_analysis", save_cached_analysis, get_cached_analysis},
      {"sankey period", "cashflow_sankey_cache",
       [](std::string_view key, const json::Value& p) { return save_cached_sankey("2024-03", key, p); },
       [](std::string_view key) { return get_cached_sankey("2024-03", key); }},
  };
}

TEST_F(CachedResultsTest, FreshDatabaseHasNoResults) {
  EXPECT_FALSE(get_classified_snapshot());
  for (const auto& r : keyed_results()) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(r.get(""));
    EXPECT_FALSE(r.get("key"));
  }
}

TEST_F(CachedResultsTest, ResultIsGivenOnlyForTheKeyItWasSavedUnder) {
  for (const auto& r : keyed_results()) {
    SCOPED_TRACE(r.name);
    const json::Value first = {{"n", 1}};
    const json::Value second = {{"n", 2}, {"list", {1, 2.5, "x"}}};
    ASSERT_TRUE(r.save("key-1", first));
    EXPECT_EQ(r.get("key-1"), first);
    ASSERT_TRUE(r.save("key-2", second));
    EXPECT_EQ(r.get("key-2"), second);
    // The second save overwrote the only row, so the first key finds nothing, and a key in other
    // case is a different key.
    EXPECT_FALSE(r.get("key-1"));
    EXPECT_FALSE(r.get("KEY-2"));
    // Appending an empty text turns the count into text for query_text.
    EXPECT_EQ(query_text(fmt::format("SELECT COUNT(*) || '' FROM {}", r.table)), "1");
    EXPECT_EQ(query_text(fmt::format("SELECT payload_json FROM {}", r.table)), json::dump(second));
  }
}

TEST_F(CachedResultsTest, DamagedPayloadReadsAsNothing) {
  for (const auto& r : keyed_results()) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(r.save("key", json::Value::object()));
    // Doubled braces are how fmt writes a single one, so the stored text is {broken, which does
    // not parse.
    exec(fmt::format("UPDATE {} SET payload_json = '{{broken'", r.table));
    EXPECT_FALSE(r.get("key"));
    exec(fmt::format("UPDATE {} SET payload_json = X'7B7D'", r.table));  // "{}" stored as a BLOB
    EXPECT_FALSE(r.get("key"));
  }
}

TEST_F(CachedResultsTest, SankeyPeriodsAreKeptApart) {
  ASSERT_TRUE(save_cached_sankey("2024-02", "snap", {{"p", "feb"}}));
  ASSERT_TRUE(save_cached_sankey("2024-03", "snap", {{"p", "mar"}}));
  ASSERT_TRUE(save_cached_sankey("2024-03", "snap2", {{"p", "mar2"}}));
  EXPECT_EQ(get_cached_sankey("2024-02", "snap"), json::Value({{"p", "feb"}}));
  EXPECT_EQ(get_cached_sankey("2024-03", "snap2"), json::Value({{"p", "mar2"}}));
  // A new key replaces the result of its own period only: "snap" is gone for March but still
  // answers for February.
  EXPECT_FALSE(get_cached_sankey("2024-03", "snap"));
  EXPECT_FALSE(get_cached_sankey("2024-04", "snap"));
}

TEST_F(CachedResultsTest, ClassifiedSnapshotHandsBackItsFingerprint) {
  ASSERT_TRUE(save_classified_snapshot("fp-old", {{"rows", 3}}));
  ASSERT_TRUE(save_classified_snapshot("fp-new", {{"rows", 4}}));
  const auto snapshot = get_classified_snapshot();
  ASSERT_TRUE(snapshot);
  // The getter takes no key, so comparing the fingerprint with the current one is left to the
  // caller.
  EXPECT_EQ(snapshot->tx_fingerprint, "fp-new");
  EXPECT_EQ(snapshot->payload, json::Value({{"rows", 4}}));
  exec("UPDATE classified_snapshot SET payload_json = 'nope'");
  // The fingerprint is still intact, but without a payload that parses the whole snapshot is
  // withheld.
  EXPECT_FALSE(get_classified_snapshot());
}

TEST_F(CachedResultsTest, WriterReportsTheFailedStep) {
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON cached_analysis BEGIN SELECT RAISE(ABORT, 'full'); END");
  // The first save inserts and so passes the update trigger. The second meets the existing row,
  // becomes an update and is refused, which leaves k1 in place.
  ASSERT_TRUE(save_cached_analysis("k1", {{"v", 1}}));
  const Status status = save_cached_analysis("k2", {{"v", 2}});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Failed to save cached analysis: full");
  EXPECT_EQ(get_cached_analysis("k1"), json::Value({{"v", 1}}));
}

TEST_F(CachedResultsTest, AWriteBehindIsDoneBeforeTheNextOperation) {
  // The write takes its time: a read right after the call must still find it,
  // and so must a reset of the store (which waits for it rather than closing under it).
  const auto slow_save = [](std::string_view key, int n) {
    // The key is copied into a string because the write may run after the caller's view has ended.
    // The text for n = 1 is {"n":1}.
    return [key = std::string(key), n](CacheDbGuard& guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(save_cached_analysis_text(guard, key, fmt::format("{{\"n\":{}}}", n)));
    };
  };
  write_behind(slow_save("k1", 1));
  // The write sleeps 50 ms before it saves, so a read that did not wait for it would find nothing.
  EXPECT_EQ(get_cached_analysis("k1"), json::Value({{"n", 1}}));

  write_behind(slow_save("k2", 2));
  write_behind(slow_save("k3", 3));  // waits for the one before
  reset_cache_db_for_tests();
  // Both writes use the same single row, so finding k3 shows that the writes ran in order and that
  // the reset lost neither its turn nor its data.
  EXPECT_EQ(get_cached_analysis("k3"), json::Value({{"n", 3}}));

  // Another process's writer, started once the call is back, comes after it too.
  write_behind(slow_save("k4", 4));
  sqlite3* other = nullptr;
  // A raw connection does not pass through the store's own lock, so only SQLite's file lock can
  // hold it back. That lock must be taken by the time write_behind returns.
  ASSERT_EQ(sqlite3_open_v2(cache_db_path().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Waits up to five seconds for the file lock, far longer than the 50 ms write.
  sqlite3_busy_timeout(other, 5000);
  EXPECT_EQ(sqlite3_exec(other, "DELETE FROM cached_analysis", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(other);
  // Had the deletion run before the write, k4 would have been saved afterwards and would be found
  // here.
  EXPECT_FALSE(get_cached_analysis("k4"));

  // What a write holds goes once it is done, not with the next write.
  auto held = std::make_shared<int>(5);
  const std::weak_ptr<int> watched = held;
  // The only strong reference moves into the write, so the weak pointer expires only when the
  // stored callable itself is destroyed.
  write_behind([held = std::move(held)](CacheDbGuard&) {});
  // Release happens in the background, so it is polled for; the deadline turns a reference that is
  // never released into a failure and not a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!watched.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace kiru::store::testing
