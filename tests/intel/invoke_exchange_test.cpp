// The page's merchant exchange command through `kiru invoke` against the fake
// cloud: it never fails, and it sends only with a session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_cloud.h"
#include "fakes/test_certs.h"
#include "support/scratch_home.h"

namespace kiru::intel {
namespace {

class ExchangeInvoke : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    // The skip returns before the base set-up, so a build without the program does not fail these
    // tests.
    if (!std::filesystem::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    ScratchHomeTest::SetUp();
  }
  // The program runs as its own process, so it learns the fake cloud's addresses and the
  // certificate file to trust through its environment.
  test::EnvChanges invoke_env() const override {
    return {{"KIRU_CLOUD_AUTH_URL", cloud_.auth_url()},
            {"KIRU_CLOUD_API_URL", cloud_.api_url()},
            {"KIRU_CA_FILE", fakes::TestPki::shared().ca_file()}};
  }
  fakes::FakeCloud cloud_;
};

TEST_F(ExchangeInvoke, PullsWithTheSessionAndAnswersOkEitherWay) {
  EXPECT_EQ(resolved("merchant_intel_sync"), json::Value({{"ok", true}}));
  // Without a session the command still answers ok, but no request is made.
  EXPECT_TRUE(cloud_.requests().empty());

  std::filesystem::create_directories(data_dir());
  // The temporary stream closes at the end of this statement, so the session file is complete
  // before the program starts.
  std::ofstream(data_dir() / "auth.json") << R"({"auth_token":"access-1"})";
  EXPECT_EQ(resolved("merchant_intel_sync"), json::Value({{"ok", true}}));
  auto pulls = cloud_.requests_to("/intel/pull");
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].method, "GET");
  EXPECT_EQ(pulls[0].header("Authorization").value_or(""), "Bearer access-1");

  // A 500 from the cloud is not passed on to the page.
  cloud_.script("GET", "/intel/pull", fakes::FakeResponse::text(500, "down"));
  EXPECT_EQ(resolved("merchant_intel_sync"), json::Value({{"ok", true}}));
}

}  // namespace
}  // namespace kiru::intel
