/*
 * Checks how the embedded merchant seed is decoded and merged into a store that already has
 * entries. The version file steers this: check_seed_upgrade compares it with the embedded version
 * and, if needed, starts a merge in the background, so the tests call wait_for_seed_merge before
 * looking at results. Others load the store and call merge_seed directly. The version is written
 * only when the merge has been saved or had nothing to add, so a failed save leaves the upgrade
 * still due.
 */
#include "merchants/seed.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/name_cleaning.h"
#include "common/log.h"
#include "merchants/merchant_index.h"
#include "merchants/store_fixture.h"

namespace kiru::merchants {
namespace {

using json::Value;
namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::MerchantStoreTest;

TEST(EmbeddedSeed, DecodesToUsableEntries) {
  auto text = decode_embedded_seed();
  ASSERT_TRUE(text.has_value()) << text.error();
  auto seed = json::parse(*text);
  ASSERT_TRUE(seed && seed->is_array());
  EXPECT_GE(seed->size(), 50u);
  EXPECT_EQ(json::dump(*seed), *text);  // compact, sorted keys
  for (const Value& e : *seed) ASSERT_TRUE(read_compact_entry(e).has_value()) << e.dump();
  const MerchantIndex index = build_merchant_index(seed->get<std::vector<Value>>());
  // An entry can carry several names, so the index may hold more names than there are entries;
  // fewer would mean that entries were dropped or share names.
  EXPECT_EQ(index.names.size() >= seed->size(), true);
}

TEST(EmbeddedSeed, DamagedBlockIsAnErrorValue) {
  const auto block = embedded_seed_block();
  std::vector<unsigned char> cut(block.begin(), block.begin() + block.size() / 2);
  EXPECT_EQ(decode_seed_block(cut).error(), "failed to decompress merchant seed");
  std::vector<unsigned char> zeros(64, 0);
  EXPECT_FALSE(decode_seed_block(zeros).has_value());
  EXPECT_FALSE(decode_seed_block({}).has_value());
}

using SeedUpgrade = MerchantStoreTest;

// The file counts as current only if, with surrounding whitespace ignored, it is a plain number of
// at least 2. "2x" is not read as 2, and 4294967296, one past the largest unsigned 32-bit value,
// is not taken as a high version; both lead to a merge.
TEST_F(SeedUpgrade, VersionFileDecidesWhetherToMerge) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"2\n", false}, {"7", false}, {" 2 ", false}, {"1", true},         {"+1", true}, {"-1", true},
      {"abc", true},  {"", true},   {"2x", true},   {"4294967296", true}, {std::nullopt, true},
  };
  for (const auto& [content, merges] : cases) {
    SCOPED_TRACE(content.value_or("(no file)"));
    // Without this, the case with no file would find the one left by the case before it.
    fs::remove(version_file());
    if (content) test::write_bytes(version_file(), *content);
    log::Capture logs;
    auto store = open();
    store->check_seed_upgrade();
    store->wait_for_seed_merge();
    EXPECT_EQ(logs.contains("— starting background merge"), merges);
    EXPECT_EQ(logs.contains("is current (embedded v2) — no upgrade needed"), !merges);
  }
  // The last case began without a file, so this 2 was written by its merge.
  EXPECT_EQ(read_seed_version(version_file()), 2u);
}

TEST_F(SeedUpgrade, MergeAddsOnlyUnknownMerchants) {
  write_protected(R"([{"n":["NETFLIX"],"dc":"Mine","pp":["NFLX","NETFLIX COM"]},{"n":["SPOTIFY"]}])");
  test::write_bytes(version_file(), "1");
  // Of these three entries just one is new: the first shares NETFLIX with the vault and is skipped
  // whole, and the third has no name array.
  auto store = open(R"([{"n":["BRAND NEW","NETFLIX"],"dc":"Seed"},
      {"n":["ACME WIDGETS"],"dc":"Seed","pp":["ACMW","ACME WIDGET"],"al":["ACME ONLINE"]},
      {"n":"not an array"}])");
  EXPECT_FALSE(store->lookup("ACME WIDGETS").has_value());  // a cached miss
  log::Capture logs;
  store->check_seed_upgrade();
  store->wait_for_seed_merge();

  EXPECT_TRUE(logs.contains("[MerchantIntel] Seed upgrade: merging 1 new entries into vault"));
  EXPECT_TRUE(logs.contains("[MerchantIntel] Seed upgrade complete: now at v2"));
  EXPECT_EQ(test::read_bytes(version_file()), "2");
  // One shared cleaned name is enough to skip an entry.
  const MerchantIndex index = store->read([](const MerchantStoreData& d) { return d.index; });
  EXPECT_FALSE(index.profiles.contains("BRAND NEW"));
  EXPECT_EQ(index.aliases.at("ACME ONLINE"), "ACME WIDGETS");
  EXPECT_EQ(store->lookup("NETFLIX")->display_category, "Mine");
  // The miss cached before the merge is gone.
  EXPECT_EQ(store->lookup("ACME WIDGETS")->display_category, "Seed");
  // Equal lengths: the patterns already there come first.
  const auto& patterns = index.prefix_patterns;
  // Longer patterns come first: the two of 11 characters, then the two of 4.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"NETFLIX COM", "NETFLIX"}, {"ACME WIDGET", "ACME WIDGETS"}, {"NFLX", "NETFLIX"}, {"ACMW", "ACME WIDGETS"}};
  EXPECT_EQ(patterns, want);
  EXPECT_EQ(stored().size(), 3u);
  // The fuzzy list has to grow along with the index, or merged names could not be found by
  // similarity.
  EXPECT_EQ(store->read([](const MerchantStoreData& d) { return d.fuzzy.size() == d.index.names.size(); }), true);
}

TEST_F(SeedUpgrade, NothingNewWritesOnlyTheVersion) {
  write_protected(R"([{"n":["NETFLIX"]},{"n":["SPOTIFY"]},{"n":["STARBUCKS"]}])");
  // The bytes are kept to show that a merge without new entries leaves the vault file as it was.
  const std::string bytes = test::read_bytes(vault());
  log::Capture logs;
  auto store = open();
  store->load();
  store->merge_seed();
  EXPECT_TRUE(logs.contains("[MerchantIntel] Seed upgrade: 0 new entries — vault already complete"));
  EXPECT_EQ(test::read_bytes(version_file()), "2");
  EXPECT_EQ(test::read_bytes(vault()), bytes);
}

TEST_F(SeedUpgrade, FailedSaveWritesNoVersion) {
  write_protected("[]");
  auto store = open();
  store->load();
  log::Capture logs;
  {
    // The limit object lives only in this block, around the save that is meant to fail.
    FileSizeLimit limit(16);
    store->merge_seed();
  }
  EXPECT_TRUE(logs.contains("[MerchantIntel] SAVE FAILED — write: "));
  EXPECT_FALSE(fs::exists(version_file()));
  EXPECT_FALSE(logs.contains("Seed upgrade complete"));
  EXPECT_TRUE(store->lookup("SPOTIFY").has_value());  // merged in memory
}

TEST_F(SeedUpgrade, DamagedBlockLeavesAnEmptyLoadedStore) {
  const auto block = embedded_seed_block();
  const std::vector<unsigned char> cut(block.begin(), block.begin() + block.size() / 2);
  log::Capture logs;
  // The lambda holds its own copy of the bytes, so it does not depend on the local vector.
  auto store = open_with([cut] { return decode_seed_block(cut); });
  store->load();
  EXPECT_TRUE(logs.contains("[MerchantIntel] Failed to parse bootstrap seed: failed to decompress merchant seed"));
  EXPECT_TRUE(entries_of(*store).empty());
  EXPECT_FALSE(fs::exists(vault()));
  EXPECT_FALSE(fs::exists(version_file()));

  // The merge decodes the block again and reports the failure with its own message, distinct from
  // the one at load.
  store->merge_seed();
  EXPECT_TRUE(
      logs.contains("[MerchantIntel] Failed to parse embedded seed for upgrade: failed to decompress merchant seed"));
  EXPECT_FALSE(fs::exists(version_file()));
}

TEST_F(SeedUpgrade, OneMergeAtATime) {
  // Version 0 is below the embedded one, so the first check has a merge to start.
  test::write_bytes(version_file(), "0");
  auto store = open();
  store->load();
  log::Capture logs;
  for (int i = 0; i < 5; ++i) store->check_seed_upgrade();
  store->wait_for_seed_merge();
  // Every check started a merge or found one running or finished; merges never overlapped.
  EXPECT_EQ(logs.count("— starting background merge") + logs.count("Seed upgrade already running") +
                logs.count("is current"),
            5u);
  // Merges run one after another must not add an entry twice.
  EXPECT_EQ(entries_of(*store).size(), 3u);
}

}  // namespace
}  // namespace kiru::merchants
