// Account status and sign-out through `kiru invoke`.
#include "cloud_invoke_fixture.h"

namespace kiru::cloud::testing {
namespace {

// Each test plants a session on disk and reads it back through cloud_account_status, which in the
// first test answers without any request to the cloud. That test then signs out twice, since a
// logout with no session left must succeed as well.
TEST_F(CloudInvoke, MigratedSessionReportsItsAccountAndSignsOut) {
  plant_session({{"auth_token", "t"}, {"refresh_token", "r"}, {"account_info", {{"email", "a@x"}}}});
  write_bytes(file("mobile.json"), R"({"enabled":true})");
  EXPECT_EQ(resolved("cloud_account_status"), R"({"account":{"email":"a@x"},"authenticated":true})");
  EXPECT_EQ(read_bytes(file(".auth_migrated")), "1");
  EXPECT_EQ(unprotected("mobile.json"), "{\n  \"enabled\": true\n}");

  EXPECT_EQ(resolved("cloud_logout"), R"({"ok":true})");
  EXPECT_FALSE(exists("auth.json"));
  EXPECT_EQ(resolved("cloud_logout"), R"({"ok":true})");
  EXPECT_TRUE(exists("mobile.json"));
  EXPECT_EQ(resolved("cloud_account_status"), R"({"authenticated":false})");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudInvoke, SessionWithoutAccountReportsAnEmptyOne) {
  plant_session({{"auth_token", "t"}});
  EXPECT_EQ(resolved("cloud_account_status"), R"({"account":{},"authenticated":true})");
  plant_session({{"auth_token", nullptr}});
  // The marker .auth_migrated is removed so that the second planted session is met as a fresh one,
  // and its null auth_token then counts as signed out.
  fs::remove(file(".auth_migrated"));
  EXPECT_EQ(resolved("cloud_account_status"), R"({"authenticated":false})");
}

}  // namespace
}  // namespace kiru::cloud::testing
