/*
 * Binds the text names of the cloud, marketplace, payment and vault commands to the functions that
 * carry them out. One call fills the given registry; no command runs here and no state is kept, so
 * the registry is the only thing changed. The handlers themselves are declared in the included
 * command headers.
 */
#include "cloud/commands.h"
#include "cloud/vault_sync_commands.h"
#include "cloud/vault_sync_key.h"
#include "commands/registry.h"

namespace kiru::cloud {

// Name and function are both template arguments, fixed at compile time. A misspelled function
// stops the build, but a misspelled name still compiles and registers the command under the wrong
// text. Each name appears once in this list.
void register_cloud_commands(commands::Registry& r) {
  r.set<"cloud_account_status", &cloud_account_status>();
  r.set<"cloud_logout", &cloud_logout>();
  r.set<"cloud_login", &cloud_login>();
  r.set<"cloud_register", &cloud_register>();
  r.set<"cloud_verify_email", &cloud_verify_email>();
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

  // The vault commands keep the same pattern: the registered text equals the function's own name,
  // so a rename has to change both halves of the line.
  r.set<"vault_has_key", &vault_has_key>();
  r.set<"vault_generate_key", &vault_generate_key>();
  r.set<"vault_ensure_key", &vault_ensure_key>();
  r.set<"vault_get_key_display", &vault_get_key_display>();
  r.set<"vault_sync_push", &vault_sync_push>();
  r.set<"vault_sync_pull", &vault_sync_pull>();
  r.set<"vault_sync_auto_pull", &vault_sync_auto_pull>();
  r.set<"vault_sync_backfill", &vault_sync_backfill>();
  r.set<"vault_sync_delete", &vault_sync_delete>();
  r.set<"vault_sync_status", &vault_sync_status>();
}

}  // namespace kiru::cloud
