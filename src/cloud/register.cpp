#include "cloud/cloud_state.h"
#include "cloud/commands.h"
#include "relay/relay_state.h"
#include "commands/registry.h"

namespace kiru::cloud {
namespace {

// The sign-in commands take the session; the relay they may have to stop is the
// one registered beside it.
template <class... Args, class... Rest>
Result<json::Value> with_relay(Result<json::Value> (*fn)(Rest...), CloudState& state,
                               Args&&... args) {
  std::shared_ptr<relay::RelayState> relay = state.relay.lock();
  relay::RelayState none;
  return fn(std::forward<Args>(args)..., state, relay ? *relay : none);
}

Result<json::Value> login_command(std::string email, std::string password, CloudState& state) {
  return with_relay(&cloud_login, state, std::move(email), std::move(password));
}

Result<json::Value> register_command(std::string email, std::string password,
                                     std::string display_name, CloudState& state) {
  return with_relay(&cloud_register, state, std::move(email), std::move(password),
                    std::move(display_name));
}

Result<json::Value> verify_email_command(std::string email, std::string code, CloudState& state) {
  return with_relay(&cloud_verify_email, state, std::move(email), std::move(code));
}

}  // namespace

void register_cloud_commands(commands::Registry& r) {
  r.set<"cloud_account_status", &cloud_account_status>();
  r.set<"cloud_logout", &cloud_logout>();
  r.set<"cloud_login", &login_command>();
  r.set<"cloud_register", &register_command>();
  r.set<"cloud_verify_email", &verify_email_command>();
  r.set<"cloud_resend_code", &cloud_resend_code>();
  r.set<"cloud_forgot_password", &cloud_forgot_password>();
  r.set<"cloud_reset_password", &cloud_reset_password>();

  r.set<"marketplace_search", &marketplace_search>();
  r.set<"marketplace_listing_detail", &marketplace_listing_detail>();
  r.set<"marketplace_reviews", &marketplace_reviews>();
  r.set<"marketplace_submit_review", &marketplace_submit_review>();
  r.set<"marketplace_get_installed", &marketplace_get_installed>();
  r.set<"install_featured_skill", &install_featured_skill>();
  r.set<"marketplace_purchased", &marketplace_purchased>();
  r.set<"marketplace_purchase", &marketplace_purchase>();
  r.set<"marketplace_install", &marketplace_install>();
  r.set<"marketplace_uninstall", &marketplace_uninstall>();
  r.set<"dev_delete_listing", &dev_delete_listing>();
  r.set<"dev_delete_submission", &dev_delete_submission>();
  r.set<"connect_onboard", &connect_onboard>();
  r.set<"connect_refresh", &connect_refresh>();
  r.set<"connect_balance", &connect_balance>();
  r.set<"cloud_oauth_start", &cloud_oauth_start>();
  r.set<"cloud_oauth_login", &cloud_oauth_login>();
}

}  // namespace kiru::cloud
