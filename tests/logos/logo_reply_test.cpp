#include "logos/logo_reply.h"

#include <gtest/gtest.h>

namespace kiru::logos {
namespace {

struct LogoCase {
  const char* entry;
  std::optional<std::string> chosen;
};

TEST(LogoFormats, PicksTheFormatToDownload) {
  const LogoCase cases[] = {
      // Among PNGs the smallest of at least 64 wins, in either order.
      {R"({"formats":[{"src":"a","format":"png","width":256,"height":256},
                      {"src":"b","format":"png","width":128,"height":128}]})", "b"},
      {R"({"formats":[{"src":"b","format":"png","width":128,"height":128},
                      {"src":"a","format":"png","width":256,"height":256}]})", "b"},
      // Formats of 1 to 31 pixels are never chosen.
      {R"({"formats":[{"src":"a","format":"png","width":16,"height":16}]})", std::nullopt},
      {R"({"formats":[{"src":"a","format":"png","width":31,"height":8},
                      {"src":"b","format":"jpeg","width":32,"height":32}]})", "b"},
      // 64.0 is not an integer: size 0, which a 64-pixel format beats.
      {R"({"formats":[{"src":"a","format":"jpeg","width":64.0,"height":64.0},
                      {"src":"b","format":"jpeg","width":100,"height":50}]})", "b"},
      {R"({"formats":[{"src":"a","format":"jpeg","width":100},
                      {"src":"b","format":"jpeg","width":64.0}]})", "a"},
      {R"({"formats":[{"src":"a","format":"png","width":20.0,"height":-5}]})", "a"},
      // PNG beats any other format, whatever the sizes.
      {R"({"formats":[{"src":"a","format":"svg"},{"src":"b","format":"png","width":2000}]})", "b"},
      {R"({"formats":[{"src":"a","format":"png","width":40},{"src":"b","format":"jpeg","width":128}]})", "a"},
      {R"({"formats":[{"src":"a","format":"PNG","width":128},{"src":"b","format":"jpeg","width":64}]})", "b"},
      // Below 64 on both sides nothing decides: the earlier stays.
      {R"({"formats":[{"src":"a","width":40},{"src":"b","width":50}]})", "a"},
      {R"({"formats":[{"src":"a","width":40},{"src":"b","width":"64"}]})", "a"},
      // The larger side counts.
      {R"({"formats":[{"src":"a","width":300,"height":300},{"src":"b","width":10,"height":80}]})", "b"},
      // Unusable formats and entries.
      {R"({"formats":[{"format":"png","width":128},{"src":"","width":128},{"src":5},7,
                      {"src":"c","format":"jpeg"}]})", "c"},
      {R"({"formats":[]})", std::nullopt},
      {R"({"formats":{"src":"a"}})", std::nullopt},
      {R"({"src":"a"})", std::nullopt},
      {R"(["a"])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto entry = json::parse(c.entry);
    ASSERT_TRUE(entry.has_value()) << c.entry;
    EXPECT_EQ(logo_formats(*entry), c.chosen) << c.entry;
  }
}

}  // namespace
}  // namespace kiru::logos
