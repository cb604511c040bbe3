// JSON texts written by a test itself.
#pragma once
#include <gtest/gtest.h>

#include <string_view>

#include "common/json.h"

namespace kiru::test {

// The value of `text`; a text that is not JSON fails the test and gives null.
inline json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json::Value());
}

}  // namespace kiru::test
