// The vault-sync upload after each bank-credential change: the certificate
// import, a completed link (before its event) and a removal each upload once
// when a key and a session exist, and never change their own answer.
#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>

#include "bank/enrollment_removal.h"
#include "bank/link.h"
#include "bank/zip_import.h"
#include "cloud/cloud_state.h"
#include "cloud/vault_sync_key.h"
#include "commands/app_handle.h"
#include "common/log.h"
#include "fakes/fake_cloud.h"
#include "link_fixture.h"
#include "platform/runtime.h"

namespace kiru::bank::testing {
namespace {

using namespace std::chrono_literals;

class VaultPushAfterChange : public LinkHome {
 protected:
  void SetUp() override {
    LinkHome::SetUp();
    cloud_state_ = std::make_shared<cloud::CloudState>();
    cloud_state_->session.cloud_client = cloud::build_cloud_client();
    cloud_state_->session.auth_token = "access-1";
    app_.manage(cloud_state_);
    ASSERT_TRUE(vault::vault_entry_set(KEY_APP_ID, "app_1"));
    serve_accounts({});
  }
  size_t puts() const {
    size_t n = 0;
    for (const auto& r : fake_cloud_.requests_to("/vault/sync")) n += r.method == "PUT";
    return n;
  }
  fs::path zip_of_test_identity() const {
    const auto& pki = fakes::TestPki::shared();
    fs::path path = home() / "teller.zip";
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (auto [name, text] : {std::pair{"cert.pem", &pki.client.cert_pem}, std::pair{"key.pem", &pki.client.key_pem}}) {
      zip_file_add(za, name, zip_source_buffer(za, text->data(), text->size(), 0), ZIP_FL_ENC_UTF_8);
    }
    zip_close(za);
    return path;
  }
  // Completes a link of `enrollment_id`; the number of uploads when its event came.
  size_t link_and_count_at_event(const std::string& enrollment_id) {
    std::atomic<size_t> at_event{999};
    app_.add_event_sink([&](std::string_view event, const json::Value&) {
      if (event == ENROLLMENT_COMPLETE_EVENT) at_event = puts();
    });
    auto [sender, receiver] = platform::make_oneshot<TellerCallbackResult>();
    sender.send({enrollment_id, "tok_" + enrollment_id});
    complete_teller_enrollment(app_, receiver, 5s);
    return at_event;
  }

  fakes::FakeCloud fake_cloud_;
  test::EnvVar auth_env_{"KIRU_CLOUD_AUTH_URL", fake_cloud_.auth_url().c_str()};
  test::EnvVar api_env_{"KIRU_CLOUD_API_URL", fake_cloud_.api_url().c_str()};
  std::shared_ptr<cloud::CloudState> cloud_state_;
  commands::AppHandle app_;
};

TEST_F(VaultPushAfterChange, EachChangeUploadsOnceBeforeAnswering) {
  ASSERT_TRUE(cloud::generate_sync_key());
  auto imported = save_teller_credentials(zip_of_test_identity().string(), "app_2", *cloud_state_);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  EXPECT_EQ(puts(), 1u);

  EXPECT_EQ(link_and_count_at_event("enr_new"), 2u);

  auto removed = teller_remove_enrollment("enr_new", *cloud_state_);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(puts(), 3u);
}

TEST_F(VaultPushAfterChange, NoKeyNoRequestAndAFailedUploadOnlyLogs) {
  log::Capture logs;
  EXPECT_EQ(link_and_count_at_event("enr_a"), 0u);
  EXPECT_TRUE(teller_remove_enrollment("enr_a", *cloud_state_).has_value());
  EXPECT_TRUE(fake_cloud_.requests_to("/vault/sync").empty());
  EXPECT_FALSE(logs.contains("[VaultSync]"));

  ASSERT_TRUE(cloud::generate_sync_key());
  ASSERT_TRUE(save_enrollments({}));
  fake_cloud_.script("PUT", "/vault/sync", fakes::FakeResponse::text(500, "down"));
  auto removed = teller_remove_enrollment("enr_b", *cloud_state_);
  EXPECT_EQ(removed.error(), "Enrollment 'enr_b' not found");
  ASSERT_TRUE(vault::vault_entry_set(KEY_ENROLLMENTS, R"([{"enrollment_id":"enr_b"}])"));
  removed = teller_remove_enrollment("enr_b", *cloud_state_);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ((*removed)["status"], "removed");
  EXPECT_TRUE(logs.contains("[VaultSync] Auto-push failed (will retry on next change): Vault sync push failed: "
                            "500 Internal Server Error \u2014 down"));
}

}  // namespace
}  // namespace kiru::bank::testing
