// The commands that ask the bank-data API directly, without the local store: the
// accounts of every linked connection and the balance of one account. Neither
// reads or writes the store nor changes the vault. Thread-safe.
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::shell {
class Registry;
}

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

// Registers the account, balance, enrollment-listing and credential commands.
void register_bank_account_commands(shell::Registry& r);

}  // namespace kiru::bank
