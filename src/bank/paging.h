// An account's transactions fetched from the bank page by page, keeping only the
// records the caller does not know yet, their conversion into store rows, and the
// per-account step of the hourly sync. Thread-safe: calls for many accounts may
// run at once over one client; each call owns its state.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bank/client.h"
#include "common/json.h"
#include "common/result.h"
#include "store/transactions.h"

namespace kiru::bank {

// Records asked for per page; a page this full may have a successor.
inline constexpr size_t PAGE_SIZE = 250;

// One transaction as the bank sends it; members that are not JSON strings give
// the defaults ("0" for the amount, empty otherwise).
struct BankTransaction {
  std::string id;
  std::string amount;
  std::string date;
  std::string description;
  std::string category;           // details.category
  std::string counterparty_name;  // details.counterparty.name
  std::string type;
  std::string status;
  std::string account_id;  // the account the page was fetched for

  bool operator==(const BankTransaction&) const = default;
};

// One record per element, same order; an element that is not an object gives
// defaults with the account id.
std::vector<BankTransaction> parse_bank_transactions(const json::Value& elements,
                                                     std::string_view account_id);

// The store row of one record: source "teller", not excluded, no override.
store::CachedTransaction bank_transaction_to_cache_row(const BankTransaction& tx);
std::vector<store::CachedTransaction> to_cached_transactions(const std::vector<BankTransaction>& txs);

// The account's records whose ids are neither in `known_ids` nor on an earlier
// page of this run, in the order served. Pages of PAGE_SIZE, each after the last
// id of the one before; stops at an empty or short page or a page with nothing
// new. Logs "[Teller][perf] …" lines at debug level. Error: the first failed
// page's text; nothing of the earlier pages is returned then.
Result<std::vector<BankTransaction>> sync_account_transactions(
    const TellerClient& client, std::string_view access_token, std::string_view account_id,
    const std::unordered_set<std::string>& known_ids);

// The hourly timer's step for one account: fetches what the store lacks, adds
// the number of new rows to `counter` in one atomic addition and upserts them.
// A failure is logged as "[Timer] Failed to sync {}: {}" and adds nothing.
void hourly_sync_account(std::string_view account_id, std::string_view access_token,
                         const TellerClient& client, std::atomic<uint64_t>& counter);

}  // namespace kiru::bank
