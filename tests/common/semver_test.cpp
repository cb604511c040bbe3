/*
 * Pins parse_semver from both sides: accepted texts are compared field by field with a SemVer, and
 * refused ones must give an error that quotes the input.
 */
#include "common/semver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kiru {
namespace {

TEST(SemVer, ParsesTheThreeNumbersAndBothLabels) {
  EXPECT_EQ(parse_semver("1.3.0").value(), (SemVer{1, 3, 0, {}, {}}));
  EXPECT_EQ(parse_semver("0.0.0").value(), (SemVer{0, 0, 0, {}, {}}));
  EXPECT_EQ(parse_semver("2.10.7-rc.1+build.05").value(),
            (SemVer{2, 10, 7, {"rc", "1"}, {"build", "05"}}));
  EXPECT_EQ(parse_semver("1.0.0-x-y").value(), (SemVer{1, 0, 0, {"x-y"}, {}}));
  // 2^64 - 1 is the largest value an unsigned 64-bit field can hold. One more is in the refused
  // list below, so overflow must fail instead of wrapping to 0.
  EXPECT_EQ(parse_semver("18446744073709551615.0.0").value().major, 18446744073709551615u);
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  for (const char* bad : {"", "1", "1.3", "1.3.0.4", "01.3.0", "1.03.0", "1.3.00", "v1.3.0",
                          " 1.3.0", "1.3.0 ", "1.3.-1", "+1.3.0", "1.3.0-", "1.3.0+",
                          "1.3.0-rc..1", "1.3.0-01", "1.3.0-rc_1", "18446744073709551616.0.0"}) {
    auto v = parse_semver(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_THAT(v.error(), ::testing::StartsWith(fmt::format("invalid semantic version `{}`: ", bad)));
  }
}

}  // namespace
}  // namespace kiru
