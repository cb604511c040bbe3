/*
 * Answers two page requests straight from the bank's API. Both take the same path: load the stored
 * credentials, build one client from their certificate and key, get a decrypted access token, send
 * the request and shape the result as JSON. They treat a failed request differently: the account
 * list turns it into a warning and goes on, while the balance command logs it and fails. Nothing
 * is kept between calls, so each call loads the credentials afresh.
 */
#include "bank/commands.h"

#include <utility>

#include "bank/client.h"
#include "bank/records.h"
#include "common/log.h"
#include "platform/protect.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::bank::accounts_commands"

namespace kiru::bank {
namespace {

json::Value account_item(const TellerAccount& a, const std::string& enrollment_id) {
  return json::Value{{"id", a.id},
                     {"name", a.name},
                     {"last_four", a.last_four},
                     {"type", a.type},
                     {"subtype", a.subtype},
                     {"institution", a.institution},
                     {"enrollment_id", enrollment_id}};
}

}  // namespace

Result<json::Value> teller_get_accounts() {
  auto creds = load_teller_credentials();
  if (!creds) return fail(std::move(creds.error()));
  auto client = build_teller_client(creds->cert_pem, creds->key_pem);
  if (!client) return fail(std::move(client.error()));

  json::Value accounts = json::Value::array();
  json::Value warnings = json::Value::array();
  // One enrollment at a time: the next request starts when the previous ended.
  for (const TellerEnrollment& e : creds->enrollments) {
    // A token that cannot be decrypted ends the command and drops the accounts gathered so far,
    // unlike a failed request below, which costs only its own enrollment.
    auto token = decrypt_enrollment_token(e.access_token_encrypted);
    if (!token) return fail(std::move(token.error()));
    auto fetched = fetch_accounts(*client, *token);
    if (!fetched) {
      std::string warning = fmt::format("{}: {}", e.institution_name, fetched.error());
      log::warn(LOG_TARGET, "[Teller] get_accounts error for {}", warning);
      // Moved only after the log line has used the text, since the string must not be read once it
      // has been handed to the list.
      warnings.push_back(std::move(warning));
      continue;
    }
    // The enrollment id comes from the loop and not from the account record, so each item carries
    // the id of the enrollment whose token listed it.
    for (const TellerAccount& a : *fetched) accounts.push_back(account_item(a, e.enrollment_id));
  }
  return json::Value{{"accounts", std::move(accounts)}, {"warnings", std::move(warnings)}};
}

Result<json::Value> teller_get_balance(std::string account_id) {
  auto creds = load_teller_credentials();
  if (!creds) {
    log::error(LOG_TARGET, "[Teller] load_creds failed for balance: {}", creds.error());
    return fail(std::move(creds.error()));
  }
  auto client = build_teller_client(creds->cert_pem, creds->key_pem);
  if (!client) {
    log::error(LOG_TARGET, "[Teller] mTLS client failed: {}", client.error());
    return fail(std::move(client.error()));
  }
  // The lookup searches the enrollments loaded above and yields the token already decrypted, ready
  // for the balance request.
  auto token = access_token_for_account(creds->enrollments, account_id);
  if (!token) {
    log::error(LOG_TARGET, "[Teller] token lookup failed for {}: {}", account_id, token.error());
    return fail(std::move(token.error()));
  }
  auto balance = fetch_account_balance(*client, *token, account_id);
  if (!balance) {
    log::error(LOG_TARGET, "[Teller] balance API failed for {}: {}", account_id, balance.error());
    return fail(std::move(balance.error()));
  }
  // The id asked for, whatever the bank's answer says.
  return json::Value{{"balance",
                      {{"account_id", account_id},
                       {"available", balance->available},
                       {"ledger", balance->ledger},
                       {"currency", balance->currency}}}};
}

}  // namespace kiru::bank

#undef LOG_TARGET
