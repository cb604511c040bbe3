// The marketplace relays: browsing, reviews, purchases, checkout and install.
// The service's replies reach the page as they came; only a refused checkout is
// turned into an error text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/commands.h"
#include "cloud/json_exchange.h"
#include "platform/http.h"

namespace kiru::cloud {
namespace {

namespace http = platform::http;

// Passes on the body whatever the status, so a 404 whose body is JSON comes back as a value and
// the page has to read the refusal out of it. Errors are left for what exchange_json itself
// reports: a missing token, a failed send, a body that is not JSON.
Result<json::Value> marketplace_request(CloudState& state, CloudRequest request, bool with_token) {
  auto reply = exchange_json(state, std::move(request), with_token);
  if (!reply) return fail(std::move(reply.error()));
  return std::move(reply->body);
}

// The three trailing fields stay unset. The bearer is among them: exchange_json fills it in under
// the lock when the command asks for a token.
CloudRequest marketplace_call(std::string method, std::string path,
                              std::optional<json::Value> body = std::nullopt) {
  return {std::move(method), std::move(path), std::move(body), std::nullopt, std::nullopt,
          std::nullopt};
}

// The id comes from the page, so it is encoded as one segment: a slash in it cannot lead to
// another path.
std::string listing_path(const std::string& listing_id) {
  return "/marketplace/listings/" + http::percent_encode_path_segment(listing_id);
}

}  // namespace

Result<json::Value> marketplace_search(std::optional<std::string> query,
                                       std::optional<std::string> category,
                                       std::optional<std::string> /*sort*/,
                                       std::optional<uint32_t> /*page*/, CloudState& state) {
  std::vector<std::string> params;
  // An absent text is left out, while an empty one is still sent as "q=".
  if (query) params.push_back("q=" + http::percent_encode(*query));
  if (category) params.push_back("category=" + http::percent_encode(*category));
  std::string path = "/marketplace/search";
  // The first parameter gets the question mark and a later one the ampersand: "tea" and "food"
  // give /marketplace/search?q=tea&category=food, a category alone gives ?category=food, and
  // neither leaves the bare path.
  for (size_t i = 0; i < params.size(); ++i) path += (i == 0 ? "?" : "&") + params[i];
  return marketplace_request(state, marketplace_call("GET", std::move(path)), false);
}

Result<json::Value> marketplace_listing_detail(std::string listing_id, CloudState& state) {
  return marketplace_request(state, marketplace_call("GET", listing_path(listing_id)), false);
}

Result<json::Value> marketplace_reviews(std::string listing_id, std::optional<std::string> /*sort*/,
                                        CloudState& state) {
  return marketplace_request(state, marketplace_call("GET", listing_path(listing_id) + "/reviews"),
                             false);
}

Result<json::Value> marketplace_submit_review(std::string /*skill_id*/, std::string listing_id,
                                              uint8_t rating, std::optional<std::string> comment,
                                              CloudState& state) {
  // An absent comment is sent as an explicit null, so the body has both members in every review.
  json::Value body = {{"comment", comment ? json::Value(*comment) : json::Value(nullptr)},
                      {"rating", rating}};
  return marketplace_request(
      state, marketplace_call("POST", listing_path(listing_id) + "/reviews", std::move(body)), true);
}

Result<json::Value> marketplace_get_installed() {
  return json::Value{{"plugins", json::Value::array()}, {"stub", true}};
}

Result<json::Value> install_featured_skill(std::string skill_id) {
  return json::Value{{"installed", false}, {"name", skill_id}, {"skill_id", skill_id}};
}

// Purchases belong to an account, so the session's token goes along; without one the call ends
// before anything is sent.
Result<json::Value> marketplace_purchased(CloudState& state) {
  return marketplace_request(state, marketplace_call("GET", "/marketplace/purchases"), true);
}

Result<json::Value> marketplace_purchase(std::string listing_id, std::string skill_id,
                                         std::optional<int64_t> /*price_cents*/,
                                         CloudState& state) {
  // The price is the service's to know: it is never sent.
  auto reply = exchange_json(
      state,
      marketplace_call("POST", "/marketplace/checkout",
                       json::Value{{"listing_id", std::move(listing_id)},
                                   {"skill_id", std::move(skill_id)}}),
      true);
  if (!reply) return fail(std::move(reply.error()));
  if (reply->is_success()) return std::move(reply->body);
  // The refusal's wording is taken from "detail", then "error": {"error": "sold out"} gives "sold
  // out". A reply with neither, or whose first one found is not a text, is shown whole as JSON.
  auto text = first_member_text(reply->body, {"detail", "error"});
  return fail(text ? std::move(*text) : json::dump(reply->body));
}

Result<json::Value> marketplace_install(std::string skill_id, CloudState& state) {
  // The service's reply is the answer whatever its status.
  return marketplace_request(
      state,
      marketplace_call("POST", "/marketplace/install",
                       json::Value{{"listing_id", std::move(skill_id)}}),
      true);
}

Result<json::Value> marketplace_uninstall(std::string /*skill_id*/) {
  return fail("marketplace uninstall not yet implemented");
}

}  // namespace kiru::cloud
