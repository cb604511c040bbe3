#include "platform/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kiru::platform {
namespace {

TEST(ParseUrl, TakesAbsoluteUrlsApart) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"http://localhost:4200/", "http", "localhost", 4200, "/"},
      {"http://localhost:4200", "http", "localhost", 4200, "/"},
      {"HTTPS://releases.kiru.app/update.json", "https", "releases.kiru.app", 443, "/update.json"},
      {"http://[::1]:8080/a/b?c=1", "http", "[::1]", 8080, "/a/b"},
  };
  for (const Case& c : cases) {
    auto u = parse_url(c.text);
    ASSERT_TRUE(u) << c.text << ": " << u.error();
    EXPECT_EQ(u->scheme, c.scheme) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port, c.port) << c.text;
    EXPECT_EQ(u->path, c.path) << c.text;
  }
}

TEST(ParseUrl, RefusesRelativeOrHostlessTexts) {
  for (const char* bad : {"", "localhost:4200", "/index.html", "http://", "http://a b/",
                          "http://localhost:99999/"}) {
    auto u = parse_url(bad);
    ASSERT_FALSE(u) << bad;
    EXPECT_THAT(u.error(), ::testing::StartsWith(fmt::format("invalid URL `{}`: ", bad)));
  }
}

}  // namespace
}  // namespace kiru::platform
