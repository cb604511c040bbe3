/*
 * Fills the caller's registry with the bank commands, pairing each command's text with the
 * function of the same name. Both are template arguments, so they must be compile-time constants,
 * and a missing handler stops the build. A renamed function needs its text here considered
 * separately, since callers use the text.
 */
#include "bank/cached_dashboard.h"
#include "bank/commands.h"
#include "bank/dashboard.h"
#include "bank/enrollment_removal.h"
#include "bank/enrollment_listing.h"
#include "bank/institutions.h"
#include "commands/registry.h"

namespace kiru::bank {

void register_bank_commands(commands::Registry& r) {
  r.set<"teller_clear_credentials", &teller_clear_credentials>();
  r.set<"teller_get_accounts", &teller_get_accounts>();
  r.set<"teller_get_balance", &teller_get_balance>();
  r.set<"teller_get_dashboard", &teller_get_dashboard>();
  r.set<"teller_get_dashboard_cached", &teller_get_dashboard_cached>();
  r.set<"teller_has_credentials", &teller_has_credentials>();
  r.set<"teller_list_enrollments", &teller_list_enrollments>();
  r.set<"teller_list_institutions", &teller_list_institutions>();
  r.set<"teller_remove_enrollment", &teller_remove_enrollment>();
  r.set<"teller_save_credentials", &teller_save_credentials>();
  r.set<"teller_start_connect", &teller_start_connect>();
}

}  // namespace kiru::bank
