/*
 * Builds the dashboard answer from stored rows in two forms, a JSON value and ready-made text.
 * Both read the cached accounts, collect their transactions, drop the pending twins and order
 * pointers to the rows newest first; they differ in how they write the result. The pointers and
 * text views lead into one CachedRows object, which must stay alive and unchanged until the last
 * row is written. A change to the keys or rows of one form has to be made in the other too.
 */
#include "bank/cached_dashboard.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/flow.h"
#include "bank/dashboard_rows.h"
#include "bank/ordering.h"
#include "commands/registry.h"
#include "common/log.h"
#include "store/accounts.h"
#include "store/cached_transactions.h"
#include "store/intelligence.h"
#include "store/transactions.h"

#define LOG_TARGET "kiru::bank::cached_dashboard"

namespace kiru::bank {
namespace {

// The stored rows of the listed accounts, newest first, and their categories.
struct CachedRows {
  // Kept per account (one list each, no copying into one growing list).
  std::vector<std::vector<store::CachedTransaction>> per_account;
  // Read once for all accounts and then consulted for each row's category, so no row needs a store
  // read of its own.
  store::TxIntelligenceMap intel;
  // Points into per_account, whose lists must not grow, shrink or be reordered once this is
  // filled. Moving the whole struct keeps the pointers good, because a moved vector keeps its
  // elements where they are.
  std::vector<const store::CachedTransaction*> newest_first;
};

CachedRows read_cached_rows(const std::vector<json::Value>& accounts) {
  std::vector<std::string> ids;
  for (const json::Value& a : accounts) {
    if (auto id = json::opt_string(a, "id")) ids.push_back(std::move(*id));
  }
  CachedRows rows;
  rows.intel = store::get_tx_intelligence_map();
  rows.per_account.reserve(ids.size());
  for (const std::string& id : ids) rows.per_account.push_back(store::get_account_transactions(id));
  // The twins are looked for across all accounts as over one list.
  store::drop_pending_twins_across(std::span(rows.per_account));
  // Filled in step with `dates`, so one index names the same row in both.
  std::vector<const store::CachedTransaction*> listed;
  std::vector<std::string_view> dates;
  for (const auto& txs : rows.per_account) {
    for (const store::CachedTransaction& tx : txs) {
      listed.push_back(&tx);
      dates.push_back(tx.date.view());
    }
  }
  rows.newest_first.reserve(listed.size());
  // The order comes as positions, not as rows. With 1 May at position 0 and 3 May at position 1 it
  // gives 1, 0, so listed[1] is placed first.
  for (size_t i : newest_first_order(dates)) rows.newest_first.push_back(listed[i]);
  log::info(LOG_TARGET, "[Teller] cached dashboard: {} accounts, {} transactions", accounts.size(),
            rows.newest_first.size());
  return rows;
}

// The row of a stored transaction.
DashboardRowTexts cached_row_texts(const store::CachedTransaction& tx, const store::TxIntelligenceMap& intel) {
  // The texts are views into the stored row, so the result must not outlive `tx`. The two optional
  // names stay unset because these rows carry neither.
  return DashboardRowTexts{.account_id = tx.account_id.view(),
                           .amount = tx.amount.view(),
                           .category = analytics::shown_category(intel, tx),
                           .counterparty_name = std::nullopt,
                           .date = tx.date.view(),
                           .description = tx.description.view(),
                           .id = tx.id.view(),
                           .merchant_display_name = std::nullopt,
                           .status = tx.status.view()};
}

}  // namespace

Result<json::Value> load_cached_dashboard() {
  std::vector<json::Value> accounts = store::get_cached_accounts();
  if (accounts.empty()) return fail(std::string(NO_CACHE));
  return cached_dashboard_of(std::move(accounts));
}

json::Value cached_dashboard_of(std::vector<json::Value> accounts) {
  // Must come before `accounts` is moved into the answer below, because the ids are read from it.
  const CachedRows cached = read_cached_rows(accounts);
  json::Value row_list = json::Value::array();
  // Works on the array's underlying vector, so that room for the rows can be reserved once.
  auto& rows = row_list.get_ref<json::Value::array_t&>();
  rows.reserve(cached.newest_first.size());
  for (const store::CachedTransaction* tx : cached.newest_first) {
    rows.push_back(dashboard_row_value(cached_row_texts(*tx, cached.intel)));
  }
  json::Value account_list = json::Value::array();
  // Hands over the whole vector at once instead of copying account object by account object.
  account_list.get_ref<json::Value::array_t&>() = std::move(accounts);
  return json::Value{{"accounts", std::move(account_list)},
                     {"from_cache", true},
                     {"transactions", std::move(row_list)}};
}

Result<std::string> load_cached_dashboard_text() {
  const std::vector<json::Value> accounts = store::get_cached_accounts();
  if (accounts.empty()) return fail(std::string(NO_CACHE));
  const CachedRows cached = read_cached_rows(accounts);
  // The text json::dump writes for load_cached_dashboard's value.
  std::string text;
  // Room for the whole text at once: the rows' texts and their keys, then a
  // little for escapes (a text that grows by doubling copies itself each time).
  size_t room = 1024;
  // Each row counts its six texts plus 120 bytes. Ten rows with 80 bytes of text each add 2000 to
  // the starting 1024, giving 3024, and a sixteenth more (189) reserves 3213 bytes. This is only
  // an estimate: categories are not counted, and the string still grows if the text turns out
  // longer.
  for (const store::CachedTransaction* tx : cached.newest_first) {
    room += tx->account_id.size() + tx->amount.size() + tx->date.size() + tx->description.size() +
            tx->id.size() + tx->status.size() + 120;
  }
  text.reserve(room + room / 16);
  // The keys must stand in the order json::dump writes them for the value form, or the two answers
  // would no longer be the same text.
  text += "{\"accounts\":";
  append_value_array(text, accounts);
  text += ",\"from_cache\":true,\"transactions\":[";
  for (size_t i = 0; i < cached.newest_first.size(); ++i) {
    if (i > 0) text += ',';
    append_dashboard_row(text, cached_row_texts(*cached.newest_first[i], cached.intel));
  }
  text += "]}";
  return text;
}

Result<commands::Reply> teller_get_dashboard_cached() {
  auto text = load_cached_dashboard_text();
  // The error text passes through unchanged, so the caller can still compare it with NO_CACHE.
  if (!text) return fail(std::move(text.error()));
  return commands::Reply::from_json_text(std::move(*text));
}

}  // namespace kiru::bank

#undef LOG_TARGET
