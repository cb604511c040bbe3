// The phone's command set behind a real relay session and the fake relay: replies
// carry the dispatcher's value inside `data`.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "mobile/relay_commands.h"
#include "relay/session_fixture.h"

namespace kiru::mobile {
namespace {

using namespace std::chrono_literals;

class RelayCommandSession : public relay::testing::RelaySessionTest {};

TEST_F(RelayCommandSession, JobsUnknownNamesAndAThrowingCall) {
  RelayCalls calls = default_relay_calls();
  calls.insights = []() -> Result<json::Value> { throw std::runtime_error("insights broke"); };
  answer_with([calls](const std::string& cmd, const json::Value& params) {
    return dispatch_relay_command(cmd, params, calls);
  });
  connect_session();
  fake_.send_text(
      R"({"req_id":"r1","cmd":"job_create","params":{"name":"Daily","instruction":"What did I spend today?","cron":"0 9 * * *"}})");
  ASSERT_TRUE(fake_.wait_texts(2, 10s));
  fake_.send_text(R"({"req_id":"r2","cmd":"job_list"})");
  ASSERT_TRUE(fake_.wait_texts(3, 10s));
  fake_.send_text(R"({"req_id":"r3","cmd":"nope"})");
  ASSERT_TRUE(fake_.wait_texts(4, 10s));
  fake_.send_text(R"({"req_id":"r4","cmd":"finance_insights"})");
  ASSERT_TRUE(fake_.wait_texts(5, 10s));

  const auto sent = sent_after_hello();
  ASSERT_EQ(sent.size(), 4u);
  // schedule_to_value's keys in byte order, inside data.
  EXPECT_TRUE(sent[1].starts_with(R"({"data":[{"created_at":")")) << sent[1];
  EXPECT_NE(sent[1].find(R"("instruction":"What did I spend today?","last_runs":[],"name":"Daily",)"), std::string::npos)
      << sent[1];
  EXPECT_TRUE(sent[1].ends_with(R"(}],"error":null,"req_id":"r2"})")) << sent[1];
  EXPECT_EQ(sent[2], R"({"data":{"error":"unknown_command: nope"},"error":null,"req_id":"r3"})");
  EXPECT_EQ(sent[3], R"({"data":{"error":"dispatch_cancelled"},"error":null,"req_id":"r4"})");
}

}  // namespace
}  // namespace kiru::mobile
