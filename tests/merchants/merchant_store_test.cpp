/*
 * Exercises the merchant store against a real protected file in a temporary data directory:
 * loading, saving, sharing between processes, appending and looking up. A store loads the file on
 * first use, or fills itself from the seed when there is none or it cannot be read. Appends go to
 * memory and file together, and lookups keep their answers until the store changes. Several tests
 * open a second store on the same directory to see what really reached the file.
 */
#include "merchants/merchant_store.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/name_cleaning.h"
#include "common/crypto.h"
#include "common/log.h"
#include "merchants/match.h"
#include "merchants/merchant_category.h"
#include "merchants/store_fixture.h"
#include "support/processes.h"

namespace kiru::merchants {
namespace {

using json::Value;
namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::SEED;
using testing::MerchantStoreTest;

using StoreFile = MerchantStoreTest;

// Only the fields the tests compare are set. The source agent also matters after a reload, as
// confidence is derived from it and not stored.
MerchantProfile named(std::string name, std::string category = "Uncategorized") {
  MerchantProfile p;
  p.merchant_name = std::move(name);
  p.display_category = std::move(category);
  p.source = "agent";
  return p;
}

TEST_F(StoreFile, FirstRunBootstrapsFromSeedAndTheNextProcessLoadsTheFile) {
  log::Capture logs;
  auto store = open();
  store->load();
  const auto seed = json::parse(SEED)->get<std::vector<Value>>();
  EXPECT_EQ(entries_of(*store), seed);
  EXPECT_TRUE(logs.contains("[MerchantIntel] Bootstrapping from embedded seed (3 entries)"));
  EXPECT_EQ(stored(), Value(seed));
  // Entries are compared as bytes here, not just as values, so a change in spacing or key order
  // shows up.
  EXPECT_EQ(stored_text(), json::dump(Value(seed)));  // compact, sorted keys
  EXPECT_EQ(test::mode_of(vault()), 0600u);
  EXPECT_EQ(test::read_bytes(version_file()), "2");
  const std::string revision = store->revision();

  logs.clear();
  // The empty seed proves the point: the three entries can only have come from the file written by
  // the first store.
  auto next = open("[]");
  next->load();
  EXPECT_TRUE(logs.contains("[MerchantIntel] Loaded 3 entries from vault"));
  EXPECT_FALSE(logs.contains("Bootstrapping"));
  // The revision depends on the content, so reopening an unchanged file must give the same one.
  EXPECT_EQ(next->revision(), revision);
  EXPECT_TRUE(next->lookup("NETFLIX").has_value());
}

TEST_F(StoreFile, UnreadableFileIsKeptAsideAndTheSeedTakesOver) {
  struct Case {
    std::string name;
    std::optional<std::string> plain;  // none: raw random bytes, not a blob
    std::string log;
  };
  // Each case fails at a different stage: unprotecting, decoding the text, then parsing. An object
  // is valid JSON but still a parse failure, since the top level has to be an array.
  const std::vector<Case> cases = {
      {"random bytes", std::nullopt, "[MerchantIntel] LOAD FAILED — DPAPI unprotect: "},
      {"not UTF-8", std::string("[\"\xff\"]"), "[MerchantIntel] LOAD FAILED — UTF-8: "},
      {"an object", std::string("{}"), "[MerchantIntel] LOAD FAILED — parse: "},
      {"cut short", std::string("[{\"n\":"), "[MerchantIntel] LOAD FAILED — parse: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock gives each case the same name for the kept file. Without a fresh directory the
    // second case would find that name taken and could not move its file aside.
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    if (c.plain) {
      write_protected(*c.plain);
    } else {
      test::write_bytes(vault(), crypto::random_bytes(300));
    }
    const std::string old_bytes = test::read_bytes(vault());

    log::Capture logs;
    auto store = open();
    store->load();
    EXPECT_TRUE(logs.contains(c.log));
    EXPECT_TRUE(logs.contains("[MerchantIntel] Bootstrapping from embedded seed (3 entries)"));
    const fs::path kept = data_dir() / "merchant_seed.vault.bad-20260102T030405";
    EXPECT_TRUE(logs.contains("[MerchantIntel] Unreadable vault file kept as " + kept.string()));
    // The old file is renamed with its bytes intact, so its content can still be recovered by
    // hand.
    EXPECT_EQ(test::read_bytes(kept), old_bytes);
    EXPECT_EQ(stored(), *json::parse(SEED));
  }
}

TEST_F(StoreFile, UnreadableFileThatCannotBeMovedIsNeverOverwritten) {
  test::write_bytes(vault(), "not a blob");
  // The name it would be kept under is taken.
  test::write_bytes(data_dir() / "merchant_seed.vault.bad-20260102T030405", "earlier");

  log::Capture logs;
  auto store = open();
  store->load();
  EXPECT_TRUE(store->lookup("SPOTIFY").has_value());  // the seed serves this process
  // The append works in memory, but its save has to be refused: the unreadable file still sits at
  // the vault path and writing would destroy the only copy.
  store->append({{"ACME WIDGETS", named("ACME WIDGETS")}});
  EXPECT_EQ(test::read_bytes(vault()), "not a blob");
  EXPECT_EQ(test::read_bytes(data_dir() / "merchant_seed.vault.bad-20260102T030405"), "earlier");
  // At least two failures are expected, one from saving the seed and one from the append.
  EXPECT_GE(logs.count("SAVE FAILED"), 2u);
  EXPECT_FALSE(logs.contains("Vault saved"));
}

// An empty list is a valid state and differs from a missing file, so the seed must not come back.
// No load call is made: asking for the revision loads the store.
TEST_F(StoreFile, ProtectedEmptyArrayIsAnEmptyStore) {
  write_protected("[]");
  log::Capture logs;
  auto store = open();
  EXPECT_EQ(store->revision(), "5feceb66ffc86f38d952786c6d696c79c2dbc239dd4e91b46729d73a27fb57e9");
  EXPECT_TRUE(entries_of(*store).empty());
  EXPECT_FALSE(logs.contains("Bootstrapping"));
  EXPECT_FALSE(store->lookup("NETFLIX").has_value());
  // Merely reading a vault writes no version file.
  EXPECT_FALSE(fs::exists(version_file()));
}

// The store keeps the raw elements beside the index, so a save writes back what it does not
// understand, such as the bare 7 or the key zz.
TEST_F(StoreFile, ForeignElementsAndUnknownKeysSurviveASave) {
  write_protected(R"([{"n":["NETFLIX"],"zz":{"b":1,"a":2}},7])");
  log::Capture logs;
  auto store = open();
  store->load();
  const std::string before = store->revision();
  store->append({{"ACME WIDGETS", named("ACME WIDGETS")}});
  const Value file = stored();
  // The bare 7 counts as an element: two old ones and the new merchant make the total of three
  // seen in the log.
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file[0], *json::parse(R"({"n":["NETFLIX"],"zz":{"a":2,"b":1}})"));
  EXPECT_EQ(file[1], 7);
  EXPECT_TRUE(logs.contains("[MerchantIntel] Appended 1 profiles to vault (total: 3)"));
  EXPECT_TRUE(logs.contains("[MerchantIntel] Vault saved: 3 entries, "));
  EXPECT_NE(store->revision(), before);
}

TEST_F(StoreFile, FailedSaveKeepsTheOldFileWhole) {
  auto store = open();
  store->load();
  const std::string old_bytes = test::read_bytes(vault());
  log::Capture logs;
  {
    // The limit equals the current file size, so a rewrite of the same length would pass and the
    // 4000 extra characters push the new one over. The limit ends with this block, before the next
    // append.
    FileSizeLimit limit(old_bytes.size());
    MerchantProfile big = named("ACME WIDGETS");
    big.functional_group = std::string(4000, 'x');
    store->append({{"ACME WIDGETS", big}});
  }
  EXPECT_TRUE(logs.contains("[MerchantIntel] SAVE FAILED — write: File too large (os error 27)"));
  EXPECT_EQ(test::read_bytes(vault()), old_bytes);
  // Kept in memory; the next save writes it.
  EXPECT_TRUE(store->lookup("ACME WIDGETS").has_value());
  store->append({{"OTHER SHOP", named("OTHER SHOP")}});
  // Three from the seed, the one whose save failed, and the new one: a save writes the whole list,
  // not just the latest addition.
  EXPECT_EQ(stored().size(), 5u);
}

// ---- several processes on one file -------------------------------------------------

using SharedFile = MerchantStoreTest;

// A merchant key of its own for process `p`, item `k`, as cleaning leaves it.
std::string process_key(int p, int k) {
  // Letters are used to tell keys apart, so p and k must stay below 26. For p = 2 and k = 3 the
  // text before cleaning is ACME WIDGETSCD.
  return analytics::normalize_merchant_name(std::string("ACME WIDGETS") + char('A' + p) + char('A' + k));
}

std::set<std::string> stored_keys(const Value& file) {
  std::set<std::string> keys;
  // Every element must be an entry with a string as its first name. The set folds repeated keys
  // together, so its size counts distinct merchants, not entries.
  for (const Value& e : file) keys.insert(e["n"][0].get<std::string>());
  return keys;
}

TEST_F(SharedFile, ProcessesAppendingAtOnceKeepEveryMerchant) {
  constexpr int PROCESSES = 16;
  constexpr int EACH = 5;
  auto store = open();
  store->load();  // every child starts from a loaded store, as a running window does
  // The children share a starting state that goes stale as soon as one of them saves. Each append
  // therefore has to take in what the file holds by then; writing only its own list would drop the
  // others' merchants.
  ASSERT_TRUE(test::in_processes(PROCESSES, [&](int p) {
    for (int k = 0; k < EACH; ++k) store->append({{process_key(p, k), named(process_key(p, k))}});
    return true;
  }));
  // The parent has not seen the children's additions yet, so its own append must not undo them
  // either.
  store->append({{"ACME LAST", named("ACME LAST")}});
  const std::set<std::string> keys = stored_keys(stored());
  // 3 from the seed, 16 × 5 = 80 from the children and 1 from the parent make 84.
  EXPECT_EQ(keys.size(), size_t{3 + PROCESSES * EACH + 1});
  for (int p = 0; p < PROCESSES; ++p) {
    for (int k = 0; k < EACH; ++k) EXPECT_TRUE(keys.contains(process_key(p, k))) << process_key(p, k);
  }
  EXPECT_TRUE(keys.contains("NETFLIX"));
  EXPECT_TRUE(keys.contains("ACME LAST"));
}

TEST_F(SharedFile, LongLivedStoreSeesAnotherProcessesMerchant) {
  auto store = open();
  const std::string key = process_key(0, 0);
  EXPECT_FALSE(store->lookup(key).has_value());  // a cached miss
  const std::string revision = store->revision();
  ASSERT_TRUE(test::in_processes(1, [&](int) {
    // The vault already exists, so the empty seed is ignored and the child adds to the three
    // stored entries.
    auto other = open("[]");
    other->append({{key, named(key, "Shop")}});
    return true;
  }));
  log::Capture logs;
  // A plain lookup has to notice the changed file, reload it and forget the earlier miss; no
  // explicit load is needed.
  ASSERT_TRUE(store->lookup(key).has_value());
  EXPECT_EQ(store->lookup(key)->display_category, "Shop");
  EXPECT_TRUE(logs.contains("[MerchantIntel] Vault changed by another process — reloading"));
  EXPECT_NE(store->revision(), revision);
  EXPECT_EQ(entries_of(*store).size(), 4u);
}

TEST_F(SharedFile, APinnedStoreSeesAnotherProcessesMerchantOnlyOnceUnpinned) {
  auto store = open();
  const std::string key = process_key(0, 1);
  // Pinning comes before the first lookup, which still loads the file. From then on changes made
  // elsewhere stay out of sight.
  store->pin();
  EXPECT_FALSE(store->lookup(key).has_value());
  ASSERT_TRUE(test::in_processes(1, [&](int) {
    auto other = open("[]");
    other->append({{key, named(key, "Shop")}});
    return true;
  }));
  // One state for the whole run that pinned it.
  EXPECT_FALSE(store->lookup(key).has_value());
  // Unpinning must also let go of the miss cached while pinned, or the lookup below would still
  // find nothing.
  store->unpin();
  ASSERT_TRUE(store->lookup(key).has_value());
  EXPECT_EQ(store->lookup(key)->display_category, "Shop");
}

// ---- append ----------------------------------------------------------------------

using Append = MerchantStoreTest;

TEST_F(Append, EmptyMapChangesNothing) {
  auto store = open();
  store->load();
  const std::string bytes = test::read_bytes(vault());
  const std::string revision = store->revision();
  log::Capture logs;
  store->append({});
  // No log line means that no save was even attempted.
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(test::read_bytes(vault()), bytes);
  EXPECT_EQ(store->revision(), revision);
}

TEST_F(Append, WritesCompactEntries) {
  // The name and the date are set to values that must not reach the file: the map key is written
  // as the name, and the store's clock supplies the date.
  MerchantProfile plain = named("whatever", "Shopping");
  plain.merchant_type = "shop";
  plain.display_name = "Acme";
  plain.updated_at = "old";
  MerchantProfile rich = plain;
  // Indexing creates the default product, from which "r" and "c" are taken. With no such product
  // they fall back to false and true.
  rich.products["default"].is_recurring = true;
  rich.products["default"].cancellable = false;
  rich.typical_amount_min = 12.5;
  rich.could_be_payroll = true;
  rich.billing_frequency = BillingFrequency::BiWeekly;

  auto store = open();
  store->load();
  store->append({{"ACME", plain}, {"BETA", rich}});
  const Value file = stored();
  ASSERT_EQ(file.size(), 5u);
  // No "default" product: "r" false, "c" true; every flag false: none written.
  EXPECT_EQ(file[3], *json::parse(R"({"n":["ACME"],"fg":"","dc":"Shopping","mt":"shop","d":"","dn":"Acme",
      "e":false,"r":false,"c":true,"s":"agent","u":"2026-01-02T03:04:05"})"));
  // Optional keys appear only when set: the minimum without a maximum, the frequency, and the one
  // flag that is true.
  EXPECT_EQ(file[4], *json::parse(R"({"n":["BETA"],"fg":"","dc":"Shopping","mt":"shop","d":"","dn":"Acme",
      "e":false,"r":true,"c":false,"s":"agent","u":"2026-01-02T03:04:05","amin":12.5,"bf":"bi_weekly","cbp":true})"));
}

TEST_F(Append, NewNamesAreReachableAtOnceAndTakeNothingFromOthers) {
  MerchantProfile p = named("ACME WIDGETS");
  p.display_name = "Acme Widgets Co";
  // One alias and one abbreviation already belong to seed merchants and one of each is new. A
  // learned profile may add names but not redirect existing ones.
  p.aliases = {"netflix inc", "acme online"};
  p.abbreviations = {"SBUX", "ACW"};
  p.prefix_patterns = {"SQ", "ACME*"};
  auto store = open();
  store->load();
  store->append({{"ACME WIDGETS", p}});

  const MerchantIndex index = store->read([](const MerchantStoreData& d) { return d.index; });
  EXPECT_EQ(index.aliases.at("NETFLIX INC"), "NETFLIX");
  EXPECT_EQ(index.aliases.at("ACME ONLINE"), "ACME WIDGETS");
  EXPECT_EQ(index.abbreviations.at("SBUX"), "STARBUCKS");
  EXPECT_EQ(index.abbreviations.at("ACW"), "ACME WIDGETS");
  for (const auto& [prefix, key] : index.prefix_patterns) EXPECT_NE(prefix, "SQ");
  // The display name joins the fuzzy candidates after the canonical key, upper-cased.
  EXPECT_EQ(index.names.back(), "ACME WIDGETS CO");
  // The fuzzy list runs parallel to the names. If an append extended just one of them, a fuzzy hit
  // could point at the wrong name.
  EXPECT_EQ(store->read([](const MerchantStoreData& d) { return d.fuzzy.size(); }), index.names.size());

  EXPECT_EQ(store->lookup("acme online")->merchant_name, "ACME WIDGETS");
  // This name is found through the prefix pattern "ACME*".
  EXPECT_EQ(store->lookup("ACME*STORE 9")->merchant_name, "ACME WIDGETS");
  EXPECT_EQ(store->lookup("NETFLIX INC")->merchant_name, "NETFLIX");
}

TEST_F(Append, DuplicateKeyLeavesTwoEntriesAndTheLaterDecidesAfterRestart) {
  auto store = open();
  store->load();
  // Appending adds a second NETFLIX entry and leaves the first in the file. Index building lets
  // the later entry win, so the running store and a reopened one agree.
  store->append({{"NETFLIX", named("NETFLIX", "Learned")}});
  EXPECT_EQ(store->lookup("NETFLIX")->display_category, "Learned");
  EXPECT_EQ(stored().size(), 4u);

  auto next = open();
  EXPECT_EQ(next->lookup("NETFLIX")->display_category, "Learned");
}

// ---- lookup ----------------------------------------------------------------------

using Lookup = MerchantStoreTest;

TEST_F(Lookup, MissIsCachedUntilAnAppend) {
  auto store = open();
  // An empty name finds nothing, whatever the store holds.
  EXPECT_FALSE(store->lookup("").has_value());
  EXPECT_FALSE(store->lookup("ACME WIDGETS").has_value());
  // The index gains the name behind the cache's back; the cached miss still answers.
  store->write([](MerchantStoreData& d) {
    d.index.profiles["ACME WIDGETS"] = named("ACME WIDGETS");
  });
  EXPECT_FALSE(store->lookup("ACME WIDGETS").has_value());
  // The append both adds the merchant and clears the cached miss, which the direct write above did
  // not do.
  store->append({{"ACME WIDGETS", named("ACME WIDGETS", "Shop")}});
  EXPECT_EQ(store->lookup("ACME WIDGETS")->display_category, "Shop");
}

TEST_F(Lookup, AppendRacingALookupLeavesNothingStale) {
  // The store is declared before it is opened because the hook captures it by reference and uses
  // it later.
  std::unique_ptr<MerchantStore> store;
  bool armed = true;
  store = open(std::string(SEED), [&] {
    // Between the lookup's match and its cache insert.
    if (!armed) return;
    // Disarming comes first, so the append and the second lookup cannot set off another append.
    armed = false;
    store->append({{"ACME WIDGETS", named("ACME WIDGETS")}});
  });
  // The first answer may be old, but it must not be cached: the append has already cleared the
  // cache, and a late insert would bring the miss back for good.
  EXPECT_FALSE(store->lookup("ACME WIDGETS").has_value());  // matched before the append
  EXPECT_TRUE(store->lookup("ACME WIDGETS").has_value());
}

TEST_F(Lookup, AFuzzyMatchThatNeedsConfirmationFindsNoProfile) {
  auto store = open();
  // NEWFIELD resembles NETFLIX only loosely; NETFLIXX closely.
  const MerchantMatch loose = store->read([](const MerchantStoreData& d) { return match_merchant(d, "NEWFIELD"); });
  ASSERT_EQ(loose.match_method, MatchMethod::Fuzzy);
  ASSERT_TRUE(loose.needs_user_confirmation);
  EXPECT_EQ(loose.profile->merchant_name, "NETFLIX");  // still shown for confirmation
  EXPECT_FALSE(store->lookup("NEWFIELD").has_value());
  EXPECT_FALSE(store->lookup("NEWFIELD").has_value());  // the cached answer too
  EXPECT_FALSE(categorize_by_merchant(*store, "NEWFIELD", "NEWFIELD", "").has_value());
  // The report keeps the loose match so that someone can confirm it, while lookup and categorising
  // treat it as no match.
  EXPECT_EQ(store->matches_for_descriptions(std::vector<std::string_view>{"NEWFIELD"})["NEWFIELD"]["match_method"],
            "Fuzzy");

  ASSERT_TRUE(store->lookup("NETFLIXX").has_value());
  EXPECT_EQ(store->lookup("NETFLIXX")->merchant_name, "NETFLIX");
  EXPECT_EQ(categorize_by_merchant(*store, "NETFLIXX", "NETFLIXX", ""), "Entertainment");
}

TEST_F(Lookup, MatchReportHasOneMemberPerMatchedMerchant) {
  auto store = open(R"([{"n":["NETFLIX"],"dn":"Netflix","d":"netflix.com","nuc":true},
      {"n":["SPOTIFY"],"dc":"Entertainment","fg":"music","mt":"subscription","cbt":true}])");
  // Six transactions give two members. The three spellings of NETFLIX fold into one, the unknown
  // name is left out, and the description that is a number is skipped.
  const std::vector<Value> txs = {
      {{"description", "NETFLIX"}},       {{"description", "NETFLIX"}},    {{"description", "netflix"}},
      {{"description", "QWXZ PLUMBING"}}, {{"description", "SPOTIFYY"}}, {{"description", 5}},
  };
  const Value report = store->matches_for_transactions(txs);
  ASSERT_EQ(report.size(), 2u) << report.dump();
  // An exact name with score 1.0 can still ask for confirmation, because "nuc" in the entry sets
  // it.
  EXPECT_EQ(report["NETFLIX"], *json::parse(R"({"domain":"netflix.com","display_name":"Netflix",
      "functional_group":"","display_category":"Uncategorized","merchant_type":"other","is_essential":false,
      "match_method":"ExactName","match_score":1.0,"could_be_transfer":false,"could_be_payroll":false,
      "needs_user_confirmation":true})"));
  // Members are keyed by the name as it was searched, SPOTIFYY, and not by the merchant it
  // matched.
  EXPECT_EQ(report["SPOTIFYY"]["match_method"], "Fuzzy");
  EXPECT_EQ(report["SPOTIFYY"]["could_be_transfer"], true);
}

TEST_F(Lookup, OneMatchingGivesTheReportAndTheNamesNothingResolves) {
  auto store = open();
  // Unknown names once each, in first-seen order; a loose fuzzy match is resolved
  // (it waits for the user) though it gives no profile.
  const std::vector<std::string_view> descriptions = {"QWXZ PLUMBING", "NETFLIX", "ZORBLAT CAFE", "NEWFIELD",
                                                      "QWXZ PLUMBING", "", "NETFLIXX"};
  // The empty description appears in neither result, and the repeated unknown name is listed once.
  const MerchantStore::DescriptionMatches matched = store->match_descriptions(descriptions);
  EXPECT_EQ(matched.unresolved, (std::vector<std::string>{"QWXZ PLUMBING", "ZORBLAT CAFE"}));
  EXPECT_EQ(matched.profiles, store->matches_for_descriptions(descriptions));
  EXPECT_TRUE(matched.profiles.contains("NETFLIX"));
  EXPECT_TRUE(matched.profiles.contains("NEWFIELD"));
}

TEST_F(Lookup, RepeatedMatchingAnswersAsAFreshStoreUntilTheStoreChanges) {
  auto store = open();
  const std::vector<std::string_view> descriptions = {"ACME WIDGETS", "NETFLIX", "NEWFIELD", "QWXZ PLUMBING"};
  const MerchantStore::DescriptionMatches first = store->match_descriptions(descriptions);
  // The second call may reuse kept matches, so it is compared with the first call and with a store
  // that has kept nothing.
  const MerchantStore::DescriptionMatches again = store->match_descriptions(descriptions);
  EXPECT_EQ(again.profiles, first.profiles);
  EXPECT_EQ(again.unresolved, first.unresolved);
  EXPECT_EQ(again.profiles, open()->match_descriptions(descriptions).profiles);
  ASSERT_EQ(first.unresolved, (std::vector<std::string>{"ACME WIDGETS", "QWXZ PLUMBING"}));
  EXPECT_FALSE(store->lookup("NEWFIELD").has_value());  // the kept loose match is no sure profile

  store->append({{"ACME WIDGETS", named("ACME WIDGETS")}});
  // An append drops the kept answers, including those for names that found nothing: ACME WIDGETS
  // moves from unresolved to an exact match.
  const MerchantStore::DescriptionMatches after = store->match_descriptions(descriptions);
  EXPECT_EQ(after.unresolved, (std::vector<std::string>{"QWXZ PLUMBING"}));
  EXPECT_EQ(after.profiles["ACME WIDGETS"]["match_method"], "ExactName");
}

// The names of one merchant share a copy of its profile: two entries that only
// share a merchant name keep their own.
TEST_F(Lookup, EntriesThatShareAMerchantNameKeepTheirOwnProfiles) {
  auto store = open();
  store->append({{"ACME WIDGETS", named("ACME", "Shopping")}, {"ACME GADGETS", named("ACME", "Electronics")}});
  // Returning to ACME WIDGETS after ACME GADGETS would reveal a copy shared by merchant name
  // alone, as both profiles are called ACME.
  const std::vector<std::string_view> descriptions = {"ACME WIDGETS", "ACME GADGETS", "ACME WIDGETS"};
  const MerchantStore::DescriptionMatches matched = store->match_descriptions(descriptions);
  EXPECT_EQ(matched.profiles["ACME WIDGETS"]["display_category"], "Shopping");
  EXPECT_EQ(matched.profiles["ACME GADGETS"]["display_category"], "Electronics");
  ASSERT_TRUE(store->lookup("ACME GADGETS").has_value());
  EXPECT_EQ(store->lookup("ACME GADGETS")->display_category, "Electronics");
  EXPECT_EQ(store->lookup("ACME WIDGETS")->display_category, "Shopping");
}

}  // namespace
}  // namespace kiru::merchants
