// The live dashboard: every linked account with its balance fetched now and
// every transaction, fresh and stored, with the category the user sees. One call
// loads all accounts at once over one client, stores what is new, settles the
// categories (writing back the ones that changed), stores the accounts and
// today's balances and refreshes the bills calendar. Thread-safe: calls keep
// nothing between them; the store and the vault serialise their own work.
#pragma once
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "bank/client.h"
#include "bank/dashboard_rows.h"
#include "bank/paging.h"
#include "bank/records.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Reply;
}

namespace kiru::bank {

// What loading one account gave; each request's failure is kept in place.
struct DashboardAccountResult {
  TellerAccount account;
  std::string enrollment_id;
  std::string institution_name;
  Result<TellerBalance> balance;
  std::unordered_set<std::string> cached_ids;  // stored before the load
  Result<std::vector<BankTransaction>> transactions;  // the new ones only
};

// Reads the account's stored ids, then fetches its balance and its new
// transactions at the same time. Never fails as a whole.
DashboardAccountResult load_dashboard_account(std::shared_ptr<const TellerClient> client,
                                              std::string token, TellerAccount account,
                                              std::string enrollment_id,
                                              std::string institution_name);

// {"accounts", "failed_accounts", "transactions"}: the account items with live
// (or, when the balance failed, cached and `balance_stale`) balances, the failed
// items (a token that does not decrypt fails all its accounts as "Session
// expired: {}"), and the rows newest first. Errors, nothing written: the
// credential load's text, the client build's. After those every problem lands
// in the failed items or the log.
Result<json::Value> load_live_dashboard();

// The assembly over loaded records: drops pending records with a posted twin,
// settles each category (the user's override, else the merchant's sign-corrected
// category, else "Uncategorized"), writes back merchant categories that differ
// from the stored ones in one call, and gives the rows newest first.
// `account_items` give the account types. The rows take the records' texts.
DashboardRows settle_dashboard_transactions(std::vector<BankTransaction> txs,
                                            const std::vector<json::Value>& account_items);

// Command: load_live_dashboard, its value written straight to text.
Result<commands::Reply> teller_get_dashboard();

}  // namespace kiru::bank
