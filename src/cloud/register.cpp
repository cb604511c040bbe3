#include "cloud/commands.h"
#include "commands/registry.h"

namespace kiru::cloud {

void register_cloud_commands(commands::Registry& r) {
  r.set<"cloud_account_status", &cloud_account_status>();
  r.set<"cloud_logout", &cloud_logout>();
  r.set<"cloud_login", &cloud_login>();
  r.set<"cloud_register", &cloud_register>();
  r.set<"cloud_verify_email", &cloud_verify_email>();
  r.set<"cloud_resend_code", &cloud_resend_code>();
  r.set<"cloud_forgot_password", &cloud_forgot_password>();
  r.set<"cloud_reset_password", &cloud_reset_password>();
}

}  // namespace kiru::cloud
