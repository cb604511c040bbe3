/*
 * Moves the household document to and from one cloud path. Both directions share
 * household_exchange, which checks the token, sends once, then judges the status before it looks
 * at the body; they differ in method, body and the word put into the error text.
 */
#include "cloud/household_sync.h"

#include <optional>
#include <string>
#include <utility>

#include "cloud/client.h"
#include "common/text.h"

namespace kiru::cloud {
namespace {

Result<json::Value> household_exchange(const CloudSession& session, const char* method,
                                       std::optional<json::Value> body, const char* failed) {
  auto token = require_auth_token(session);
  if (!token) return fail(std::move(token.error()));
  auto res = send_cloud(session, {method, "/api/v1/household/sync", std::move(body),
                                  std::move(*token), std::nullopt, std::nullopt});
  if (!res) return fail(res.error().message);
  if (!res->is_success()) {
    return failf("Household sync {} failed ({}): {}", failed, res->status_text(),
                 text::quoted_excerpt(error_body_text(*res)));
  }
  auto reply = res->json();
  // A 2xx reply has done its work even when its body is no JSON, so such a body becomes null and
  // not an error.
  return reply ? std::move(*reply) : json::Value(nullptr);
}

}  // namespace

Result<json::Value> push_household_sync(const CloudSession& session, const json::Value& document) {
  return household_exchange(session, "POST", document, "push");
}

Result<json::Value> pull_household_sync(const CloudSession& session) {
  return household_exchange(session, "GET", std::nullopt, "pull");
}

}  // namespace kiru::cloud
