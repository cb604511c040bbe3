// The first half of the live dashboard (credentials, one client, every account
// loaded at once, the fold into account items, records and failed items) and the
// stores and refresh that close it.
#include "bank/dashboard.h"

#include <chrono>
#include <future>
#include <utility>

#include "bank/bills_refresh.h"
#include "bank/dashboard_rows.h"
#include "bank/perf_lines.h"
#include "commands/registry.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/time.h"
#include "platform/runtime.h"
#include "store/accounts.h"
#include "store/transactions.h"

#define LOG_TARGET "kiru::bank::dashboard"

namespace kiru::bank {
namespace {

// One account load waiting to run.
struct AccountLoad {
  // Each load shares the one client and owns copies of its other fields, so a worker depends on no
  // local of the loop that built it.
  std::shared_ptr<const TellerClient> client;
  std::string token;
  TellerAccount account;
  std::string enrollment_id;
  std::string institution_name;
};

// What the fold gathers over all accounts. An account whose balance request failed is in both
// `accounts` and `failed`; one whose token did not decrypt is in `failed` alone.
struct DashboardLists {
  std::vector<json::Value> accounts;
  std::vector<BankTransaction> transactions;
  std::vector<json::Value> failed;
};

// `institution` is passed in because both callers use the enrollment's institution name, not the
// account's own `institution` field.
json::Value failed_item(const TellerAccount& account, const std::string& institution,
                        std::string error) {
  return json::Value{{"id", account.id},
                     {"name", account.name},
                     {"last_four", account.last_four},
                     {"institution", institution},
                     {"error", std::move(error)}};
}

// Appends the account's stored transactions to `out`. With `seen`, a row whose id is already there
// is skipped and new ids are added, so rows appended earlier win; null means there is nothing to
// compare with and every row is taken.
void append_stored_rows(const std::string& account_id, std::unordered_set<std::string>* seen,
                        std::vector<BankTransaction>& out) {
  for (const store::CachedTransaction& row : store::get_account_transactions(account_id)) {
    if (seen && !seen->insert(row.id.str()).second) continue;
    out.push_back(bank_transaction_from_cached(row));
  }
}

// Turns one load result into an account item and transactions. The two requests are judged
// separately: a failed balance still keeps the fresh transactions, and failed transactions still
// keep the live balance. It moves the transactions out of `r`, so a result can be folded only
// once.
void fold_account(DashboardAccountResult& r, DashboardLists& lists) {
  const TellerAccount& a = r.account;
  json::Value item{{"id", a.id},
                   {"name", a.name},
                   {"last_four", a.last_four},
                   {"type", a.type},
                   {"subtype", a.subtype},
                   {"institution", a.institution},
                   {"enrollment_id", r.enrollment_id},
                   {"balance_available", nullptr},
                   {"balance_ledger", nullptr}};
  std::optional<std::string> balance_error;
  if (r.balance) {
    item["balance_available"] = r.balance->available;
    item["balance_ledger"] = r.balance->ledger;
  } else {
    log::warn(LOG_TARGET, "[Teller] balance {} failed: {}", a.id, r.balance.error());
    balance_error = r.balance.error();
    // Falls back to the balance stored for this account, found by id among the enrollment's cached
    // accounts. `balance_stale` is set only when such an entry exists; otherwise both balances
    // stay null. The account is listed as failed either way.
    for (const json::Value& cached : store::get_cached_accounts_for_enrollment(r.enrollment_id)) {
      const json::Value* id = json::find(cached, "id");
      if (!id || !id->is_string() || id->get_ref<const std::string&>() != a.id) continue;
      const json::Value* available = json::find(cached, "balance_available");
      const json::Value* ledger = json::find(cached, "balance_ledger");
      item["balance_available"] = available ? *available : json::Value(nullptr);
      item["balance_ledger"] = ledger ? *ledger : json::Value(nullptr);
      item["balance_stale"] = true;
      break;
    }
  }

  if (!r.transactions) {
    log::warn(LOG_TARGET, "[Teller] txns {} API failed: {}, using cache", a.id, r.transactions.error());
    // Only the log tells of this failure: the account is not added to the failed items, and its
    // stored rows stand in.
    append_stored_rows(a.id, nullptr, lists.transactions);
  } else {
    std::vector<BankTransaction>& fresh = *r.transactions;
    if (!fresh.empty()) {
      // Must run before the loop below, which moves the texts out of `fresh`.
      store::upsert_transactions(to_cached_transactions(fresh));
      log::info(LOG_TARGET, "[Teller] dashboard: {} new txns for {} (skipped {} cached)", fresh.size(),
                a.id, r.cached_ids.size());
    }
    // The upsert has just put the fresh records in the store, so reading the stored rows can bring
    // them back. With fresh ids {t1, t2} and stored rows {t1, t2, t3}, the set lets only t3
    // through, and no transaction is listed twice.
    std::unordered_set<std::string> seen;
    seen.reserve(fresh.size());
    for (BankTransaction& tx : fresh) {
      // The id is copied before the move on the next line empties the record.
      seen.insert(tx.id);
      lists.transactions.push_back(std::move(tx));
    }
    append_stored_rows(a.id, &seen, lists.transactions);
  }

  lists.accounts.push_back(std::move(item));
  if (balance_error) lists.failed.push_back(failed_item(a, r.institution_name, std::move(*balance_error)));
}

// The balance to rebuild history from: the ledger, else the available balance,
// each as a number or a text that reads as one.
std::optional<double> backfill_balance(const json::Value& item) {
  // A null balance is neither number nor string, so the loop goes on to the next key, as it does
  // for text that does not parse. A null ledger with an available balance of "120.50" gives 120.5;
  // if neither can be read, there is no result.
  for (std::string_view key : {"balance_ledger", "balance_available"}) {
    const json::Value* v = json::find(item, key);
    if (!v) continue;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) {
      if (auto d = numbers::parse_decimal(v->get_ref<const std::string&>())) return d;
    }
  }
  return std::nullopt;
}

// Saves every account item, then records balances only for items not marked `balance_stale`. A
// stale balance came out of the cache, and recording it again would pass an old figure off as a
// new reading.
void store_accounts_and_balances(const std::vector<json::Value>& accounts) {
  auto t = PerfClock::now();
  store::save_cached_accounts(accounts);
  log::debug(LOG_TARGET, "[Teller][perf] upsert_cached_accounts in {}", perf_elapsed(t));

  std::vector<json::Value> fresh;
  for (const json::Value& item : accounts) {
    if (!json::get_bool(item, "balance_stale")) fresh.push_back(item);
  }
  if (fresh.empty()) return;
  store::record_balance_snapshots(fresh);
  for (const json::Value& item : fresh) {
    auto id = json::opt_string(item, "id");
    // History is kept per account id, so an item without one is passed over, as is one with no
    // readable balance. The other accounts still go through.
    if (!id || id->empty()) continue;
    auto balance = backfill_balance(item);
    if (!balance) continue;
    store::backfill_balance_history(*id, json::get_string(item, "type"), *balance, 90);
  }
}

}  // namespace

// Runs inside the parallel map and blocks until both requests have ended. Failures travel in the
// `balance` and `transactions` results, so one account's trouble does not stop the others.
DashboardAccountResult load_dashboard_account(std::shared_ptr<const TellerClient> client,
                                              std::string token, TellerAccount account,
                                              std::string enrollment_id,
                                              std::string institution_name) {
  const auto start = PerfClock::now();
  log::debug(LOG_TARGET, "[Teller][perf] acct {} ({}) future START", account.id, account.name);
  // Read before any request, because the sync is given these ids to tell new transactions from
  // stored ones.
  auto cached_ids = store::get_account_tx_ids(account.id);
  const std::string cached_time = perf_elapsed(start);

  const auto requests = PerfClock::now();
  // The balance on a thread of its own while this one pages the transactions.
  auto balance = std::async(std::launch::async, [&] {
    return fetch_account_balance(*client, token, account.id);
  });
  auto transactions = sync_account_transactions(*client, token, account.id, cached_ids);
  // The balance thread reads `client`, `token` and `account` by reference, so this wait has to
  // come before `account` is moved into the result below. Should the sync throw, the future's
  // destructor also waits, and the references stay valid.
  Result<TellerBalance> balance_result = balance.get();

  log::debug(LOG_TARGET, "[Teller][perf] acct {} ({}) cached_ids={} bal+txns={} total_future={} cached_count={}",
                account.id, account.name, cached_time, perf_elapsed(requests), perf_elapsed(start),
                cached_ids.size());
  return DashboardAccountResult{.account = std::move(account),
                                .enrollment_id = std::move(enrollment_id),
                                .institution_name = std::move(institution_name),
                                .balance = std::move(balance_result),
                                .cached_ids = std::move(cached_ids),
                                .transactions = std::move(transactions)};
}

namespace {

// The transactions stay as compact rows here, so that each caller can choose its form: JSON values
// or text written directly.
struct LiveDashboard {
  std::vector<json::Value> accounts;
  std::vector<json::Value> failed_accounts;
  DashboardRows transactions;
};

// Does the work behind both public entry points. Credentials and client come first, and only their
// errors end the call; nothing has been stored by then. After that it loads all accounts in
// parallel, folds them, settles the categories, stores accounts and balances, and refreshes the
// bills.
Result<LiveDashboard> load_live_dashboard_parts() {
  const auto start = PerfClock::now();
  log::debug(LOG_TARGET, "[Teller][perf] dashboard START");
  auto creds = load_teller_credentials();
  if (!creds) {
    log::eprintln("[Teller] dashboard load_creds: {}", creds.error());
    return fail(std::move(creds.error()));
  }
  auto built = build_teller_client(creds->cert_pem, creds->key_pem);
  if (!built) {
    log::eprintln("[Teller] dashboard mTLS: {}", built.error());
    return fail(std::move(built.error()));
  }
  auto client = std::make_shared<const TellerClient>(std::move(*built));
  log::debug(LOG_TARGET, "[Teller][perf] creds+mtls ready in {} ({} enrollments)", perf_elapsed(start),
                creds->enrollments.size());

  DashboardLists lists;
  std::vector<AccountLoad> loads;
  for (const TellerEnrollment& e : creds->enrollments) {
    // The token is decrypted once per enrollment and copied into each of its loads. If that fails,
    // an enrollment with three accounts adds three failed items and no loads, and the remaining
    // enrollments carry on.
    auto token = decrypt_enrollment_token(e.access_token_encrypted);
    if (!token) {
      log::error(LOG_TARGET, "[Teller] dashboard decrypt_token for {}: {}", e.enrollment_id,
                 token.error());
      for (const TellerAccount& a : e.accounts) {
        lists.failed.push_back(
            failed_item(a, e.institution_name, fmt::format("Session expired: {}", token.error())));
      }
      continue;
    }
    for (const TellerAccount& a : e.accounts) {
      loads.push_back(AccountLoad{client, *token, a, e.enrollment_id, e.institution_name});
    }
  }
  log::debug(LOG_TARGET, "[Teller][perf] built {} account futures in {}, awaiting join_all", loads.size(),
                perf_elapsed(start));

  const auto joined = PerfClock::now();
  std::vector<DashboardAccountResult> results = platform::parallel_map(loads, [](const AccountLoad& l) {
    return load_dashboard_account(l.client, l.token, l.account, l.enrollment_id, l.institution_name);
  });
  loads.clear();  // the tokens and the last client handles go here
  log::debug(LOG_TARGET, "[Teller][perf] join_all returned in {}", perf_elapsed(joined));

  // Folding happens on this thread after all loads have finished, so `lists` and the store calls
  // in the fold need no lock here.
  for (DashboardAccountResult& r : results) fold_account(r, lists);
  results.clear();
  log::debug(LOG_TARGET, "[Teller][perf] result fold done in {}", perf_elapsed(start));

  // Takes the transactions over but only reads the account items, which supply the account types
  // and are still needed for storing and for the reply.
  DashboardRows rows = settle_dashboard_transactions(std::move(lists.transactions), lists.accounts);
  store_accounts_and_balances(lists.accounts);

  // The outcome has two layers: it may be empty, or hold a result. Only a held failure is logged,
  // and the dashboard is returned regardless.
  if (auto refreshed = run_bills_refresh(); refreshed && !*refreshed) {
    log::warn(LOG_TARGET, "[BillsCalendar] auto refresh during dashboard sync failed: {}",
              refreshed->error());
  }
  log::eprintln("[Teller] dashboard: {} accounts, {} transactions, {} failed \u2014 TOTAL {}",
                lists.accounts.size(), rows.size(), lists.failed.size(), perf_elapsed(start));

  return LiveDashboard{.accounts = std::move(lists.accounts),
                       .failed_accounts = std::move(lists.failed),
                       .transactions = std::move(rows)};
}

}  // namespace

Result<json::Value> load_live_dashboard() {
  auto parts = load_live_dashboard_parts();
  if (!parts) return fail(std::move(parts.error()));
  json::Value accounts = json::Value::array();
  // Moving the vector into the array's own storage hands over the items without copying each one.
  accounts.get_ref<json::Value::array_t&>() = std::move(parts->accounts);
  json::Value failed = json::Value::array();
  failed.get_ref<json::Value::array_t&>() = std::move(parts->failed_accounts);
  return json::Value{{"accounts", std::move(accounts)},
                     {"failed_accounts", std::move(failed)},
                     {"transactions", dashboard_rows_value(parts->transactions)}};
}

Result<commands::Reply> teller_get_dashboard() {
  auto parts = load_live_dashboard_parts();
  if (!parts) return fail(std::move(parts.error()));
  // The text load_live_dashboard's value dumps to, written without building it.
  std::string text = "{\"accounts\":";
  append_value_array(text, parts->accounts);
  // The keys are written in ascending order, as a JSON object would dump them. A new key has to go
  // in its sorted place, or this text would differ from the dumped value.
  text += ",\"failed_accounts\":";
  append_value_array(text, parts->failed_accounts);
  text += ",\"transactions\":";
  append_dashboard_rows(text, parts->transactions);
  text += '}';
  return commands::Reply::from_json_text(std::move(text));
}

}  // namespace kiru::bank

#undef LOG_TARGET
