// The cloud account commands of the page. Each takes the CloudState lock for its
// whole exchange; see register.cpp for the names.
#pragma once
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

// Browser sign-in: starts the attempt (state, callback server, browser, the
// waiting task) and answers {"status":"connecting"}; the outcome reaches the page
// as the event "cloud_oauth_complete". Error: "Failed to start callback server: …".
Result<json::Value> cloud_oauth_start(std::string provider, CloudState& state,
                                      const commands::AppHandle& app);
// Verifies tokens the page hands over directly: the verification's value, or its
// message as the error.
Result<json::Value> cloud_oauth_login(std::string access_token, std::string refresh_token,
                                      CloudState& state);

}  // namespace kiru::cloud
