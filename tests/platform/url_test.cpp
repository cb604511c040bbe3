/*
 * Checks parse_url with one table of absolute URLs that must come apart into their pieces and one
 * of texts that must be refused. The normalised text has a lower-case scheme, at least "/" as path
 * and no empty port. User info, query and fragment stay in that text but appear in neither host
 * nor path.
 */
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
    const char* normalised;
  };
  // A missing or empty port takes the scheme's default, 443 for https and 80 for http, while kiru
  // has none and gives 0. IPv6 hosts keep their brackets.
  const Case cases[] = {
      {"http://localhost:4200/", "http", "localhost", 4200, "/", "http://localhost:4200/"},
      {"http://localhost:4200", "http", "localhost", 4200, "/", "http://localhost:4200/"},
      {"HTTPS://releases.kiru.app/update.json", "https", "releases.kiru.app", 443, "/update.json",
       "https://releases.kiru.app/update.json"},
      {"http://[::1]:8080/a/b?c=1", "http", "[::1]", 8080, "/a/b", "http://[::1]:8080/a/b?c=1"},
      {"http://me@example.com:81/p#f", "http", "example.com", 81, "/p", "http://me@example.com:81/p#f"},
      {"http://example.com:/x", "http", "example.com", 80, "/x", "http://example.com/x"},
      {"kiru://open", "kiru", "open", 0, "/", "kiru://open/"},
  };
  for (const Case& c : cases) {
    auto u = parse_url(c.text);
    ASSERT_TRUE(u) << c.text << ": " << u.error();
    EXPECT_EQ(u->scheme, c.scheme) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port, c.port) << c.text;
    EXPECT_EQ(u->path, c.path) << c.text;
    EXPECT_EQ(u->text, c.normalised) << c.text;
  }
}

TEST(ParseUrl, RefusesRelativeOrHostlessTexts) {
  // Port 99999 does not fit 16 bits, and "+80" and "8a" show that a port must be digits only.
  for (const char* bad : {"", "localhost:4200", "/index.html", "http://", "http://a b/",
                          "http://localhost:99999/",
                          "http://[::1/", "http://[zz]/", "1http://x/", "http://x/a b",
                          "http://x:+80/", "http://x:8a/"}) {
    auto u = parse_url(bad);
    ASSERT_FALSE(u) << bad;
    EXPECT_THAT(u.error(), ::testing::StartsWith(fmt::format("invalid URL `{}`: ", bad)));
  }
}

}  // namespace
}  // namespace kiru::platform
