// The bank connection's page commands and their registration. Each handler is
// one command of the table; the work they share lives in the other bank headers.
// Thread-safe.
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class AppHandle;
class Registry;
}  // namespace kiru::commands

namespace kiru::bank {

// {"accounts": [...], "warnings": [...]}: each enrollment's accounts as the bank
// lists them now, enrollment after enrollment in stored order, each item with the
// six account texts and its "enrollment_id". A failed account request of one
// enrollment adds the warning "{institution_name}: {error}" and the others go on.
// Errors: the credential load's, the client build's, a token that cannot be
// decrypted (the whole command fails).
Result<json::Value> teller_get_accounts();

// {"balance": {"account_id","available","ledger","currency"}} for the account,
// fetched with the token of the enrollment that lists it (or of the only one).
// Errors, each logged: the credential load's, the client build's, "No enrollment
// found for account_id: {}" (no request sent), the decrypt and request errors.
Result<json::Value> teller_get_balance(std::string account_id);

// Command: {"configured": bool, "app_id_preview": text or null}, from
// "teller.app_id" alone. Error: the vault's text.
Result<json::Value> teller_has_credentials();

// Command: clear_teller_credentials on the process vault.
Result<json::Value> teller_clear_credentials();

// Command: save_teller_credentials (zip_import.h) with the application's cloud
// session.
Result<json::Value> teller_save_credentials(std::string zip_path, std::string app_id,
                                            const commands::AppHandle& app);

// Command: starts a bank-link attempt (callback server, launcher page opened in
// the browser through the application's opener, background completion) and
// answers {"status":"connecting"} at once. Errors: the vault's text, "Teller
// credentials not configured. Import your teller.zip first.", "Failed to start
// callback server: {}", "Failed to open browser: {}".
Result<json::Value> teller_start_connect(const commands::AppHandle& app);

// Registers every bank command with the program's command registry.
void register_bank_commands(commands::Registry& r);

}  // namespace kiru::bank
