/*
 * Passes the import of bank credentials on to save_teller_credentials, adding the cloud state
 * taken from the application handle.
 */
#include "bank/commands.h"

#include "bank/zip_import.h"
#include "commands/app_handle.h"

namespace kiru::bank {

Result<json::Value> teller_save_credentials(std::string zip_path, std::string app_id,
                                            const commands::AppHandle& app) {
  return save_teller_credentials(zip_path, app_id, app.cloud_state());
}

}  // namespace kiru::bank
