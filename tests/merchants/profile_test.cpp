/*
 * Checks the strict reader for profile records, the reader for a single product, and the texts of
 * the two enumerations. Most tests start from a record known to read, change a member or two and
 * look at whether it still reads, so that the result can be laid to that change. Absent optional
 * members get defaults, but a known member of the wrong type makes the whole record fail. A failed
 * read yields an error text, and for a missing field that text has to name the field.
 */
#include "merchants/profile.h"
#include "support/json_text.h"

#include <string>

#include <gtest/gtest.h>

namespace kiru::merchants {
namespace {

using json::Value;

// The eight members every full-key record needs.
Value required_keys() {
  // The record is parsed anew on each call, so a test can erase or overwrite members freely. The
  // empty products object and the empty updated_at count as present: the reader asks for the key
  // and the type, not for content.
  return test::parse_json(R"({"merchant_name":" Netflix ","merchant_type":"streaming","display_category":"Entertainment",
                   "products":{},"is_essential":false,"source":"seed","confidence":0.9,"updated_at":""})");
}

// The array form of a product holds the same five values without keys, in this order.
const char* PRODUCT =
    R"({"product_type":"streaming","classification":"cancellable","typical_category":"Entertainment",
        "is_recurring":true,"cancellable":true})";

TEST(ReadMerchantProfile, EightRequiredKeysReadWithDefaults) {
  auto p = read_merchant_profile(required_keys());
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a profile.
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->merchant_name, " Netflix ");  // texts are taken as they stand
  EXPECT_EQ(p->merchant_type, "streaming");
  EXPECT_EQ(p->display_category, "Entertainment");
  EXPECT_EQ(p->source, "seed");
  EXPECT_EQ(p->confidence, 0.9f);
  EXPECT_EQ(p->updated_at, "");
  EXPECT_TRUE(p->products.empty());
  EXPECT_FALSE(p->is_essential);
  EXPECT_EQ(p->functional_group, "");
  EXPECT_EQ(p->domain, "");
  EXPECT_EQ(p->display_name, "");
  EXPECT_TRUE(p->aliases.empty());
  EXPECT_TRUE(p->abbreviations.empty());
  EXPECT_TRUE(p->prefix_patterns.empty());
  EXPECT_FALSE(p->billing_frequency.has_value());
  EXPECT_FALSE(p->amount_variability.has_value());
  EXPECT_FALSE(p->typical_amount_min.has_value());
  EXPECT_FALSE(p->typical_amount_max.has_value());
  EXPECT_FALSE(p->could_be_transfer || p->could_be_payroll || p->processor_masks_merchant ||
               p->has_location_noise || p->needs_user_confirmation);
}

// One change to an otherwise readable record, so the expected outcome depends on that member
// alone.
struct MemberCase {
  const char* key;
  const char* value;  // JSON text; nullptr removes the member
  bool reads;
};

// Null is accepted where a member may have no value, as in billing_frequency and
// amount_variability, but not for texts, lists or required members. Unknown keys are ignored in
// the record and inside a product, whatever they hold.
TEST(ReadMerchantProfile, MemberRules) {
  // An enumeration reads either as its exact text or as an object with exactly one key whose value
  // is null: {"monthly":null} reads, while {"monthly":1}, two keys or {} fail. A product given as
  // an array needs all five values, so the one with four fails.
  const MemberCase cases[] = {
      {"confidence", "1", true},
      {"confidence", "7", true},
      {"confidence", "\"0.9\"", false},
      {"confidence", "null", false},
      {"confidence", nullptr, false},
      {"billing_frequency", "\"Monthly\"", false},
      {"billing_frequency", "\"monthly \"", false},
      {"billing_frequency", "\"bi_weekly\"", true},
      {"billing_frequency", "null", true},
      {"billing_frequency", R"({"monthly":null})", true},
      {"billing_frequency", R"({"monthly":1})", false},
      {"billing_frequency", R"({"monthly":null,"weekly":null})", false},
      {"billing_frequency", "{}", false},
      {"billing_frequency", "3", false},
      {"products", "[]", false},
      {"products", "null", false},
      {"products", nullptr, false},
      {"products", R"({"default":{"product_type":"streaming","classification":"cancellable",
                   "typical_category":"Entertainment","is_recurring":true,"cancellable":true}})",
       true},
      {"products", R"({"p":["streaming","fee","Entertainment",false,false]})", true},
      {"products", R"({"p":["streaming","fee","Entertainment",false]})", false},
      {"products", R"({"p":{"product_type":"x","classification":"fee","typical_category":"y","is_recurring":true}})",
       false},
      {"products", R"({"p":{"product_type":"x","classification":{"income":null},"typical_category":"y",
                         "is_recurring":true,"cancellable":false,"extra":[1]}})",
       true},
      {"products", R"({"p":{"product_type":"x","classification":"Fee","typical_category":"y",
                         "is_recurring":true,"cancellable":false}})",
       false},
      {"products", R"({"p":null})", false},
      {"aliases", "[]", true},
      {"aliases", "null", false},
      {"aliases", R"(["netflix.com", 1])", false},
      {"prefix_patterns", R"(["NETFLIX"])", true},
      {"amount_variability", "null", true},
      {"amount_variability", "5", false},
      {"typical_amount_min", "-3", true},
      {"typical_amount_min", "\"12\"", false},
      {"functional_group", "null", false},
      {"domain", "\"netflix.com\"", true},
      {"is_essential", "\"true\"", false},
      {"is_essential", nullptr, false},
      {"has_location_noise", "0", false},
      {"needs_user_confirmation", "true", true},
      {"anything_else", "{\"x\":[null]}", true},
      {"updated_at", nullptr, false},
      {"merchant_name", "null", false},
  };
  for (const auto& c : cases) {
    Value record = required_keys();
    // Removing a member is not the same as setting it to null: functional_group may be absent, as
    // the base record shows, yet fails as null.
    if (c.value == nullptr) {
      record.erase(c.key);
    } else {
      // Indexing inserts the key if the base record lacks it, which is how the optional and
      // unknown members get in.
      record[c.key] = test::parse_json(c.value);
    }
    auto p = read_merchant_profile(record);
    EXPECT_EQ(p.has_value(), c.reads) << c.key << " = " << (c.value ? c.value : "(absent)");
  }
}

// The reader checks types but leaves ranges and blanks alone: a confidence of 7, a negative amount
// and the blanks in " netflix.com " all come through. Code that needs bounds or trimmed text has
// to apply them after reading.
TEST(ReadMerchantProfile, ValuesAreTakenUnchanged) {
  Value record = required_keys();
  record["confidence"] = 7;
  record["billing_frequency"] = test::parse_json(R"({"monthly":null})");
  record["typical_amount_min"] = 50;
  record["typical_amount_max"] = -2.5;
  record["aliases"] = test::parse_json(R"([" netflix.com ", "NFLX"])");
  record["products"] = test::parse_json(R"({"p":["streaming",{"fee":null},"Entertainment",true,false]})");
  auto p = read_merchant_profile(record);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->confidence, 7.0f);
  EXPECT_EQ(p->billing_frequency, BillingFrequency::Monthly);
  EXPECT_EQ(p->typical_amount_min, 50.0);
  EXPECT_EQ(p->typical_amount_max, -2.5);  // a minimum above the maximum is accepted
  EXPECT_EQ(p->aliases, (std::vector<std::string>{" netflix.com ", "NFLX"}));
  ASSERT_EQ(p->products.size(), 1u);
  const ProductInfo& product = p->products.at("p");
  EXPECT_EQ(product, (ProductInfo{"streaming", MerchantClassification::Fee, "Entertainment", true, false}));
}

TEST(ReadMerchantProfile, NamesFirstMissingRequiredField) {
  Value record = required_keys();
  // Two required members are gone, and the one erased last must be named: products stands before
  // source in the field order, seventh against ninth in the positional form.
  record.erase("source");
  record.erase("products");
  auto p = read_merchant_profile(record);
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().find("products"), std::string::npos) << p.error();

  // "u" is the compact key, not a stand-in for updated_at here.
  record = required_keys();
  record.erase("updated_at");
  record["u"] = "2025-01-01T00:00:00";
  p = read_merchant_profile(record);
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().find("updated_at"), std::string::npos) << p.error();
}

// Positional records: the first 11 fields in order, then optional ones.
Value positional(size_t n) {
  Value full = test::parse_json(R"(["Netflix","streaming","Entertainment","video","netflix.com","Netflix",{},
      true,"agent",0.5,"2025-01-02T03:04:05",["NETFLIX.COM"],["NFLX"],["NETFLIX"],"monthly","fixed",
      15.49,22.99,true,true,true,true,true,null])");
  // The list above has 24 elements: 23 fields and a closing null that is cut off for n up to 23.
  // The underlying vector is resized directly, so an n above 24 would pad the record with nulls.
  full.get_ref<Value::array_t&>().resize(n);
  return full;
}

TEST(ReadMerchantProfile, PositionalForm) {
  // Eleven is the shortest length that reads, and the fields from aliases on then take their
  // defaults. Functional group, domain and display name are optional with keys, but here they hold
  // positions four to six and cannot be left out.
  auto eleven = read_merchant_profile(positional(11));
  ASSERT_TRUE(eleven.has_value()) << eleven.error();
  EXPECT_EQ(eleven->merchant_name, "Netflix");
  EXPECT_EQ(eleven->display_name, "Netflix");
  EXPECT_TRUE(eleven->is_essential);
  EXPECT_EQ(eleven->confidence, 0.5f);
  EXPECT_EQ(eleven->updated_at, "2025-01-02T03:04:05");
  EXPECT_TRUE(eleven->aliases.empty());
  EXPECT_FALSE(eleven->billing_frequency.has_value());
  EXPECT_FALSE(eleven->needs_user_confirmation);

  auto full = read_merchant_profile(positional(23));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->prefix_patterns, std::vector<std::string>{"NETFLIX"});
  EXPECT_EQ(full->billing_frequency, BillingFrequency::Monthly);
  EXPECT_EQ(full->amount_variability, "fixed");
  EXPECT_EQ(full->typical_amount_max, 22.99);
  EXPECT_TRUE(full->has_location_noise);
  EXPECT_TRUE(full->needs_user_confirmation);

  // Ten values leave out updated_at, the last of the required ones.
  EXPECT_FALSE(read_merchant_profile(positional(10)).has_value());
  Value too_long = positional(23);
  // This makes 24 values, one more than there are fields. Surplus positions are an error, unlike
  // unknown keys in the object form.
  too_long.push_back(true);
  EXPECT_FALSE(read_merchant_profile(too_long).has_value());
  Value wrong = positional(11);
  wrong[3] = nullptr;  // functional_group must be a text even here
  EXPECT_FALSE(read_merchant_profile(wrong).has_value());
}

TEST(ReadMerchantProfile, OtherJsonValuesFail) {
  // A bare text is not taken as shorthand for a record with that name.
  for (const char* text : {"\"Netflix\"", "1", "true", "null"}) {
    EXPECT_FALSE(read_merchant_profile(test::parse_json(text)).has_value()) << text;
  }
}

TEST(ReadProductInfo, ObjectsAndArraysOnly) {
  EXPECT_TRUE(read_product_info(test::parse_json(PRODUCT)).has_value());
  EXPECT_TRUE(read_product_info(test::parse_json(R"(["a","transfer","b",false,true])")).has_value());
  // In turn: two values that are neither object nor array, an array with a sixth value, an unknown
  // classification, and a classification object with two keys.
  for (const char* text : {"null", "\"cancellable\"", R"(["a","fee","b",false,true,1])", R"(["a","x","b",true,true])",
                           R"({"product_type":"a","classification":{"fee":null,"income":null},"typical_category":"b",
                               "is_recurring":true,"cancellable":true})"}) {
    EXPECT_FALSE(read_product_info(test::parse_json(text)).has_value()) << text;
  }
  // Four of the five members are absent, and the error must name product_type, the first in order.
  auto missing = read_product_info(test::parse_json(R"({"classification":"fee"})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("product_type"), std::string::npos) << missing.error();
}

TEST(EnumerationTexts, RoundTripExactly) {
  // The values are listed by hand, so one added to either enumeration is not covered until it is
  // added here too.
  for (auto f : {BillingFrequency::Daily, BillingFrequency::Weekly, BillingFrequency::BiWeekly, BillingFrequency::Monthly,
                 BillingFrequency::Quarterly, BillingFrequency::Annual, BillingFrequency::Irregular}) {
    EXPECT_EQ(billing_frequency_from_text(billing_frequency_text(f)), f);
  }
  EXPECT_EQ(billing_frequency_text(BillingFrequency::BiWeekly), "bi_weekly");
  // Only the exact text reads back: neither a missing underscore nor a capital letter is
  // tolerated.
  EXPECT_FALSE(billing_frequency_from_text("biweekly").has_value());
  EXPECT_FALSE(billing_frequency_from_text("Monthly").has_value());
  for (auto c : {MerchantClassification::Cancellable, MerchantClassification::NonCancellable,
                 MerchantClassification::Fee, MerchantClassification::Income, MerchantClassification::Transfer}) {
    EXPECT_EQ(classification_from_text(classification_text(c)), c);
  }
  EXPECT_EQ(classification_text(MerchantClassification::NonCancellable), "non_cancellable");
  EXPECT_FALSE(classification_from_text("Fee").has_value());
}

}  // namespace
}  // namespace kiru::merchants
