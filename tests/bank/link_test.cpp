// The completion of a bank link: one event per attempt, whatever the outcome,
// the success only after the vault-sync push site (which holds the cloud lock),
// and the token in no log line or event.
#include "bank/link.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud/cloud_state.h"
#include "commands/app_handle.h"
#include "common/log.h"
#include "link_fixture.h"

namespace kiru::bank::testing {
namespace {

using namespace std::chrono_literals;

// An application whose events land here.
class EventRecorder {
 public:
  // The cloud state is registered because the push site locks its mutex. The sink keeps a pointer
  // to this object and may run on another thread, so events are stored under a lock and the
  // recorder must outlive the completion.
  EventRecorder() {
    app.manage(std::make_shared<cloud::CloudState>());
    app.add_event_sink([this](std::string_view event, const json::Value& payload) {
      std::lock_guard lock(m_);
      events_.push_back({std::string(event), payload});
      cv_.notify_all();
    });
  }
  // Waits up to `limit` for the first event.
  std::optional<std::pair<std::string, json::Value>> first(std::chrono::milliseconds limit) {
    // The condition is tested before any waiting, so first(0ms) simply reads what has already
    // arrived. The event is copied and left in place, so repeated calls give the same one.
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, limit, [&] { return !events_.empty(); })) return std::nullopt;
    return events_.front();
  }
  size_t count() {
    std::lock_guard lock(m_);
    return events_.size();
  }

  commands::AppHandle app;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json::Value>> events_;
};

// Builds the payload expected for a failed attempt, so the tests vary only in the message.
json::Value failure(std::string error) {
  return json::Value{{"error", std::move(error)}, {"success", false}};
}

TEST(EnrollmentCompletion, AChannelClosedOrSilentEndsInOneFailureEvent) {
  {
    EventRecorder rec;
    log::Capture logs;
    auto [sender, receiver] = platform::make_oneshot<TellerCallbackResult>();
    { auto dropped = std::move(sender); }
    // The sender is already destroyed, so the closed channel ends the wait at once and the 5 s
    // limit is not used. The call runs on this thread, so its event is recorded by the time it
    // returns.
    complete_teller_enrollment(rec.app, receiver, 5s);
    EXPECT_EQ(rec.first(0ms),
              (std::pair<std::string, json::Value>{std::string(ENROLLMENT_COMPLETE_EVENT),
                                                   failure("Callback server error. Please try again.")}));
    // Comparing the text also fixes the order of the keys, error before success.
    EXPECT_EQ(json::dump(rec.first(0ms)->second),
              R"({"error":"Callback server error. Please try again.","success":false})");
    EXPECT_EQ(logs.count("[Teller] Callback server error (channel closed)"), 1u);
  }
  {
    EventRecorder rec;
    log::Capture logs;
    auto [sender, receiver] = platform::make_oneshot<TellerCallbackResult>();
    // Here the sender stays alive but sends nothing, so only the limit can end the wait. The
    // logged wording is fixed and does not follow the 200 ms passed in.
    complete_teller_enrollment(rec.app, receiver, 200ms);
    EXPECT_EQ(rec.first(0ms)->second, failure("Connection timed out. Please try again."));
    EXPECT_EQ(logs.count("[Teller] Enrollment callback timed out (5 minutes)"), 1u);
    EXPECT_EQ(rec.count(), 1u);
  }
}

class EnrollmentCompletionSave : public LinkHome {};

TEST_F(EnrollmentCompletionSave, SuccessComesAfterThePushSiteAndFailuresSkipIt) {
  serve_accounts({bank_account("a1", "First Bank")});
  teller_.serve_transactions("a1", 2);
  EventRecorder rec;
  log::Capture logs;
  auto [sender, receiver] = platform::make_oneshot<TellerCallbackResult>();
  // Sent before the completion starts; the channel holds the value until the receiver takes it.
  ASSERT_TRUE(sender.send({"enr_ok", "tok_hidden"}));
  std::thread task;
  {
    // The push site takes the cloud lock: while it is held, no event can come.
    std::unique_lock cloud(rec.app.cloud_state().mutex);
    // The thread has its own copy of the receiver but refers to rec, so it has to be joined before
    // the test ends.
    task = std::thread([&, receiver = receiver] { complete_teller_enrollment(rec.app, receiver, 5s); });
    // The two requests are the account listing and the pull for a1. Once both have arrived the
    // bank's part is over, so the silence over the next 500 ms points to the held lock and not to
    // a slow reply.
    ASSERT_TRUE(teller_.server().wait_for_requests(2, 10s));
    EXPECT_FALSE(rec.first(500ms).has_value());
  }
  // Joined only after the block has released the lock; joining inside it would deadlock, as the
  // task waits for that same mutex.
  task.join();
  EXPECT_EQ(rec.first(0ms)->second, json::Value({{"enrollment_id", "enr_ok"},
                                                  {"institution_name", "First Bank"},
                                                  {"success", true}}));
  EXPECT_TRUE(logs.contains("[Teller] Enrollment received: enr_ok"));
  EXPECT_FALSE(logs.contains("tok_hidden"));
  EXPECT_EQ(json::dump(rec.first(0ms)->second).find("tok_hidden"), std::string::npos);
}

TEST_F(EnrollmentCompletionSave, AFailedSaveReportsItsTextWithoutThePush) {
  const std::string key = read_key_file();
  // As the reply is prepared, the client key has already been used for the connection, so the
  // spoilt key file affects only the protection of the new token.
  teller_.server().on("GET", "/accounts", [&](const fakes::RecordedRequest&) {
    write_key_file("short");
    return fakes::FakeResponse::json(200, "[]");
  });
  EventRecorder rec;
  log::Capture logs;
  auto [sender, receiver] = platform::make_oneshot<TellerCallbackResult>();
  ASSERT_TRUE(sender.send({"enr_bad", "tok"}));
  std::optional<std::pair<std::string, json::Value>> event;
  std::thread task;
  {
    // Held meanwhile: the failure event still comes, so the push was not tried.
    std::lock_guard cloud(rec.app.cloud_state().mutex);
    task = std::thread([&, receiver = receiver] { complete_teller_enrollment(rec.app, receiver, 5s); });
    // If a push were tried it would block on the held mutex, and this wait would end empty after
    // ten seconds.
    event = rec.first(10s);
  }
  task.join();
  // Restored before the assertion below, which would leave the test early if no event came.
  write_key_file(key);
  ASSERT_TRUE(event.has_value());
  const std::string error = json::get_string(event->second, "error");
  EXPECT_TRUE(error.starts_with("DPAPI protect failed: ")) << error;
  EXPECT_EQ(event->second["success"], false);
  EXPECT_TRUE(logs.contains("[Teller] Failed to save enrollment: DPAPI protect failed: "));
}

}  // namespace
}  // namespace kiru::bank::testing
