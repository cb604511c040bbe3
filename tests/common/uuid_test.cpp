/*
 * Checks the form of randomly made version 4 UUID texts and hex strings, and the validator that
 * accepts UUID text. The makers give new values on every call, so the tests look at length, digits
 * and repeats over many samples, not at fixed results. The validator runs on the makers' output
 * and then on a table of its own with accepted and refused texts.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace kiru::uuid {
namespace {

// Upper case is refused here although is_uuid accepts it, so this check is the one that holds the
// makers to lower case.
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(Uuid, V4Form) {
  std::vector<std::string> ids = v4_many(200);
  ASSERT_EQ(ids.size(), 200u);
  // Single calls join the batch, so both makers face the same checks, on 400 texts together.
  for (int i = 0; i < 200; ++i) ids.push_back(v4());
  for (const std::string& u : ids) {
    // Stops the test on a wrong length, because the fixed positions read below need all 36
    // characters.
    ASSERT_EQ(u.size(), 36u) << u;
    for (size_t j = 0; j < u.size(); ++j) {
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(u[j], '-') << u;
      } else {
        EXPECT_TRUE(lower_hex(u[j])) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;                                   // version
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;  // variant
    EXPECT_TRUE(is_uuid(u)) << u;
  }
}

// Sorted by their bytes, they must come out in the order of their texts too.
TEST(Uuid, SortedManyArePrefixedVersion4InTextOrder) {
  const std::vector<std::string> ids = v4_many_sorted(500, "imp_");
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  for (const std::string& id : ids) {
    ASSERT_TRUE(id.starts_with("imp_")) << id;
    // Skips the four characters of the prefix.
    const std::string u = id.substr(4);
    EXPECT_TRUE(is_uuid(u)) << id;
    EXPECT_TRUE(std::all_of(u.begin(), u.end(), [](char c) { return c == '-' || lower_hex(c); })) << id;
    EXPECT_EQ(u[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << id;
  }
  EXPECT_TRUE(v4_many_sorted(0, "imp_").empty());
  EXPECT_EQ(v4_many_sorted(3, "").front().size(), 36u);
}

TEST(Uuid, V4SimpleForm) {
  for (int i = 0; i < 200; ++i) {
    std::string u = v4_simple();
    ASSERT_EQ(u.size(), 32u) << u;
    for (char c : u) EXPECT_TRUE(lower_hex(c)) << u;
    // The form without dashes moves the digits left: version from 14 to 12, past two dashes, and
    // variant from 19 to 16, past three.
    EXPECT_EQ(u[12], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[16]), std::string::npos) << u;
    EXPECT_FALSE(is_uuid(u));
  }
}

TEST(Uuid, Distinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(v4());
  for (std::string& u : v4_many(1000)) seen.insert(std::move(u));
  // A set drops repeats, so one clash within or between the two makers would leave fewer than
  // 2000.
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_TRUE(v4_many(0).empty());
}

TEST(Uuid, RandomHex) {
  EXPECT_EQ(random_hex(0), "");
  for (size_t n : {1u, 16u, 33u}) {
    std::string h = random_hex(n);
    // One byte gives two digits, so 33 bytes give 66.
    ASSERT_EQ(h.size(), 2 * n);
    for (char c : h) EXPECT_TRUE(lower_hex(c)) << h;
  }
  EXPECT_NE(random_hex(16), random_hex(16));
}

TEST(Uuid, IsUuid) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-426614174000", true},  // any case
      {"00000000-0000-0000-0000-000000000000", true},  // any version
      {"123e4567e89b12d3a456426614174000", false},
      {"123e4567-e89b-12d3-a456-42661417400", false},
      {"123e4567-e89b-12d3-a456-4266141740000", false},
      {"123e4567-e89b-12d3-a456_426614174000", false},
      {"123e4567-e89b-12d3-a456-42661417400g", false},
      {"{23e4567-e89b-12d3-a456-42661417400}", false},
      {"123e4567-e89b-12d3a-456-426614174000", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace kiru::uuid
