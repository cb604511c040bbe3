/*
 * Checks the functions that turn loosely shaped JSON into a MerchantProfile: one takes a model's
 * reply item together with a merchant name, the other takes a record that must carry the name
 * itself. Both are expected to replace unusable optional members by defaults, and to file one
 * product under the key "default" that repeats the profile's type, category and flags. A record
 * that the strict reader accepts has to come back exactly as that reader gives it. The last tests
 * cover the JSON text of a billing frequency and the choice of the newest update stamp.
 */
#include "merchants/profile_builders.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/time.h"
#include "support/json_text.h"
#include "support/clock.h"

namespace kiru::merchants {
namespace {

using json::Value;

// The reference points into p, so p must outlive it. at() throws if no "default" product was
// built, which ends the test instead of comparing with an empty product.
const ProductInfo& default_product(const MerchantProfile& p) { return p.products.at("default"); }

TEST(ProfileFromLlmItem, ReadsTheReplyItem) {
  auto p = profile_from_llm_item("NETFLIX", test::parse_json(R"({"merchant_type":"streaming","display_category":"Entertainment",
      "is_essential":false,"is_recurring":true,"cancellable":true,"classification":"cancellable",
      "functional_group":"video streaming","domain":"netflix.com","display_name":"Netflix",
      "aliases":["NETFLIX.COM",3],"abbreviations":["NFLX"],"prefix_patterns":["NETFLIX"],
      "billing_frequency":"monthly","amount_variability":"fixed","typical_amount_min":12,
      "typical_amount_max":22.99,"could_be_transfer":false,"has_location_noise":true,"confidence":0.7})"));
  EXPECT_EQ(p.merchant_name, "NETFLIX");
  EXPECT_EQ(p.source, "agent");
  // No time is stamped here, unlike for a community record, where a missing stamp is filled from
  // the clock.
  EXPECT_EQ(p.updated_at, "");
  EXPECT_EQ(p.display_name, "Netflix");
  EXPECT_EQ(p.domain, "netflix.com");
  // The number 3 in the alias list is dropped and the text beside it is kept, so one bad element
  // does not void the list.
  EXPECT_EQ(p.aliases, std::vector<std::string>{"NETFLIX.COM"});
  EXPECT_EQ(p.billing_frequency, BillingFrequency::Monthly);
  EXPECT_EQ(p.typical_amount_min, 12.0);
  EXPECT_EQ(p.typical_amount_max, 22.99);
  EXPECT_TRUE(p.has_location_noise);
  // Confidence has single precision. The double 0.7 is a different number from 0.7f, so the suffix
  // is needed for an exact match.
  EXPECT_EQ(p.confidence, 0.7f);
  ASSERT_EQ(p.products.size(), 1u);
  EXPECT_EQ(default_product(p),
            (ProductInfo{"streaming", MerchantClassification::Cancellable, "Entertainment", true, true}));
}

TEST(ProfileFromLlmItem, Defaults) {
  // The last reply has members of the wrong type or spelling, and each one falls back as if it
  // were absent. "Monthly" fails because frequency texts are matched by exact case, and the text
  // "yes" does not count as true, so the product stays cancellable.
  for (const char* text : {"{}", "null", "[1,2]", "\"netflix\"",
                           R"({"merchant_type":null,"display_category":5,"confidence":"0.9","aliases":"x",
                               "billing_frequency":"Monthly","is_essential":"yes"})"}) {
    auto p = profile_from_llm_item("ACME", test::parse_json(text));
    EXPECT_EQ(p.merchant_type, "other") << text;
    EXPECT_EQ(p.display_category, "Uncategorized") << text;
    EXPECT_EQ(p.display_name, "ACME") << text;
    EXPECT_EQ(p.confidence, 0.8f) << text;
    EXPECT_FALSE(p.billing_frequency.has_value()) << text;
    EXPECT_TRUE(p.aliases.empty()) << text;
    EXPECT_EQ(default_product(p), (ProductInfo{"other", MerchantClassification::Cancellable, "Uncategorized", false,
                                               true}))
        << text;
  }
}

TEST(ProfileFromLlmItem, AmountsClassificationAndCancellable) {
  struct Case {
    const char* item;
    // Zero and negative amounts count as no amount: 0 and -5 give nullopt, while 12 gives 12.0.
    std::optional<double> amount_min;
    MerchantClassification classification;
    // An explicit "cancellable" wins; without one the flag is the opposite of is_essential. So
    // is_essential alone gives false, and adding "cancellable":true gives true again. The
    // classification has no say in it: a fee without either flag is still cancellable.
    bool cancellable;
  };
  const Case cases[] = {
      {R"({"typical_amount_min":0})", std::nullopt, MerchantClassification::Cancellable, true},
      {R"({"typical_amount_min":-5})", std::nullopt, MerchantClassification::Cancellable, true},
      {R"({"typical_amount_min":12})", 12.0, MerchantClassification::Cancellable, true},
      {R"({"classification":"Fee"})", std::nullopt, MerchantClassification::Cancellable, true},
      {R"({"classification":"fee"})", std::nullopt, MerchantClassification::Fee, true},
      {R"({"classification":"non_cancellable"})", std::nullopt, MerchantClassification::NonCancellable, true},
      {R"({"classification":"transfer"})", std::nullopt, MerchantClassification::Transfer, true},
      {R"({"classification":"income","is_essential":true})", std::nullopt, MerchantClassification::Income, false},
      {R"({"is_essential":true})", std::nullopt, MerchantClassification::Cancellable, false},
      {R"({"is_essential":true,"cancellable":true})", std::nullopt, MerchantClassification::Cancellable, true},
  };
  for (const auto& c : cases) {
    auto p = profile_from_llm_item("ACME", test::parse_json(c.item));
    EXPECT_EQ(p.typical_amount_min, c.amount_min) << c.item;
    EXPECT_EQ(default_product(p).classification, c.classification) << c.item;
    EXPECT_EQ(default_product(p).cancellable, c.cancellable) << c.item;
  }
}

TEST(ProfileFromJson, FullRecordIsReturnedUnchanged) {
  Value record = test::parse_json(R"({"merchant_name":" Netflix ","merchant_type":"streaming","display_category":"Entertainment",
      "products":{"basic":["streaming","cancellable","Entertainment",true,true],
                  "ads":["streaming","fee","Entertainment",false,false]},
      "is_essential":false,"source":"seed","confidence":0.5,"updated_at":"2025-01-02T03:04:05",
      "aliases":["NETFLIX.COM"]})");
  auto p = profile_from_json(record);
  ASSERT_TRUE(p.has_value());
  // The strict result is dereferenced without a check, so the record above must keep all eight
  // required keys. The blanks around the name and the two products show that neither trimming nor
  // the "default" product is applied on this path.
  EXPECT_EQ(*p, *read_merchant_profile(record));
  EXPECT_EQ(p->source, "seed");
  EXPECT_EQ(p->merchant_name, " Netflix ");
  EXPECT_EQ(p->products.size(), 2u);
}

// The clock member stands for the whole of each test, which makes the update time filled in for a
// record without a stamp predictable.
class CommunityRecord : public ::testing::Test {
 protected:
  kiru::test::FixedClock clock_{"2025-03-04T05:06:07Z"};
};

TEST_F(CommunityRecord, LenientReading) {
  // Required keys such as products and source are absent, so the strict reader refuses this record
  // and the lenient rules apply. The name is trimmed first, and the trimmed form also serves as
  // display name.
  auto p = profile_from_json(test::parse_json(R"({"merchant_name":"  Acme Gym ","merchant_type":"gym","is_recurring":true})"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->merchant_name, "Acme Gym");
  EXPECT_EQ(p->display_name, "Acme Gym");
  EXPECT_EQ(p->display_category, "Uncategorized");
  EXPECT_EQ(p->source, "community");
  // The default is 0.9 here, against 0.8 for a reply item without a usable confidence.
  EXPECT_EQ(p->confidence, 0.9f);
  EXPECT_EQ(p->updated_at, "2025-03-04T05:06:07");  // tests run with TZ=UTC
  EXPECT_TRUE(p->aliases.empty());
  EXPECT_EQ(default_product(*p), (ProductInfo{"gym", MerchantClassification::Cancellable, "Uncategorized", true, true}));
}

TEST_F(CommunityRecord, NoUsableName) {
  // A name of blanks is empty after trimming and counts as missing; the number 7 is not converted
  // to text.
  for (const char* text : {R"({"merchant_type":"gym"})", R"({"merchant_name":"  "})", R"({"merchant_name":7})",
                           "null", "[]"}) {
    EXPECT_FALSE(profile_from_json(test::parse_json(text)).has_value()) << text;
  }
}

// The merchant type is looked at first, by exact case, and beats the flags: an essential "fee"
// stays Fee, while "Fee" matches nothing and ends as Cancellable. Only without a matching type do
// the flags count, and there is_essential wins over "cancellable":true, giving NonCancellable.
TEST_F(CommunityRecord, ClassificationFollowsTheType) {
  const std::pair<const char*, MerchantClassification> cases[] = {
      {R"({"merchant_name":"A","merchant_type":"payroll"})", MerchantClassification::Income},
      {R"({"merchant_name":"A","merchant_type":"income","is_essential":true})", MerchantClassification::Income},
      {R"({"merchant_name":"A","merchant_type":"fee","is_essential":true})", MerchantClassification::Fee},
      {R"({"merchant_name":"A","merchant_type":"transfer"})", MerchantClassification::Transfer},
      {R"({"merchant_name":"A","merchant_type":"Fee"})", MerchantClassification::Cancellable},
      {R"({"merchant_name":"A","is_essential":true,"cancellable":true})", MerchantClassification::NonCancellable},
      {R"({"merchant_name":"A","cancellable":false})", MerchantClassification::NonCancellable},
  };
  for (const auto& [text, want] : cases) {
    auto p = profile_from_json(test::parse_json(text));
    ASSERT_TRUE(p.has_value()) << text;
    EXPECT_EQ(default_product(*p).classification, want) << text;
  }
}

// A text in updated_at wins even when it is empty, then a text in "u", then the clock. The number
// 5 is passed over in favour of "u", and a null "u" leads to the clock time.
TEST_F(CommunityRecord, UpdateTime) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"merchant_name":"A","updated_at":""})", ""},
      {R"({"merchant_name":"A","updated_at":"2025-01-01T00:00:00","u":"2024-01-01T00:00:00"})",
       "2025-01-01T00:00:00"},
      {R"({"merchant_name":"A","updated_at":5,"u":"2024-01-01T00:00:00"})", "2024-01-01T00:00:00"},
      {R"({"merchant_name":"A","u":null})", "2025-03-04T05:06:07"},
  };
  for (const auto& [text, want] : cases) {
    auto p = profile_from_json(test::parse_json(text));
    ASSERT_TRUE(p.has_value()) << text;
    EXPECT_EQ(p->updated_at, want) << text;
  }
}

TEST(BillingFrequencyStr, WritesTheText) {
  EXPECT_EQ(json::dump(billing_frequency_str(BillingFrequency::BiWeekly)), "\"bi_weekly\"");
  EXPECT_EQ(json::dump(billing_frequency_str(BillingFrequency::Irregular)), "\"irregular\"");
  EXPECT_EQ(billing_frequency_str(BillingFrequency::Annual), Value("annual"));
}

TEST(LatestProfileUpdate, NewestStamp) {
  auto of = [](std::string_view text) { return latest_profile_update(test::parse_json(text).get<std::vector<Value>>()); };
  EXPECT_EQ(of("[]"), "");
  // Blank, absent, numeric and null stamps are skipped, as is the element 7, which is no object at
  // all.
  EXPECT_EQ(of(R"([{"u":"  "},{"n":["A"]},{"u":20250101},{"u":null},7])"), "");
  // The newest stamp stands in the middle, so taking simply the first or the last would fail.
  EXPECT_EQ(of(R"([{"u":"2025-01-02T10:00:00"},{"u":"2025-01-10T09:00:00"},{"u":"2025-01-05T00:00:00"}])"),
            "2025-01-10T09:00:00");
  // The winning stamp is returned with its trailing blank, not trimmed.
  EXPECT_EQ(of(R"([{"u":"2025-01-10T09:00:00 "},{"u":"2025-01-10T09:00:00"}])"), "2025-01-10T09:00:00 ");
  // As text, a date alone is a prefix of the same date with a time, so the longer stamp sorts
  // higher.
  EXPECT_EQ(of(R"([{"u":"2025-01-10"},{"u":"2025-01-10T09:00:00"},{"u":" "}])"), "2025-01-10T09:00:00");
}

}  // namespace
}  // namespace kiru::merchants
