// The concurrently written text is json::dump's, byte for byte, however the
// members are cut into slices.
#include "analysis/concurrent_dump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiru::analysis {
namespace {

json::Value profiles(int count) {
  json::Value out = json::Value::object();
  for (int i = 0; i < count; ++i) {
    out["MERCHANT " + std::to_string(i)] = {{"display_name", "Shop \"" + std::to_string(i) + "\""},
                                            {"match_score", 0.1 * i},
                                            {"is_essential", i % 2 == 0}};
  }
  return out;
}

TEST(ConcurrentDump, WritesTheTextOfDump) {
  json::Value result = json::Value::object();
  result["avg_expense"] = 291214.73;
  result["merchant_profiles"] = profiles(7);
  result["summary"] = {{"transaction_count", 99999}, {"note", nullptr}};
  result["empty"] = json::Value::object();
  result["list"] = json::Value::array({1, "two", json::Value::array()});
  // Keys that need escaping, and bytes that are no UTF-8, which dump replaces.
  result["merchant_profiles"]["ESC\"APE\\\x01"] = {{"k\xc3\xbc", "\xff"}};
  result["bad \xff key"] = "\xc3";

  const std::vector<json::Value> values = {
      result,
      json::Value::object(),
      json::Value::array({result}),
      json::Value("text"),
      json::Value{{"only", profiles(3)}},
  };
  for (const json::Value& value : values) {
    const std::string expected = json::dump(value);
    for (size_t per_slice : {0u, 1u, 2u, 3u, 8u, 2048u}) {
      EXPECT_EQ(dump_concurrently(value, per_slice), expected) << per_slice << ": " << expected;
    }
  }
  // A member written before is taken as it stands, a large one as well as a small one.
  const std::string profiles_text = json::dump(result["merchant_profiles"]);
  const std::string list_text = json::dump(result["list"]);
  const WrittenMember written[] = {{"merchant_profiles", &profiles_text}, {"list", &list_text}, {"absent", &list_text}};
  for (size_t per_slice : {1u, 2048u}) {
    EXPECT_EQ(dump_concurrently(result, written, per_slice), json::dump(result)) << per_slice;
  }
  const std::string stand_in = "\"written\"";
  const WrittenMember stood_in[] = {{"merchant_profiles", &stand_in}};
  json::Value expected = result;
  expected["merchant_profiles"] = "written";
  EXPECT_EQ(dump_concurrently(result, stood_in, 1), json::dump(expected));
}

}  // namespace
}  // namespace kiru::analysis
