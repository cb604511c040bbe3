/*
 * Loads the stored credentials, builds one client for the whole run and asks it for each wanted
 * account's balance, one after another. Credential, client and token failures end the call, while
 * a failed balance request costs only that account. Results keep the stored order and are not
 * merged by id.
 */
#include "bank/signed_balances.h"

#include <algorithm>
#include <cmath>

#include "bank/client.h"
#include "bank/records.h"
#include "common/log.h"
#include "common/numbers.h"
#include "platform/protect.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::bank::signed_balances"

namespace kiru::bank {
namespace {

bool wanted(const std::optional<std::vector<std::string>>& ids, const std::string& id) {
  // No list means every account is wanted; a list that is present but empty means none.
  return !ids || std::find(ids->begin(), ids->end(), id) != ids->end();
}

}  // namespace

Result<std::vector<SignedBalance>> fetch_signed_balances(
    const std::optional<std::vector<std::string>>& account_ids) {
  auto creds = load_teller_credentials();
  if (!creds) return fail(std::move(creds.error()));
  auto client = build_teller_client(creds->cert_pem, creds->key_pem);
  if (!client) return failf("Failed to build mTLS client: {}", client.error());

  std::vector<SignedBalance> out;
  for (const TellerEnrollment& e : creds->enrollments) {
    // Decrypted even when none of its accounts is wanted: a bad token fails the call.
    auto token = decrypt_enrollment_token(e.access_token_encrypted);
    if (!token) return fail(std::move(token.error()));
    for (const TellerAccount& a : e.accounts) {
      if (!wanted(account_ids, a.id)) continue;
      auto balance = fetch_account_balance(*client, *token, a.id);
      if (!balance) {
        log::warn(LOG_TARGET, "Balance fetch failed for {}: {}", a.id, balance.error());
        continue;
      }
      double amount = numbers::read_amount(balance->available);
      // Sets the sign instead of flipping it: 12.5 and -12.5 both become -12.5, and 0 becomes
      // -0.0. Negating would turn an already negative amount positive.
      if (a.type == "credit") amount = std::copysign(amount, -1.0);
      out.emplace_back(a.id, amount);
    }
  }
  return out;
}

}  // namespace kiru::bank

#undef LOG_TARGET
