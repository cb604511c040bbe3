/*
 * Checks how compact JSON entries turn into merchant profiles, and how a list of profiles becomes
 * the index used for matching. Reading one entry fills in defaults and derives confidence and
 * classification from the short keys. Building the index cleans the names, makes the first clean
 * one the canonical key, and points aliases, abbreviations and prefix patterns at that key.
 * Entries are taken in list order, which decides who wins a shared name and how equal-length
 * prefixes are ordered.
 */
#include "merchants/merchant_index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kiru::merchants {
namespace {

using json::Value;

// EXPECT records bad input without stopping the test, so text that does not parse goes on as an
// empty list.
std::vector<Value> entries(std::string_view array_text) {
  auto v = json::parse(array_text);
  EXPECT_TRUE(v && v->is_array()) << array_text;
  return v ? v->get<std::vector<Value>>() : std::vector<Value>{};
}

// Text that does not parse becomes a null value, which makes the reader's has_value check fail in
// the calling test.
Value entry(std::string_view text) { return json::parse(text).value_or(Value()); }

using Patterns = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

TEST(CompactEntry, NameOnlyEntryTakesDefaults) {
  auto p = read_compact_entry(entry(R"({"n":["Netflix.com"]})"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->merchant_name, "Netflix.com");  // as stored, not cleaned
  EXPECT_EQ(p->merchant_type, "other");
  EXPECT_EQ(p->display_category, "Uncategorized");
  EXPECT_EQ(p->source, "seed");
  EXPECT_EQ(p->confidence, 0.95f);
  EXPECT_FALSE(p->is_essential);
  // An entry cannot list products itself; one called default is built from its type, category and
  // flags.
  ASSERT_EQ(p->products.size(), 1u);
  EXPECT_EQ(p->products.at("default"),
            (ProductInfo{"other", MerchantClassification::Cancellable, "Uncategorized", false, true}));
}

TEST(CompactEntry, ReadsEveryKey) {
  // The number 7 among the aliases is dropped while its neighbours stay, and the unknown key zz
  // does not disturb the reading.
  auto p = read_compact_entry(entry(R"({"n":["Netflix","NFLX"],"fg":"video","dc":"Entertainment","mt":"streaming",
      "d":"netflix.com","dn":"Netflix","e":false,"r":true,"c":true,"s":"agent","u":"2025-01-02T03:04:05",
      "al":["netflix.com",7,"NETFLIX INC"],"ab":["NFLX"],"pp":["NETFLIX"],"bf":"monthly","av":"fixed",
      "amin":0,"amax":22.99,"cbt":true,"cbp":true,"pmm":true,"hln":true,"nuc":true,"zz":"kept"})"));
  ASSERT_TRUE(p.has_value());
  MerchantProfile want;
  want.merchant_name = "Netflix";
  want.merchant_type = "streaming";
  want.display_category = "Entertainment";
  want.functional_group = "video";
  want.domain = "netflix.com";
  want.display_name = "Netflix";
  want.products.emplace("default",
                        ProductInfo{"streaming", MerchantClassification::Cancellable, "Entertainment", true, true});
  want.source = "agent";
  // The entry carries no confidence key: the source agent is what gives 0.8.
  want.confidence = 0.8f;
  want.updated_at = "2025-01-02T03:04:05";
  want.aliases = {"netflix.com", "NETFLIX INC"};
  want.abbreviations = {"NFLX"};
  want.prefix_patterns = {"NETFLIX"};
  want.billing_frequency = BillingFrequency::Monthly;
  want.amount_variability = "fixed";
  // A stored zero is a real minimum and must not read as absent.
  want.typical_amount_min = 0.0;
  want.typical_amount_max = 22.99;
  want.could_be_transfer = want.could_be_payroll = want.processor_masks_merchant = want.has_location_noise =
      want.needs_user_confirmation = true;
  EXPECT_EQ(*p, want);
}

TEST(CompactEntry, MistypedValuesReadAsDefaults) {
  // A wrong type never rejects the entry or gets converted: the text 12.5 is no amount and the
  // number 1 is no true. Billing frequency is also case-sensitive, so Monthly is unknown.
  auto p = read_compact_entry(entry(R"({"n":["Acme"],"e":"true","bf":"Monthly","amin":"12.5","al":"x",
      "s":5,"dc":null,"cbt":1})"));
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->is_essential);
  EXPECT_FALSE(p->billing_frequency.has_value());
  EXPECT_FALSE(p->typical_amount_min.has_value());
  EXPECT_TRUE(p->aliases.empty());
  EXPECT_EQ(p->source, "seed");
  EXPECT_EQ(p->display_category, "Uncategorized");
  EXPECT_FALSE(p->could_be_transfer);
}

TEST(CompactEntry, DerivedConfidence) {
  // Only the exact sources agent and llm lower the confidence. LLM in capitals and the longer
  // agent_contributed both keep 0.95.
  const std::pair<const char*, float> cases[] = {
      {R"({"n":["A"],"s":"agent"})", 0.8f},  {R"({"n":["A"],"s":"llm"})", 0.8f},
      {R"({"n":["A"],"s":"LLM"})", 0.95f},   {R"({"n":["A"],"s":"agent_contributed"})", 0.95f},
      {R"({"n":["A"],"s":""})", 0.95f},      {R"({"n":["A"],"s":"community"})", 0.95f},
      {R"({"n":["A"]})", 0.95f},
  };
  for (const auto& [text, want] : cases) {
    auto p = read_compact_entry(entry(text));
    ASSERT_TRUE(p.has_value()) << text;
    EXPECT_EQ(p->confidence, want) << text;
  }
}

TEST(CompactEntry, DerivedClassification) {
  struct Case {
    const char* text;
    MerchantClassification classification;
    bool cancellable;
  };
  // Essential decides first, then the types fee, income and transfer, then an explicit "c" of
  // false. The cancellable flag is separate: it follows "c" when present and is otherwise the
  // opposite of essential. So "e" true with "c" true is NonCancellable yet has the flag set.
  const Case cases[] = {
      {R"({"n":["A"],"e":true,"mt":"fee"})", MerchantClassification::NonCancellable, false},
      {R"({"n":["A"],"e":false,"mt":"fee"})", MerchantClassification::Fee, true},
      {R"({"n":["A"]})", MerchantClassification::Cancellable, true},
      {R"({"n":["A"],"e":true})", MerchantClassification::NonCancellable, false},
      {R"({"n":["A"],"e":true,"c":true})", MerchantClassification::NonCancellable, true},
      {R"({"n":["A"],"mt":"income","c":false})", MerchantClassification::Income, false},
      {R"({"n":["A"],"mt":"transfer","c":true})", MerchantClassification::Transfer, true},
      {R"({"n":["A"],"mt":"Fee"})", MerchantClassification::Cancellable, true},
      {R"({"n":["A"],"c":false})", MerchantClassification::NonCancellable, false},
      {R"({"n":["A"],"e":"true"})", MerchantClassification::Cancellable, true},
  };
  for (const auto& c : cases) {
    auto p = read_compact_entry(entry(c.text));
    ASSERT_TRUE(p.has_value()) << c.text;
    const ProductInfo& product = p->products.at("default");
    EXPECT_EQ(product.classification, c.classification) << c.text;
    EXPECT_EQ(product.cancellable, c.cancellable) << c.text;
  }
}

TEST(BuildMerchantIndex, SkipsUnusableEntries) {
  // The first name must be a non-empty string; a good second name does not rescue the entry. When
  // the names clean away to nothing, the entry's aliases and patterns are left out too, as they
  // would have no key to point at.
  auto index = build_merchant_index(entries(R"([
      {"al":["x"]}, {"n":"Netflix"}, {"n":[]}, {"n":[5,"Netflix"]}, {"n":["","Netflix"]},
      {"n":["   ","PURCHASE"],"al":["junk"],"pp":["JUNK"],"dn":"Junk"}, 42, null, "Netflix"])"));
  EXPECT_TRUE(index.profiles.empty());
  EXPECT_TRUE(index.aliases.empty());
  EXPECT_TRUE(index.abbreviations.empty());
  EXPECT_TRUE(index.prefix_patterns.empty());
  EXPECT_TRUE(index.names.empty());

  auto none = build_merchant_index({});
  EXPECT_TRUE(none.profiles.empty() && none.names.empty() && none.prefix_patterns.empty());
}

TEST(BuildMerchantIndex, EveryCleanNameIsAKey) {
  auto index = build_merchant_index(entries(R"([{"n":["Netflix.com","PURCHASE","Netflix Streaming"],"dn":"Netflix"}])"));
  // PURCHASE cleans to nothing and adds no key, so three names give two.
  ASSERT_EQ(index.profiles.size(), 2u);
  EXPECT_EQ(index.profiles.at("NETFLIX"), index.profiles.at("NETFLIX STREAMING"));
  EXPECT_EQ(index.profiles.at("NETFLIX").merchant_name, "Netflix.com");
  // The display name matches the canonical key once upper-cased: nothing added.
  EXPECT_EQ(index.names, Names{"NETFLIX"});
}

// The second entry takes over the NETFLIX key although its canonical key is HULU, so looking up
// NETFLIX then yields the profile named Hulu.
TEST(BuildMerchantIndex, LaterEntryWins) {
  auto index = build_merchant_index(entries(R"([
      {"n":["Netflix"],"mt":"streaming","al":["shared alias"],"ab":["NF"]},
      {"n":["Hulu","Netflix"],"mt":"video","al":["Shared Alias"],"ab":["NF"]}])"));
  EXPECT_EQ(index.profiles.at("NETFLIX").merchant_type, "video");
  EXPECT_EQ(index.profiles.at("NETFLIX").merchant_name, "Hulu");
  EXPECT_EQ(index.aliases.at("SHARED ALIAS"), "HULU");
  EXPECT_EQ(index.abbreviations.at("NF"), "HULU");
  // Names gain one canonical key per entry and lose none when a later entry takes a key over.
  EXPECT_EQ(index.names, (Names{"NETFLIX", "HULU"}));
}

TEST(BuildMerchantIndex, AliasesAreUpperCasedAndTrimmed) {
  auto index = build_merchant_index(
      entries(R"([{"n":["Amazon"],"al":[" amzn mktp ","   ","\u00a0prime\u00a0"],"ab":["\tamzn"]}])"));
  EXPECT_EQ(index.aliases.at("AMZN MKTP"), "AMAZON");
  EXPECT_EQ(index.aliases.at("PRIME"), "AMAZON");  // Unicode blanks trimmed too
  EXPECT_EQ(index.aliases.size(), 2u);
  EXPECT_EQ(index.abbreviations.at("AMZN"), "AMAZON");
}

// A display name is compared after upper-casing but without trimming, so " hulu " counts as
// different from HULU and is added with its blanks. Repeated entries repeat their name in the
// list.
TEST(BuildMerchantIndex, DisplayNamesJoinTheFuzzyCandidates) {
  auto index = build_merchant_index(entries(R"([
      {"n":["Netflix"],"dn":"Netflix"},
      {"n":["Amazon Prime"],"dn":"Amazon Prime Video"},
      {"n":["Hulu"],"dn":" hulu "},
      {"n":["Spotify"]}, {"n":["Spotify"]}])"));
  EXPECT_EQ(index.names, (Names{"NETFLIX", "AMAZON PRIME", "AMAZON PRIME VIDEO", "HULU", " HULU ", "SPOTIFY",
                                "SPOTIFY"}));
  // A display name is only a candidate for fuzzy matching, not a key for exact lookup.
  EXPECT_FALSE(index.profiles.contains("AMAZON PRIME VIDEO"));
}

TEST(BuildMerchantIndex, PrefixPatternsLongestFirstStable) {
  // Longest first lets "SQ *BLUE BOTTLE" (15 characters) be tried before the general "SQ *" (4),
  // which would otherwise claim the same text. The blank pattern of Square is dropped.
  const Patterns want = {{"SQ *BLUE BOTTLE", "BLUE BOTTLE COFFEE"}, {"NETFLIX", "NETFLIX"}, {"SPOTIF", "SPOTIFY"},
                         {"SQ *", "SQUARE"}, {"APL*", "APPLE"}};
  auto forward = build_merchant_index(entries(R"([
      {"n":["Square"],"pp":["sq *"," "]}, {"n":["Netflix"],"pp":["NETFLIX"]},
      {"n":["Apple"],"pp":["APL*"]}, {"n":["Spotify"],"pp":["spotif"]},
      {"n":["Blue Bottle Coffee"],"pp":["SQ *BLUE BOTTLE"]}])"));
  EXPECT_EQ(forward.prefix_patterns, want);
  // Entries are shuffled, but Square still precedes Apple: their patterns are both four characters
  // long, and such ties keep the list order.
  auto reverse = build_merchant_index(entries(R"([
      {"n":["Blue Bottle Coffee"],"pp":["SQ *BLUE BOTTLE"]}, {"n":["Netflix"],"pp":["NETFLIX"]},
      {"n":["Spotify"],"pp":["spotif"]}, {"n":["Square"],"pp":["sq *"]}, {"n":["Apple"],"pp":["APL*"]}])"));
  EXPECT_EQ(reverse.prefix_patterns, want);
}

}  // namespace
}  // namespace kiru::merchants
