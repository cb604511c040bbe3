// The exchange behind the page's marketplace and developer commands: one cloud
// request under the CloudState lock whose reply body is read as JSON whatever its
// status. Takes the lock itself; blocking.
#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::cloud {

struct CloudState;

struct JsonReply {
  int status = 0;
  json::Value body;
  bool is_success() const { return status >= 200 && status <= 299; }
};

// Takes the lock, adds the session's token when `with_token` (none: "Not logged
// in — please sign in first.", nothing sent), sends once and parses the body.
// Error: the client's text; a body that is not JSON, empty included, is "error
// decoding response body". The lock is released on every path.
Result<JsonReply> exchange_json(CloudState& state, CloudRequest request, bool with_token);

// The text of the first of `keys` that the reply object holds; none when that
// member is not a text, when it holds none of them, or when it is no object.
std::optional<std::string> first_member_text(const json::Value& reply,
                                             std::initializer_list<std::string_view> keys);

}  // namespace kiru::cloud
