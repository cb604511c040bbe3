// The current balance of each linked bank account as one signed number, debts
// negative, for the forecast simulator. Reads the vault and asks the bank; changes
// nothing. Thread-safe.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kiru::bank {

using SignedBalance = std::pair<std::string, double>;  // (account id, amount)

// One pair per stored account (or per account whose id is in `account_ids`), by
// enrollment then account in stored order, requests one at a time. The amount is
// the "available" text read strictly (unreadable: 0), made negative (sign bit set)
// when the stored type is exactly "credit". A failed request logs "Balance fetch
// failed for {}: {}" and leaves the account out. Errors: the credential load's,
// "Failed to build mTLS client: {}" around the builder's text, and any token that
// cannot be decrypted (wanted accounts or not).
Result<std::vector<SignedBalance>> fetch_signed_balances(
    const std::optional<std::vector<std::string>>& account_ids);

}  // namespace kiru::bank
