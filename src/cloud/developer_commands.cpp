// The developer relays: deleting listings and submissions, and the payout
// account's onboarding, status refresh and balance. Each is one authenticated
// request whose reply reaches the page unchanged, or becomes an error text when
// the service refuses.
#include <string>
#include <string_view>

#include "cloud/commands.h"
#include "cloud/json_exchange.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/http.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::cloud::developer_commands"

namespace kiru::cloud {
namespace {

struct DeveloperCall {
  const char* method;
  std::string path;
  bool empty_object_body;
  bool reads_error;  // a refusal's "error" is read after its "detail"
  const char* fallback;
};

// A refusal's text: the first error member the command reads, when it is a text.
Result<json::Value> judged(const DeveloperCall& call, JsonReply reply) {
  if (reply.is_success()) return std::move(reply.body);
  auto text = call.reads_error ? first_member_text(reply.body, {"detail", "error"})
                               : first_member_text(reply.body, {"detail"});
  return fail(text ? std::move(*text) : std::string(call.fallback));
}

Result<JsonReply> developer_exchange(CloudState& state, const DeveloperCall& call) {
  CloudRequest request;
  request.method = call.method;
  request.path = call.path;
  if (call.empty_object_body) request.body = json::Value::object();
  return exchange_json(state, std::move(request), true);
}

Result<json::Value> developer_request(CloudState& state, const DeveloperCall& call) {
  auto reply = developer_exchange(state, call);
  if (!reply) return fail(std::move(reply.error()));
  return judged(call, std::move(*reply));
}

std::string one_segment(std::string_view prefix, const std::string& id) {
  return std::string(prefix) + platform::http::percent_encode_path_segment(id);
}

}  // namespace

Result<json::Value> dev_delete_listing(std::string listing_id, CloudState& state) {
  return developer_request(state, {"DELETE", one_segment("/developer/listings/", listing_id),
                                   false, false, "Delete failed"});
}

Result<json::Value> dev_delete_submission(std::string submission_id, CloudState& state) {
  return developer_request(state, {"DELETE", one_segment("/developer/submissions/", submission_id),
                                   false, false, "Delete failed"});
}

Result<json::Value> connect_onboard(CloudState& state) {
  const DeveloperCall call{"POST", "/developer/stripe/onboard", true, true,
                           "Failed to start Stripe Connect onboarding"};
  auto reply = developer_exchange(state, call);
  if (!reply) return fail(std::move(reply.error()));
  // The body holds the account's onboarding link: only the status is logged.
  log::info(LOG_TARGET, "[connect_onboard] status={}", platform::http::status_text(reply->status));
  if (reply->is_success()) {
    const json::Value* url = json::find(reply->body, "url");
    if (url == nullptr || url->is_null() || *url == "") {
      return failf("Stripe returned no onboarding URL. Server response: {}", text::quoted_excerpt(json::dump(reply->body)));
    }
  }
  return judged(call, std::move(*reply));
}

Result<json::Value> connect_refresh(CloudState& state) {
  return developer_request(state, {"POST", "/connect/refresh", true, true,
                                   "Failed to refresh Connect status"});
}

Result<json::Value> connect_balance(CloudState& state) {
  return developer_request(state, {"GET", "/developer/balance", false, true,
                                   "Failed to fetch balance"});
}

}  // namespace kiru::cloud

#undef LOG_TARGET
