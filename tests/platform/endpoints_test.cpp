#include <gtest/gtest.h>

#include "fakes/test_certs.h"
#include "platform/endpoints.h"
#include "platform/endpoints_testing.h"

namespace kiru::platform::endpoints {
namespace {

TEST(Endpoints, CompiledDefaults) {
  for (const auto& e : all()) {
    test::EnvVar clear(std::string(e.variable), nullptr);
    EXPECT_EQ(resolve(e), e.fallback);
  }
  test::EnvVar a("KIRU_TELLER_API_URL", nullptr);
  test::EnvVar b("KIRU_ANTHROPIC_API_URL", nullptr);
  EXPECT_EQ(teller_api_url(), "https://api.teller.io");
  EXPECT_EQ(anthropic_api_url(), "https://api.anthropic.com");
}

TEST(Endpoints, OverridesLoseTrailingSlashesAndBlanksAreIgnored) {
  {
    test::EnvVar e("KIRU_TELLER_API_URL", "https://127.0.0.1:4443//");
    EXPECT_EQ(teller_api_url(), "https://127.0.0.1:4443");
  }
  {
    test::EnvVar e("KIRU_CLOUD_AUTH_URL", "   ");
    EXPECT_EQ(cloud_auth_url(), "https://auth.kiru.app");
  }
  test::EnvVar a("KIRU_CLOUD_API_URL", "http://127.0.0.1:1");
  test::EnvVar b("KIRU_RELAY_URL", "wss://127.0.0.1:2/desktop/relay");
  test::EnvVar c("KIRU_LOGO_API_URL", "https://127.0.0.1:3");
  test::EnvVar d("KIRU_UPDATE_FEED_URL", "https://127.0.0.1:4/update.json");
  test::EnvVar e("KIRU_TELLER_CONNECT_URL", "https://127.0.0.1:5");
  EXPECT_EQ(cloud_api_url(), "http://127.0.0.1:1");
  EXPECT_EQ(relay_url(), "wss://127.0.0.1:2/desktop/relay");
  EXPECT_EQ(logo_api_url(), "https://127.0.0.1:3");
  EXPECT_EQ(update_feed_url(), "https://127.0.0.1:4/update.json");
  EXPECT_EQ(teller_connect_url(), "https://127.0.0.1:5");
}

TEST(Endpoints, EveryVariableIsNamedKiruSomethingUrl) {
  EXPECT_EQ(all().size(), 8u);
  for (const auto& e : all()) {
    EXPECT_TRUE(e.variable.starts_with("KIRU_")) << e.variable;
    EXPECT_TRUE(e.variable.ends_with("_URL")) << e.variable;
    EXPECT_TRUE(e.fallback.starts_with("https://") || e.fallback.starts_with("wss://")) << e.fallback;
  }
}

}  // namespace
}  // namespace kiru::platform::endpoints
