/*
 * Works through the start-up steps in order on the caller's thread; the saved session is put into
 * the CloudState before app.manage takes it over, so commands do not find a registered state with
 * an unrestored session.
 */
#include "shell/offline_setup.h"

#include <memory>

#include "bank/bills_refresh.h"
#include "cloud/cloud_state.h"
#include "planning/bills/bills_calendar.h"
#include "platform/data_dir.h"
#include "relay/relay_state.h"
#include "vault/migration.h"

namespace kiru::shell {

void run_offline_setup(const commands::AppHandle& app) {
  platform::user_data_dir();
  vault::migrate_legacy_vault_json();
  bank::set_bills_refresh(planning::generate_recurring_bill_events);
  auto relay = std::make_shared<relay::RelayState>();
  auto cloud = std::make_shared<cloud::CloudState>();
  cloud->session = cloud::restore_cloud_state();
  app.manage(std::move(cloud));
  app.manage(std::move(relay));
}

}  // namespace kiru::shell
