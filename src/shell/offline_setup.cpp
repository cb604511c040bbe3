#include "shell/offline_setup.h"

#include <memory>

#include "cloud/cloud_state.h"
#include "platform/data_dir.h"
#include "relay/relay_state.h"
#include "vault/migration.h"

namespace kiru::shell {

void run_offline_setup(const commands::AppHandle& app) {
  platform::user_data_dir();
  vault::migrate_legacy_vault_json();
  // The cloud session restore fills this state once the cloud subsystem has it.
  app.manage(std::make_shared<cloud::CloudState>());
  app.manage(std::make_shared<relay::RelayState>());
}

}  // namespace kiru::shell
