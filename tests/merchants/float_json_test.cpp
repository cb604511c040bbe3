/*
 * Checks that f32_json gives a JSON number that prints as the float's own shortest decimal text,
 * and null for NaN and both infinities.
 */
#include "merchants/float_json.h"

#include <limits>

#include <gtest/gtest.h>

namespace kiru::merchants {
namespace {

// Simply widening 0.8f to double would print 0.800000011920929, so the number must be the double
// nearest to the short text.
TEST(F32Json, PrintsTheFloatsOwnShortestText) {
  const std::pair<float, const char*> cases[] = {
      {0.8f, "0.8"}, {0.95f, "0.95"}, {0.9f, "0.9"}, {0.1f, "0.1"}, {1.0f, "1.0"},
      {0.0f, "0.0"}, {7.0f, "7.0"},   {-0.25f, "-0.25"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json::dump(f32_json(value)), text) << value;
  }
  // Reading the text back gives the same float.
  EXPECT_EQ(static_cast<float>(f32_json(0.8f).get<double>()), 0.8f);
}

TEST(F32Json, NotFiniteIsNull) {
  EXPECT_TRUE(f32_json(std::numeric_limits<float>::quiet_NaN()).is_null());
  EXPECT_TRUE(f32_json(std::numeric_limits<float>::infinity()).is_null());
  EXPECT_TRUE(f32_json(-std::numeric_limits<float>::infinity()).is_null());
}

}  // namespace
}  // namespace kiru::merchants
