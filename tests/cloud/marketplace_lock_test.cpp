// Marketplace requests hold the CloudState lock for their whole exchange: a
// second one waits while the first reply is still on its way.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "cloud/cloud_state.h"
#include "cloud/commands.h"
#include "cloud_fixture.h"
#include "fakes/fake_cloud.h"
#include "fakes/test_certs.h"
#include "support/env.h"

namespace kiru::cloud::testing {
namespace {

using namespace std::chrono_literals;

// Two marketplace calls run on their own threads against a fake cloud whose first reply is held
// for three seconds, and the fake's request log shows whether the second call reached the network
// meanwhile. Both calls share one CloudState. The fixture sets the API address before the test
// body builds the client that uses it.
class MarketplaceLock : public CloudHome {
 protected:
  fakes::TrustTestCa trust_;
  fakes::FakeCloud cloud_;
  test::EnvVar api_env_{"KIRU_CLOUD_API_URL", cloud_.api_url().c_str()};
};

TEST_F(MarketplaceLock, ASecondRequestWaitsForTheFirstReply) {
  CloudState state;
  state.session.cloud_client = build_cloud_client();
  ASSERT_TRUE(state.session.cloud_client);
  fakes::FakeResponse slow = fakes::FakeResponse::json(200, R"({"slow":true})");
  slow.delay = 3s;
  cloud_.script("GET", "/marketplace/search", slow);

  auto first = std::async(std::launch::async, [&] {
    return marketplace_search(std::nullopt, std::nullopt, std::nullopt, std::nullopt, state);
  });
  // Ends also when the first call finishes early, so a call that fails before sending reaches the
  // assertion below instead of looping forever.
  while (cloud_.requests().empty() && first.wait_for(5ms) == std::future_status::timeout) {
  }
  ASSERT_EQ(cloud_.requests().size(), 1u);
  auto second = std::async(std::launch::async,
                           [&] { return marketplace_listing_detail("l", state); });

  // Half a second falls well inside the 3 s delay, so the second call can only be waiting here.
  EXPECT_EQ(second.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(cloud_.requests().size(), 1u);  // still held back while the first is answered

  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, json::Value({{"slow", true}}));
  EXPECT_EQ(*b, json::Value({{"id", "l"}}));
  auto log = cloud_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].request.path, "/marketplace/listings/l");
}

}  // namespace
}  // namespace kiru::cloud::testing
