#include "bank/enrollment_save.h"

#include <vector>

#include "bank/client.h"
#include "bank/paging.h"
#include "bank/records.h"
#include "common/base64.h"
#include "common/log.h"
#include "platform/protect.h"
#include "store/store_error.h"
#include "store/transactions.h"
#include "vault/enrollment_lock.h"
#include "vault/vault_store.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::bank::enrollment_save"

namespace kiru::bank {
namespace {

// Writes `entry` into the stored list, under the list lock so that a concurrent
// save or removal is neither lost nor undone.
Status store_enrollment_entry(std::string_view enrollment_id, json::Value entry) {
  auto lock = vault::lock_enrollment_list();
  auto stored = vault::vault_entry_get(KEY_ENROLLMENTS);
  if (!stored) return fail(std::move(stored.error()));
  json::Value list = json::Value::array();
  if (stored->has_value()) {
    auto parsed = parse_enrollment_list(**stored);
    if (!parsed) return fail(std::move(parsed.error()));
    list = std::move(*parsed);
  }
  remove_enrollment_entry(list, enrollment_id);
  list.push_back(std::move(entry));
  std::vector<json::Value> entries(list.begin(), list.end());
  return save_enrollments(entries);
}

void pull_first_transactions(const TellerClient& client, std::string_view access_token,
                             const std::string& account_id) {
  try {
    auto known = store::get_account_tx_ids(account_id);
    auto records = sync_account_transactions(client, access_token, account_id, known);
    if (!records) {
      log::warn(LOG_TARGET, "[Teller] Failed to auto-sync transactions for {}: {}", account_id,
                records.error());
      return;
    }
    if (records->empty()) return;
    auto rows = to_cached_transactions(*records);
    store::upsert_transactions(rows);
    log::info(LOG_TARGET, "[Teller] Auto-synced {} new transactions for account {}", rows.size(),
              account_id);
  } catch (const store::StoreError& e) {
    log::warn(LOG_TARGET, "[Teller] Failed to auto-sync transactions for {}: {}", account_id,
              e.what());
  }
}

}  // namespace

void remove_enrollment_entry(json::Value& list, std::string_view enrollment_id) {
  if (!list.is_array()) return;
  json::Value kept = json::Value::array();
  for (json::Value& entry : list) {
    const json::Value* id = json::find(entry, "enrollment_id");
    if (id && id->is_string() && id->get_ref<const std::string&>() == enrollment_id) continue;
    kept.push_back(std::move(entry));
  }
  list = std::move(kept);
}

Result<std::string> save_enrollment_and_sync(const TellerCallbackResult& callback) {
  auto creds = load_teller_credentials();
  if (!creds) return fail(std::move(creds.error()));
  auto client = build_teller_client(creds->cert_pem, creds->key_pem);
  if (!client) return fail(std::move(client.error()));
  auto accounts = fetch_accounts(*client, callback.access_token);
  if (!accounts) return fail(std::move(accounts.error()));

  std::string institution =
      accounts->empty() ? std::string(UNKNOWN_BANK) : accounts->front().institution;

  auto blob = platform::dpapi_protect(callback.access_token);
  if (!blob) return failf("DPAPI protect failed: {}", blob.error());
  json::Value account_list = json::Value::array();
  for (json::Value& a : accounts_to_json(*accounts)) account_list.push_back(std::move(a));
  json::Value entry{{"access_token_encrypted", base64::encode(*blob)},
                    {"accounts", std::move(account_list)},
                    {"enrollment_id", callback.enrollment_id},
                    {"institution_name", institution}};

  if (auto stored = store_enrollment_entry(callback.enrollment_id, std::move(entry)); !stored) {
    return fail(std::move(stored.error()));
  }

  for (const TellerAccount& account : *accounts) {
    pull_first_transactions(*client, callback.access_token, account.id);
  }
  return institution;
}

}  // namespace kiru::bank

#undef LOG_TARGET
