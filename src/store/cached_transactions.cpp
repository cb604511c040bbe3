#include "store/cached_transactions.h"

#include <exception>

#include "common/log.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/kept_reads.h"
#include "store/own_transfers.h"
#include "store/rows.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::cached_transactions"

namespace kiru::store {
namespace {

// Each text is preceded by its length, so no two different triples share a key.
void encode_twin_key(std::string& out, std::string_view account_id, std::string_view date,
                     std::string_view amount) {
  std::string_view u = unsigned_amount(amount);
  out.clear();
  out.reserve(account_id.size() + date.size() + u.size() + 24);
  for (std::string_view part : {account_id, date, u}) {
    out.append(std::to_string(part.size()));
    out.push_back(':');
    out.append(part);
  }
}

}  // namespace

std::string_view unsigned_amount(std::string_view amount) {
  size_t n = amount.find_first_not_of('-');
  return n == std::string_view::npos ? std::string_view() : amount.substr(n);
}

void PostedSet::insert(std::string_view account_id, std::string_view date, std::string_view amount) {
  std::string key;
  encode_twin_key(key, account_id, date, amount);
  keys_.insert(std::move(key));
}

bool PostedSet::contains(std::string_view account_id, std::string_view date,
                         std::string_view amount) const {
  thread_local std::string scratch;  // lookups reuse one buffer per thread
  encode_twin_key(scratch, account_id, date, amount);
  return keys_.contains(scratch);
}

void collect_posted_dedup_keys(const std::vector<CachedTransaction>& txs, PostedSet& posted) {
  collect_posted_keys_of(txs, posted);
}
void drop_pending_with_posted_twin(std::vector<CachedTransaction>& txs, const PostedSet& posted) {
  drop_pending_twins_of(txs, posted);
}

std::unordered_map<std::string, std::string> collect_account_types_by_id(
    const std::vector<json::Value>& accounts) {
  std::unordered_map<std::string, std::string> types;
  for (const json::Value& account : accounts) {
    auto id = json::opt_string(account, "id");
    if (!id) continue;
    types[std::move(*id)] = json::get_string(account, "type");
  }
  return types;
}

namespace {

// Every stored row, and the same minus the pending twins: one list when no twin
// went, which is the usual case, so a long-lived process keeps one copy.
struct TransactionLists {
  std::shared_ptr<const std::vector<CachedTransaction>> all;
  std::shared_ptr<const std::vector<CachedTransaction>> cached;
};

// Account id -> type for the transfer pairing; none when the accounts do not read
// (every row is then judged as a deposit account's).
std::unordered_map<std::string, std::string> account_types_or_none() {
  try {
    return collect_account_types_by_id(get_cached_accounts());
  } catch (const std::exception& e) {
    log::warn(LOG_TARGET, "[Teller] ensure_cached: accounts read failed: {}", e.what());
    return {};
  }
}

// The read, the own-account transfers marked, and the twin removal; throws when
// the store cannot be read.
TransactionLists load_transaction_lists() {
  std::vector<CachedTransaction> rows = get_all_cached_transactions();
  mark_own_transfers(rows, account_types_or_none());
  auto all = std::make_shared<const std::vector<CachedTransaction>>(std::move(rows));
  // Only the keys of posted rows that some pending row shares can drop anything,
  // and pending rows are few: their keys are gathered first and each posted row
  // only looked up, instead of every posted key being stored.
  PostedSet pending;
  for (const CachedTransaction& tx : *all) {
    if (tx.status == "pending") pending.insert(tx.account_id, tx.date, tx.amount);
  }
  if (pending.empty()) return {all, all};
  PostedSet posted;
  for (const CachedTransaction& tx : *all) {
    if (tx.status == "posted" && pending.contains(tx.account_id, tx.date, tx.amount)) {
      posted.insert(tx.account_id, tx.date, tx.amount);
    }
  }
  if (posted.empty()) return {all, all};
  std::vector<CachedTransaction> txs = *all;
  drop_pending_with_posted_twin(txs, posted);
  if (const size_t dropped = all->size() - txs.size(); dropped > 0) {
    log::info(LOG_TARGET, "[Teller] ensure_cached: dedup dropped {} pending twins", dropped);
  }
  return {std::move(all), std::make_shared<const std::vector<CachedTransaction>>(std::move(txs))};
}

// One list when no twin went: held once.
auto kept_members(const TransactionLists& lists) {
  static const std::shared_ptr<const std::vector<CachedTransaction>> NONE;
  return std::tie(lists.all, lists.cached != lists.all ? lists.cached : NONE);
}

KeptRead<TransactionLists> g_kept_lists(KeptFollows::transactions);

std::shared_ptr<const TransactionLists> kept_lists() { return g_kept_lists.get({}, &load_transaction_lists); }

}  // namespace

std::shared_ptr<const std::vector<CachedTransaction>> ensure_cached_shared() {
  try {
    return kept_lists()->cached;
  } catch (const std::exception& e) {
    log::warn(LOG_TARGET, "[Teller] ensure_cached: store read failed: {}", e.what());
    return std::make_shared<const std::vector<CachedTransaction>>();
  }
}

std::vector<CachedTransaction> ensure_cached() { return *ensure_cached_shared(); }

std::shared_ptr<const std::vector<CachedTransaction>> kept_all_cached_transactions() { return kept_lists()->all; }

bool has_cached_transactions() {
  try {
    auto guard = lock_cache_db();
    auto stmt = must(guard.db().prepare(fmt::format(
        "SELECT {} FROM transactions t LEFT JOIN transaction_intelligence i ON i.tx_id = t.id",
        CACHED_TRANSACTION_COLUMNS)));
    // The first row that reads answers; the rows before it are skipped as the
    // whole read skips them.
    bool found = false;
    CachedTransaction tx;
    for (;;) {
      Result<bool> stepped = stmt.step();
      if (!stepped || !*stepped) break;
      if (read_cached_transaction_row(stmt.row(), tx)) {
        found = true;
        break;
      }
    }
    stmt.reset();
    return found;
  } catch (const std::exception& e) {
    log::warn(LOG_TARGET, "[Teller] ensure_cached: store read failed: {}", e.what());
    return false;
  }
}

}  // namespace kiru::store

#undef LOG_TARGET
