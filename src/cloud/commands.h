// The cloud account, marketplace and developer commands of the page. Each one
// that talks to the cloud takes the CloudState lock for its whole exchange; see
// register.cpp for the names.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
class AppHandle;
}
namespace kiru::relay {
struct RelayState;
}

namespace kiru::cloud {

struct CloudState;

void register_cloud_commands(commands::Registry& r);

// Account status and sign-out.
Result<json::Value> cloud_account_status(CloudState& state);
Result<json::Value> cloud_logout(CloudState& state, relay::RelayState& relay);

// Password sign-in, registration and e-mail verification: the session, its file
// and the user switch as one exchange under the lock. Result {"account":…,
// "status":"ok"} (register may answer {"email":…,"status":"verification_required"});
// error: the client's text or the service's message.
Result<json::Value> cloud_login(std::string email, std::string password, CloudState& state,
                                relay::RelayState& relay);
Result<json::Value> cloud_register(std::string email, std::string password,
                                   std::string display_name, CloudState& state,
                                   relay::RelayState& relay);
Result<json::Value> cloud_verify_email(std::string email, std::string code, CloudState& state,
                                       relay::RelayState& relay);

// Codes and password reset: no token, the session untouched; {"status":"ok"} on
// any 2xx, else the service's message.
Result<json::Value> cloud_resend_code(std::string email, std::string purpose, CloudState& state);
Result<json::Value> cloud_forgot_password(std::string email, CloudState& state);
Result<json::Value> cloud_reset_password(std::string email, std::string code,
                                         std::string new_password, CloudState& state);

// Marketplace relays. Each sends one request under the lock and answers the
// reply's JSON whatever its status (a body that is not JSON: "error decoding
// response body"). The three reads need no sign-in; `sort`, `page` and the
// review's `skill_id` are accepted and not sent.
Result<json::Value> marketplace_search(std::optional<std::string> query,
                                       std::optional<std::string> category,
                                       std::optional<std::string> sort,
                                       std::optional<uint32_t> page, CloudState& state);
Result<json::Value> marketplace_listing_detail(std::string listing_id, CloudState& state);
Result<json::Value> marketplace_reviews(std::string listing_id, std::optional<std::string> sort,
                                        CloudState& state);
Result<json::Value> marketplace_submit_review(std::string skill_id, std::string listing_id,
                                              uint8_t rating, std::optional<std::string> comment,
                                              CloudState& state);
// Fixed local answers, no I/O: {"plugins": [], "stub": true} and
// {"installed": false, "name": id, "skill_id": id}.
Result<json::Value> marketplace_get_installed();
Result<json::Value> install_featured_skill(std::string skill_id);
Result<json::Value> marketplace_purchased(CloudState& state);
// Checkout: the reply on 2xx; else the reply's "detail" or "error" text, or the
// whole reply as compact JSON. The price is never sent.
Result<json::Value> marketplace_purchase(std::string listing_id, std::string skill_id,
                                         std::optional<int64_t> price_cents, CloudState& state);
Result<json::Value> marketplace_install(std::string skill_id, CloudState& state);
// Always "marketplace uninstall not yet implemented"; no lock, no request.
Result<json::Value> marketplace_uninstall(std::string skill_id);

// Developer relays, all signed in: the reply on 2xx, else the reply's "detail"
// (and for the three payout commands "error") text or the command's fallback.
Result<json::Value> dev_delete_listing(std::string listing_id, CloudState& state);
Result<json::Value> dev_delete_submission(std::string submission_id, CloudState& state);
// Also fails a 2xx reply without a usable "url".
Result<json::Value> connect_onboard(CloudState& state);
Result<json::Value> connect_refresh(CloudState& state);
Result<json::Value> connect_balance(CloudState& state);

// Browser sign-in: starts the attempt (state, callback server, browser, the
// waiting task) and answers {"status":"connecting"}; the outcome reaches the page
// as the event "cloud_oauth_complete". Error: "Failed to start callback server: …".
Result<json::Value> cloud_oauth_start(std::string provider, CloudState& state,
                                      const commands::AppHandle& app);
// Verifies tokens the page hands over directly: the verification's value, or its
// message as the error.
Result<json::Value> cloud_oauth_login(std::string access_token, std::string refresh_token,
                                      CloudState& state, relay::RelayState& relay);

}  // namespace kiru::cloud
