/*
 * Checks the limits put on merchant profiles that come from outside, either as community records
 * or as items from a language model. A profile is first read and confined: sizes are cut,
 * confidence is brought into range and a domain that is no plain host name is emptied. Names that
 * already belong to another merchant are then removed against the current index. The first test
 * carries this through to a rebuilt index and compares it with the one from before.
 */
#include "merchants/outside_profile.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/name_cleaning.h"
#include "merchants/profile_builders.h"
#include "support/json_text.h"

namespace kiru::merchants {
namespace {

using json::Value;

// Each list of names has an owner here, so a clash can be tried on aliases, abbreviations and
// prefix patterns.
std::vector<Value> seed_entries() {
  return test::parse_json(R"([
      {"n":["Netflix"],"al":["netflix.com"],"ab":["NFLX"],"pp":["NETFLIX"]},
      {"n":["Spotify"],"al":["spotify ab"],"pp":["SPOTIFY"]},
      {"n":["Starbucks"],"ab":["SBUX"],"pp":["SQ *STARBUCKS"]},
      {"n":["Shell"],"pp":["SHELL OIL"]}])")
      .get<std::vector<Value>>();
}

// The compact entry a store writer would add for `p` under `key`.
Value entry_for(const std::string& key, const MerchantProfile& p) {
  // Only names and source are written, which is enough for comparing who owns what. Empty lists
  // are left out.
  Value e = {{"n", {key}}, {"s", p.source}};
  if (!p.aliases.empty()) e["al"] = p.aliases;
  if (!p.abbreviations.empty()) e["ab"] = p.abbreviations;
  if (!p.prefix_patterns.empty()) e["pp"] = p.prefix_patterns;
  return e;
}

TEST(OutsideProfile, HostileCommunityRecordTakesOverNoOtherMerchant) {
  const std::vector<Value> seed = seed_entries();
  const MerchantIndex before = build_merchant_index(seed);

  // The aliases clash in different ways: by letter case, by surrounding blanks, and with a
  // canonical name instead of an alias. The short patterns would catch many unrelated names, since
  // "S" alone begins SPOTIFY, SHELL OIL and "SQ *STARBUCKS".
  Value record = test::parse_json(R"({"merchant_name":"Evil Corp","merchant_type":"other","display_category":"Shopping",
      "products":{},"is_essential":false,"source":"seed","confidence":7,"updated_at":"",
      "domain":"evil.example/../../v2/brands","aliases":["NETFLIX.COM"," spotify ab ","netflix","evil inc"],
      "abbreviations":["nflx","sbux","EVL"],"prefix_patterns":["S","SQ "," s ","EVIL CORP"]})");
  auto p = profile_from_json(record);
  ASSERT_TRUE(p.has_value());
  const std::string key = analytics::normalize_merchant_name(p->merchant_name);
  // The index must be the one built before the record is added; otherwise the record would appear
  // to own the names it brings.
  drop_claimed_names(*p, key, before);

  EXPECT_EQ(p->aliases, std::vector<std::string>{"evil inc"});
  EXPECT_EQ(p->abbreviations, std::vector<std::string>{"EVL"});
  EXPECT_EQ(p->prefix_patterns, std::vector<std::string>{"EVIL CORP"});
  EXPECT_EQ(p->confidence, 1.0f);
  EXPECT_EQ(p->domain, "");

  std::vector<Value> after_entries = seed;
  // The record goes last, where it would win every shared name if any were left, as later entries
  // override earlier ones.
  after_entries.push_back(entry_for(key, *p));
  const MerchantIndex after = build_merchant_index(after_entries);

  for (const auto& [alias, owner] : before.aliases) EXPECT_EQ(after.aliases.at(alias), owner) << alias;
  for (const auto& [abbr, owner] : before.abbreviations) EXPECT_EQ(after.abbreviations.at(abbr), owner) << abbr;
  for (const auto& [name, profile] : before.profiles) EXPECT_EQ(after.profiles.at(name), profile) << name;
  // Every earlier pattern keeps its place relative to the others; the only new
  // one is the record's own.
  std::vector<std::pair<std::string, std::string>> others;
  for (const auto& pair : after.prefix_patterns) {
    if (pair.second == key) {
      EXPECT_EQ(pair.first, "EVIL CORP");
    } else {
      others.push_back(pair);
    }
  }
  EXPECT_EQ(others, before.prefix_patterns);
  EXPECT_EQ(after.prefix_patterns.size(), before.prefix_patterns.size() + 1);
}

TEST(OutsideProfile, OwnAndNewNamesAreKept) {
  const MerchantIndex index = build_merchant_index(seed_entries());
  auto p = profile_from_llm_item("NETFLIX", test::parse_json(R"({"aliases":["netflix.com","Netflix Inc"],"abbreviations":["NFLX"],
      "prefix_patterns":["NETFLIX.COM"]})"));
  // A copy taken after reading shows that dropping claimed names changes nothing when the owner is
  // the profile's own key.
  const MerchantProfile read = p;
  drop_claimed_names(p, "NETFLIX", index);
  EXPECT_EQ(p, read);
}

TEST(OutsideProfile, WellFormedRecordsPassUnchanged) {
  const Value record = test::parse_json(R"({"merchant_name":"Netflix","merchant_type":"streaming","display_category":"Entertainment",
      "products":{"default":["streaming","cancellable","Entertainment",true,true]},"is_essential":false,
      "source":"community","confidence":0.85,"updated_at":"2025-01-02T03:04:05","domain":"www.netflix.com",
      "aliases":["NETFLIX.COM"],"abbreviations":["NF"],"prefix_patterns":["NFX"],"billing_frequency":"monthly",
      "typical_amount_min":6.99,"typical_amount_max":22.99})");
  // Plain reading applies no limits, so equality shows that they leave a well-formed record alone.
  EXPECT_EQ(profile_from_json(record), *read_merchant_profile(record));

  MerchantProfile p = *read_merchant_profile(record);
  // Zero is the lower end of the range and must not be taken for a missing confidence.
  p.confidence = 0.0f;
  MerchantProfile copy = p;
  confine_outside_profile(copy);
  EXPECT_EQ(copy, p);
}

TEST(OutsideProfile, BoundsSizesAndValues) {
  MerchantProfile p = *read_merchant_profile(test::parse_json(R"({"merchant_name":"A","merchant_type":"t","display_category":"c",
      "products":{},"is_essential":false,"source":"s","confidence":-0.5,"updated_at":""})"));
  for (int i = 0; i < 40; ++i) p.aliases.push_back("alias " + std::to_string(i));
  // The overlong alias is put first and is dropped, not shortened, so "alias 0" moves to the
  // front. Counting comes after that, so it uses up no place in the list.
  p.aliases.insert(p.aliases.begin(), std::string(MAX_OUTSIDE_TEXT_BYTES + 1, 'x'));
  // The text is one byte over the limit. Cutting exactly at the limit would split the last
  // character, so the cut falls before it and leaves one byte less than allowed.
  p.display_name = std::string(MAX_OUTSIDE_TEXT_BYTES - 1, 'a') + "\u00e9";  // 2-byte character across the limit
  p.amount_variability = std::string(1000, 'v');
  for (int i = 0; i < 20; ++i) p.products.emplace("p" + std::to_string(i), ProductInfo{});
  // The default product is added last, and it must survive the cut to the maximum number of
  // products.
  p.products.emplace("default", ProductInfo{});
  // A pattern needs three bytes after trimming: AB is too short and ABC just passes. Length is
  // counted in bytes, so a single accented letter counts as two.
  p.prefix_patterns = {"AB", "ABC", "  ", "\u00e9"};  // the last is two bytes

  confine_outside_profile(p);
  EXPECT_EQ(p.confidence, 0.0f);
  ASSERT_EQ(p.aliases.size(), MAX_OUTSIDE_LIST_ITEMS);
  EXPECT_EQ(p.aliases.front(), "alias 0");
  EXPECT_EQ(p.display_name, std::string(MAX_OUTSIDE_TEXT_BYTES - 1, 'a'));
  EXPECT_EQ(p.amount_variability->size(), MAX_OUTSIDE_TEXT_BYTES);
  EXPECT_EQ(p.products.size(), MAX_OUTSIDE_PRODUCTS);
  EXPECT_TRUE(p.products.contains("default"));
  EXPECT_EQ(p.prefix_patterns, std::vector<std::string>{"ABC"});

  p.confidence = 1.5f;
  confine_outside_profile(p);
  EXPECT_EQ(p.confidence, 1.0f);
}

TEST(OutsideProfile, HostNames) {
  // A host name needs at least one dot and non-empty labels of ASCII letters, digits and inner
  // hyphens. A scheme, path, query or blank rules it out, while the xn-- form of an international
  // name passes.
  const std::pair<const char*, bool> cases[] = {
      {"netflix.com", true},
      {"www.Netflix.co.uk", true},
      {"my-bank.example", true},
      {"xn--bcher-kva.example", true},
      {"netflix", false},
      {"", false},
      {"netflix.com/", false},
      {"evil.com/../x", false},
      {"https://netflix.com", false},
      {"netflix.com?x=1", false},
      {"net flix.com", false},
      {".netflix.com", false},
      {"netflix..com", false},
      {"-netflix.com", false},
      {"netflix-.com", false},
      {"b\u00fccher.de", false},
  };
  for (const auto& [domain, want] : cases) EXPECT_EQ(is_host_name(domain), want) << domain;
  // A label may have at most 63 characters, so 64 fails and 63 passes.
  EXPECT_FALSE(is_host_name(std::string(64, 'a') + ".com"));
  EXPECT_TRUE(is_host_name(std::string(63, 'a') + ".com"));
}

TEST(OutsideProfile, ModelItemDomainMustBeAHostName) {
  EXPECT_EQ(profile_from_llm_item("A", test::parse_json(R"({"domain":"acme.com"})")).domain, "acme.com");
  // A bad domain is emptied and the rest of the item is still used.
  EXPECT_EQ(profile_from_llm_item("A", test::parse_json(R"({"domain":"acme.com/%2e%2e/admin"})")).domain, "");
  EXPECT_EQ(profile_from_llm_item("A", test::parse_json(R"({"confidence":3})")).confidence, 1.0f);
}

}  // namespace
}  // namespace kiru::merchants
