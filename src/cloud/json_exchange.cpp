/*
 * Sends one cloud request and hands back status and parsed body together, so a 404 with a JSON
 * body is still a value here and the caller judges the status; first_member_text then picks a
 * refusal's wording.
 */
#include "cloud/json_exchange.h"

#include <mutex>
#include <utility>

#include "cloud/cloud_state.h"

namespace kiru::cloud {

Result<JsonReply> exchange_json(CloudState& state, CloudRequest request, bool with_token) {
  std::lock_guard lock(state.mutex);
  if (with_token) {
    auto token = require_auth_token(state.session);
    if (!token) return fail(std::move(token.error()));
    request.bearer = std::move(*token);
  }
  auto res = send_cloud(state.session, request);
  if (!res) return fail(res.error().message);
  auto body = res->json();
  if (!body) return fail(body.error().message);
  return JsonReply{res->status(), std::move(*body)};
}

std::optional<std::string> first_member_text(const json::Value& reply,
                                             std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const json::Value* member = json::find(reply, key);
    if (member == nullptr) continue;
    // A member of another type ends the search: {"detail": 7, "error": "busy"} gives none, not
    // "busy".
    if (!member->is_string()) return std::nullopt;
    return member->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace kiru::cloud
