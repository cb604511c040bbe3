#include "platform/http_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kiru::platform::http {
namespace {

TEST(HttpHost, UrlHost) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases = {
      {"https://api.example.com/v1", "api.example.com"},
      {"https://api.example.com:8443", "api.example.com"},
      {"http://u:p@host.example/x?y#z", "host.example"},
      {"https://2130706433", "127.0.0.1"},
      {"https://0x7f.0.0.1", "127.0.0.1"},
      {"https://0177.1", "127.0.0.1"},
      {"https://10.1", "10.0.0.1"},
      {"https://127.0.0.1.", "127.0.0.1"},
      {"https://%6c%6fcalhost", "localhost"},
      {"https://[0:0::1]:8080/", "[::1]"},
      {"https://[::FFFF:127.0.0.1]", "[::ffff:127.0.0.1]"},
      {"https://10.evil.example", "10.evil.example"},
      {"https://256.0.0.1", std::nullopt},
      {"https://1.2.3.4.5", std::nullopt},
      {"https://[zz]", std::nullopt},
      {"https://host:99999", std::nullopt},
      {"https://host:ab", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", "path"},
      {"nohost", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.url), c.host) << c.url;
}

TEST(HttpHost, PrivateAddresses) {
  const std::vector<std::string> inside = {"127.0.0.1", "127.255.0.9", "10.0.0.1",  "172.16.0.1",
                                           "172.31.255.255", "192.168.1.1", "169.254.169.254",
                                           "0.0.0.0", "::1", "::", "fe80::1", "fc00::1", "fd12::9",
                                           "::ffff:10.0.0.1", "::ffff:127.0.0.1"};
  const std::vector<std::string> outside = {"8.8.8.8", "172.32.0.1", "172.15.0.1", "203.0.113.7",
                                            "2001:db8::1", "::ffff:8.8.8.8", "not an address"};
  for (const auto& a : inside) EXPECT_TRUE(is_private_address(a)) << a;
  for (const auto& a : outside) EXPECT_FALSE(is_private_address(a)) << a;

  auto local = resolve_host("localhost");
  ASSERT_FALSE(local.empty());
  for (const auto& a : local) EXPECT_TRUE(is_private_address(a)) << a;
}

}  // namespace
}  // namespace kiru::platform::http
